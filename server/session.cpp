#include "server/session.h"

#include <chrono>

#include "config/config.h"
#include "core/crypto.h"
#include "core/text.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/guard.h"
#include "server/instance_keys.h"

namespace tvn {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::optional<std::string> sessionCookie(const HttpRequest& req) {
  for (const std::string& header : headerValues(req, "Cookie")) {
    for (std::string_view part : splitOn(header, ";")) {
      part = trimSpace(part);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || trimSpace(part.substr(0, eq)) != "tvn") continue;
      std::string_view value = trimSpace(part.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

SessionStore& sessionStore() {
  static SessionStore& store = *new SessionStore;
  return store;
}

Clock::time_point sessionNow(const SessionStore& store) { return store.clock ? store.clock() : Clock::now(); }

std::string loginClient(const HttpRequest& req) {
  if (isLocal(req)) return "loopback";
  return clientIP(req).value_or(std::string());
}

bool startAttempt(SessionStore& store, const std::string& client) {
  const auto t = sessionNow(store);
  std::lock_guard lock(store.sessMu);
  auto& times = store.loginFails[client];
  while (!times.empty() && t - times.front() >= loginFailWindow) times.pop_front();
  int& inCheck = store.loginsInCheck[client];
  if (times.size() + static_cast<size_t>(inCheck) >= static_cast<size_t>(loginFailLimit)) return false;
  ++inCheck;
  return true;
}

void endAttempt(SessionStore& store, const std::string& client, bool failed) {
  const auto t = sessionNow(store);
  std::lock_guard lock(store.sessMu);
  if (--store.loginsInCheck[client] <= 0) store.loginsInCheck.erase(client);
  if (failed) store.loginFails[client].push_back(t);
  else if (store.loginFails[client].empty()) store.loginFails.erase(client);
}

void addSession(SessionStore& store, const std::string& tok, const std::string& password) {
  const auto t = sessionNow(store);
  std::lock_guard lock(store.sessMu);
  store.sessions[tok] = session{password, t};
}

void dropSession(SessionStore& store, const HttpRequest& req) {
  if (auto cookie = sessionCookie(req)) {
    std::lock_guard lock(store.sessMu);
    store.sessions.erase(*cookie);
  }
}

std::string token() {
  unsigned char bytes[32];
  if (!platform::strongRandom(bytes, sizeof bytes)) return {};  // no safe token can be made
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::optional<session> getSession(SessionStore& store, const HttpRequest& req) {
  auto cookie = sessionCookie(req);
  if (!cookie) return std::nullopt;
  const auto t = sessionNow(store);
  std::lock_guard lock(store.sessMu);
  auto it = store.sessions.find(*cookie);
  if (it == store.sessions.end()) return std::nullopt;
  if (t - it->second.seen > sessionIdleLimit) {
    store.sessions.erase(it);
    return std::nullopt;
  }
  it->second.seen = t;
  return it->second;
}

std::optional<session> getSession(const HttpRequest& req) { return getSession(sessionStore(), req); }

bool sessionSeenWithin(SessionStore& store, std::chrono::seconds age) {
  const auto t = sessionNow(store);
  std::lock_guard lock(store.sessMu);
  for (const auto& [tok, s] : store.sessions) {
    if (t - s.seen < age) return true;
  }
  return false;
}

bool sessionSeenWithin(std::chrono::seconds age) { return sessionSeenWithin(sessionStore(), age); }

HttpHandler requireLogin(LoginHandler handler) {
  return [handler = std::move(handler)](const HttpRequest& req, HttpResponse& res) {
    auto s = getSession(req);
    if (!s) {
      fail(res, 401, "Not logged in");
      return;
    }
    handler(req, res, *s);
  };
}

LoginHandler withoutSession(HttpHandler handler) {
  return [handler = std::move(handler)](const HttpRequest& req, HttpResponse& res, const session&) { handler(req, res); };
}

bool setupAccess(SessionStore& store, const HttpRequest& req, HttpResponse& res, std::optional<session>* s) {
  if (confView()->SetupDone) {
    auto live = getSession(store, req);
    if (!live) {
      fail(res, 401, "Not logged in");
      return false;
    }
    if (s) *s = std::move(live);
    return true;
  }
  if (!isLocal(req)) {
    fail(res, 403, "Run the first setup on the host PC itself.");
    return false;
  }
  // Any account on this PC can reach loopback: only the browser that opened the setup address
  // (with the token only the owner can read) may set the game folder and its password.
  if (!hasSetupCookie(req)) {
    fail(res, 403, setupRefusal);
    return false;
  }
  return true;
}

bool setupAccess(const HttpRequest& req, HttpResponse& res, std::optional<session>* s) {
  return setupAccess(sessionStore(), req, res, s);
}

}  // namespace tvn
