/*
 * Decides who holds a live login session and how many password attempts may run, with sessions and
 * counts in a SessionStore under sessMu. startAttempt and endAttempt bracket one password check,
 * and addSession records a login that succeeded. Later requests go through getSession, which first
 * ends sessions whose password no longer matches the admin file, then applies the idle limit and
 * renews the session. setupAccess asks for such a session once the setup is done, and before that
 * for a local client with the setup cookie.
 */
#include "server/session.h"

#include <chrono>

#include "config/config.h"
#include "core/base64url.h"
#include "core/text.h"
#include "gamefiles/admin.h"
#include "gamefiles/kvfile.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/guard.h"
#include "server/instance_keys.h"

namespace tvn {

namespace {

using Clock = std::chrono::steady_clock;

// The one client name of every loopback address.
const char* const loopbackClient = "loopback";

std::string randomKey() {
  unsigned char bytes[32];
  if (!platform::strongRandom(bytes, sizeof bytes)) return {};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Drops the times that are loginFailWindow old or older.
void dropOld(std::deque<Clock::time_point>& times, Clock::time_point now) {
  while (!times.empty() && now - times.front() >= loginFailWindow) times.pop_front();
}

// The session check of getSession: see its contract.
void endSessionsOfOldPasswords(SessionStore& store, Clock::time_point now) {
  const std::shared_ptr<const Config> conf = confView();
  const std::filesystem::path file = adminCfgPath();
  const std::string user = toLower(conf->RATUser);
  const std::string source = platform::pathText(file) + '\n' + user;
  uint64_t look = 0;
  {
    std::lock_guard lock(store.sessMu);
    SessionStore::PasswordCheck& c = store.pwCheck;
    // A changed path or user name skips the wait, and until one look has been applied every call
    // looks.
    if (c.applied > 0 && c.source == source && now - c.at < passwordCheckInterval) return;
    c.at = now;
    look = ++c.begun;
  }
  // Read without the lock, so a slow disk does not hold up requests that need sessMu; the number
  // in look puts overlapping reads in order again.
  Result<std::string> read = adminCfgText(file);
  if (read.err && !platform::isMissing(read.err)) return;  // kept until the next look
  // A missing file counts as empty text: no account is known, so the sessions end. Other read
  // errors returned above and leave them alone.
  const std::string content = read.err ? std::string() : std::move(read.value);
  const std::string contentMac = platform::hmacSha256(store.pwKey, source + '\n' + content);
  const AdminUsers accounts = adminUsers(content);
  const auto it = accounts.users.find(user);
  const bool known = it != accounts.users.end() && !it->second.empty();
  const std::string pwMac = known ? platform::hmacSha256(store.pwKey, it->second) : std::string();

  std::lock_guard lock(store.sessMu);
  SessionStore::PasswordCheck& c = store.pwCheck;
  // If looks 4 and 5 overlap and 5 is applied first, 4 is less than 5 and its older text is
  // dropped.
  if (look < c.applied) return;  // a look begun later was applied already
  c.applied = look;
  if (c.source == source && c.contentMac == contentMac) return;
  c.source = source;
  c.contentMac = contentMac;
  for (auto s = store.sessions.begin(); s != store.sessions.end();) {
    // addSession made the session's pwMac with the same pwKey, so equal values mean an unchanged
    // password. Without a known account, or with an empty password, all sessions go.
    if (known && platform::equalSecret(s->second.pwMac, pwMac)) ++s;
    else s = store.sessions.erase(s);
  }
}

}  // namespace

SessionStore::SessionStore(SessionClock clk) : clock(std::move(clk)), pwKey(randomKey()) {}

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

// A store without its own clock uses the steady clock, so setting the system time moves no limit.
Clock::time_point sessionNow(const SessionStore& store) { return store.clock ? store.clock() : Clock::now(); }

std::string loginClient(const HttpRequest& req) {
  if (isLocal(req)) return loopbackClient;
  // Clients whose address cannot be told share the empty name, and startAttempt counts them as LAN
  // clients.
  return clientIP(req).value_or(std::string());
}

// True reserves a place that endAttempt has to give back exactly once for the same client; false
// reserves nothing.
bool startAttempt(SessionStore& store, const std::string& client) {
  const auto t = sessionNow(store);
  const bool lan = client != loopbackClient;
  std::lock_guard lock(store.sessMu);
  if (lan) {
    dropOld(store.lanFails, t);
    if (store.lanLockedUntil && t < *store.lanLockedUntil) return false;
    // The test is ">" so that one attempt may still run on a full budget: with a budget of 20,
    // say, the 21st failure is the one that sets the lock in endAttempt.
    if (store.lanFails.size() + static_cast<size_t>(store.lanInCheck) > lanFailBudget) return false;
  }
  auto& times = store.loginFails[client];
  dropOld(times, t);
  int& inCheck = store.loginsInCheck[client];
  // Running checks count like failures: with a limit of 5, say, 3 failures and 2 checks refuse the
  // next, so parallel guesses gain nothing.
  if (times.size() + static_cast<size_t>(inCheck) >= static_cast<size_t>(loginFailLimit)) return false;
  ++inCheck;
  if (lan) ++store.lanInCheck;
  return true;
}

void endAttempt(SessionStore& store, const std::string& client, bool failed) {
  const auto t = sessionNow(store);
  const bool lan = client != loopbackClient;
  std::lock_guard lock(store.sessMu);
  if (--store.loginsInCheck[client] <= 0) store.loginsInCheck.erase(client);
  // A success leaves earlier failures in place; they leave the count only by age. An entry without
  // failures is removed.
  if (failed) store.loginFails[client].push_back(t);
  else if (store.loginFails[client].empty()) store.loginFails.erase(client);
  if (!lan) return;
  --store.lanInCheck;
  if (!failed) return;
  store.lanFails.push_back(t);
  if (store.lanFails.size() > lanFailBudget) store.lanLockedUntil = t + lanLockOut;
}

void addSession(SessionStore& store, const std::string& tok, const std::string& password) {
  const auto t = sessionNow(store);
  // Only the MAC is kept, for endSessionsOfOldPasswords to compare with the admin file's password.
  std::string mac = platform::hmacSha256(store.pwKey, password);
  std::lock_guard lock(store.sessMu);
  store.sessions[tok] = session{t, std::move(mac)};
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
  // Has to run before the lock below, because it takes sessMu itself.
  endSessionsOfOldPasswords(store, t);
  std::lock_guard lock(store.sessMu);
  auto it = store.sessions.find(*cookie);
  if (it == store.sessions.end()) return std::nullopt;
  if (t - it->second.seen > sessionIdleLimit) {
    store.sessions.erase(it);
    return std::nullopt;
  }
  // Each accepted request restarts the idle time; the caller gets a copy that needs no lock.
  it->second.seen = t;
  return it->second;
}

std::optional<session> getSession(const HttpRequest& req) { return getSession(sessionStore(), req); }

// Only looks: seen is not renewed, so asking does not keep a session alive.
bool sessionSeenWithin(SessionStore& store, std::chrono::seconds age) {
  const auto t = sessionNow(store);
  std::lock_guard lock(store.sessMu);
  for (const auto& [tok, s] : store.sessions) {
    if (t - s.seen < age) return true;
  }
  return false;
}

bool sessionSeenWithin(std::chrono::seconds age) { return sessionSeenWithin(sessionStore(), age); }

Err setupAccess(SessionStore& store, const HttpRequest& req, std::optional<session>* s) {
  // Once the setup is done the setup cookie no longer counts, only a session. A caller that does
  // not need the session may pass null for s.
  if (confView()->SetupDone) {
    auto live = getSession(store, req);
    if (!live) return errOf(ErrKind::notLoggedIn, notLoggedInText);
    if (s) *s = std::move(live);
    return {};
  }
  if (!isLocal(req)) return errOf(ErrKind::refused, "Run the first setup on the host PC itself.");
  // Any account on this PC can reach loopback: only the browser that opened the setup address
  // (with the token only the owner can read) may set the game folder and its password.
  if (!hasSetupCookie(req)) return errOf(ErrKind::refused, std::string(setupRefusal));
  return {};
}

Err setupAccess(const HttpRequest& req, std::optional<session>* s) { return setupAccess(sessionStore(), req, s); }

}  // namespace tvn
