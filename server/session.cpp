#include "server/session.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "core/config.h"
#include "core/text.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "jobs/jobs.h"
#include "jobs/queue.h"
#include "jobs/log.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/guard.h"

namespace tvn {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex sessMu;  // guards sessions and loginFails; nothing else is locked under it
std::map<std::string, session> sessions;
std::map<std::string, std::deque<Clock::time_point>> loginFails;  // client address → failure times, oldest first
// Attempts of a client whose password is being checked right now. They count towards the limit,
// so that many requests sent at once cannot try more passwords than the lock-out allows.
std::map<std::string, int> loginsInCheck;

std::mutex clockMu;  // guards sessionClock (tests replace it)
SessionClock sessionClock;

Clock::time_point now() {
  std::lock_guard lock(clockMu);
  return sessionClock ? sessionClock() : Clock::now();
}

std::string base64url(const unsigned char* data, size_t n) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

// The value of the first cookie named "tvn" over all Cookie headers, if any.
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

std::string clientAddressText(const HttpRequest& req) {
  auto ip = clientIP(req);
  return ip ? *ip : std::string();
}

// Drops failures that are five minutes old or older. When fewer than the limit remain (those in
// check counted too), marks one more attempt as in check and returns true.
bool startAttempt(const std::string& client, Clock::time_point t) {
  std::lock_guard lock(sessMu);
  auto& times = loginFails[client];
  while (!times.empty() && t - times.front() >= loginFailWindow) times.pop_front();
  int& inCheck = loginsInCheck[client];
  if (times.size() + static_cast<size_t>(inCheck) >= static_cast<size_t>(loginFailLimit)) return false;
  ++inCheck;
  return true;
}

void endAttempt(const std::string& client, bool failed, Clock::time_point t) {
  std::lock_guard lock(sessMu);
  if (--loginsInCheck[client] <= 0) loginsInCheck.erase(client);
  if (failed) loginFails[client].push_back(t);
  else if (loginFails[client].empty()) loginFails.erase(client);
}

}  // namespace

void setSessionClock(SessionClock clock) {
  std::lock_guard lock(clockMu);
  sessionClock = std::move(clock);
}

std::string token() {
  unsigned char bytes[32];
  if (!platform::strongRandom(bytes, sizeof bytes)) return {};  // no safe token can be made
  return base64url(bytes, sizeof bytes);
}

std::optional<session> getSession(const HttpRequest& req) {
  auto cookie = sessionCookie(req);
  if (!cookie) return std::nullopt;
  const auto t = now();
  std::lock_guard lock(sessMu);
  auto it = sessions.find(*cookie);
  if (it == sessions.end()) return std::nullopt;
  if (t - it->second.seen > sessionIdleLimit) {
    sessions.erase(it);
    return std::nullopt;
  }
  it->second.seen = t;
  return it->second;
}

bool sessionSeenWithin(std::chrono::seconds age) {
  const auto t = now();
  std::lock_guard lock(sessMu);
  for (const auto& [tok, s] : sessions) {
    if (t - s.seen < age) return true;
  }
  return false;
}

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

bool setupAccess(const HttpRequest& req, HttpResponse& res) {
  if (getConf().SetupDone) {
    if (!getSession(req)) {
      fail(res, 401, "Not logged in");
      return false;
    }
    return true;
  }
  if (!isLocal(req)) {
    fail(res, 403, "Run the first setup on the host PC itself.");
    return false;
  }
  return true;
}

void handleLogin(const HttpRequest& req, HttpResponse& res) {
  if (!getConf().SetupDone) {
    fail(res, 409, "Finish the setup first.");
    return;
  }
  const std::string client = clientAddressText(req);
  if (!startAttempt(client, now())) {
    fail(res, 429, "Too many wrong passwords. Try again in 5 minutes.");
    return;
  }
  std::string password;
  if (auto body = readBodyObject(req); !body.err && !readText(body.value, "password", password)) password.clear();

  const bool right = checkPassword(password);
  endAttempt(client, !right, now());
  if (!right) {
    fail(res, 401, "Wrong password. Use the Remote Admin password from admin.cfg.");
    res.delay = std::chrono::seconds(1);  // sent later by the server; no thread waits for it
    return;
  }
  std::string tok = token();
  if (tok.empty()) {
    fail(res, 500, "Could not start a session: the system gave no random bytes.");
    return;
  }
  {
    std::lock_guard lock(sessMu);
    sessions[tok] = session{password, now()};
  }
  setLastPassword(password);
  addHeader(res, "Set-Cookie", "tvn=" + tok + "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
  logf("info", "Logged in from {}", client);
  // Fresh state for the page at once; failures of this automatic job are not logged.
  if (joRunning()) enqueue("refresh", password, Json{{"auto", true}});
  writeJSON(res, 200, Json{{"ok", true}});
}

void handleLogout(const HttpRequest& req, HttpResponse& res, const session&) {
  if (auto cookie = sessionCookie(req)) {
    std::lock_guard lock(sessMu);
    sessions.erase(*cookie);
  }
  addHeader(res, "Set-Cookie", "tvn=; Path=/; Max-Age=0");
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace tvn
