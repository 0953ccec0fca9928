#pragma once
// Signed-in browsers. The page's password is the Remote Admin password of the configured user;
// a successful login gets a random session token in the cookie "tvn".
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/err.h"
#include "server/http.h"

namespace tvn {

// A session keeps no password: what needs one reads it from admin.cfg when it needs it.
struct session {
  std::chrono::steady_clock::time_point seen;
  // The keyed hash (HMAC-SHA256 under the store's key) of the password given at login: what is
  // compared with the password in admin.cfg, so that a session ends when that password changes.
  std::string pwMac;
};

inline constexpr std::chrono::seconds sessionIdleLimit{43200};
inline constexpr std::chrono::seconds loginFailWindow{300};
inline constexpr int loginFailLimit = 5;
// Every client but loopback shares one more budget, so that a LAN device cannot multiply its
// guesses with alias addresses: once more than this many of their failures fall within
// loginFailWindow, logins from outside this PC are refused for lanLockOut.
inline constexpr size_t lanFailBudget = 100;
inline constexpr std::chrono::seconds lanLockOut{300};
// admin.cfg is read for the session check at most this often (and at once when the configured
// game folder or user changed).
inline constexpr std::chrono::seconds passwordCheckInterval{2};

// The clock of sessions and login failures.
using SessionClock = std::function<std::chrono::steady_clock::time_point()>;

// The sessions and the login failures of one server. The program has one (sessionStore());
// tests build their own with a clock they move.
struct SessionStore {
  using TimePoint = std::chrono::steady_clock::time_point;

  // clock: null means the steady clock. Fixed for the life of the store. Makes the password key.
  explicit SessionStore(SessionClock clk = nullptr);

  const SessionClock clock;
  // 32 strong random bytes, the key of every session's pwMac; made once per store, never shown,
  // so the hashes are worthless outside this process. Empty when the system gave no random bytes.
  const std::string pwKey;

  std::mutex sessMu;  // guards every member below; nothing else is locked under it
  std::map<std::string, session> sessions;                // token → session
  std::map<std::string, std::deque<TimePoint>> loginFails;  // client address → failure times, oldest first
  // Attempts of a client whose password is being checked right now. They count towards the
  // limit, so that many requests sent at once cannot try more passwords than the lock-out allows.
  std::map<std::string, int> loginsInCheck;
  // The shared budget of every client but loopback: failure times (oldest first), attempts in
  // check, and the end of the current lock-out, if any.
  std::deque<TimePoint> lanFails;
  int lanInCheck = 0;
  std::optional<TimePoint> lanLockedUntil;

  // The last look at admin.cfg for the session check.
  struct PasswordCheck {
    std::string source;      // the admin.cfg path and the configured user, as last applied
    std::string contentMac;  // keyed hash of the source and the file's content, as last applied
    TimePoint at{};          // when the latest look began
    uint64_t begun = 0;      // looks begun; each is numbered by this count
    uint64_t applied = 0;    // the number of the latest look applied (an older one is dropped)
  } pwCheck;
};

// The process-wide store (never destroyed).
SessionStore& sessionStore();

// The store's time now.
std::chrono::steady_clock::time_point sessionNow(const SessionStore& store);

// A new session token: 32 strong random bytes in base64url without padding.
std::string token();

// The value of the first cookie named "tvn" over all Cookie headers, if any.
std::optional<std::string> sessionCookie(const HttpRequest& req);

// The live session named by the request's "tvn" cookie (a copy), renewing it; nothing when the
// cookie is missing, unknown, or idle for more than 12 hours (the entry is then removed).
// First, when the last look is passwordCheckInterval old or the configured game folder or user
// changed, reads admin.cfg (without the lock); when its content or the configured folder or user
// changed since the last look, ends every session whose pwMac does not match the configured
// user's password there (all of them when the user is missing, or admin.cfg is). A read error
// other than a missing file keeps the sessions until the next look.
std::optional<session> getSession(SessionStore& store, const HttpRequest& req);
std::optional<session> getSession(const HttpRequest& req);

// Whether some session was looked up within the given time.
bool sessionSeenWithin(SessionStore& store, std::chrono::seconds age);
bool sessionSeenWithin(std::chrono::seconds age);

// Starts a session under that token, with the keyed hash of the password.
void addSession(SessionStore& store, const std::string& tok, const std::string& password);
// Ends the session named by the request's cookie, if any.
void dropSession(SessionStore& store, const HttpRequest& req);

// The name under which a request's login failures are counted: its client address (an
// IPv4-mapped IPv6 address in IPv4 form), except that every loopback address (127.0.0.0/8, ::1)
// counts as the one client "loopback", since a program on this PC can use any of them. Empty
// when the address does not parse.
std::string loginClient(const HttpRequest& req);

// Drops a client's failures that are five minutes old or older. When fewer than the limit
// remain (those in check counted too), and, for a client other than "loopback", no LAN
// lock-out runs and at most lanFailBudget shared failures younger than five minutes (those in
// check counted too) remain, marks one more attempt as in check and returns true.
bool startAttempt(SessionStore& store, const std::string& client);
// Ends an attempt that startAttempt let through; a failure is counted at the store's time now,
// for a client other than "loopback" in the shared budget too; the failure that takes the
// shared count past lanFailBudget starts a LAN lock-out of lanLockOut.
void endAttempt(SessionStore& store, const std::string& client, bool failed);

// What a request without a live session is told (status 401).
inline constexpr const char* notLoggedInText = "Not logged in";

// For the setup routes: after the setup a live session is needed, before it a local client
// with the setup cookie of the current setup token (hasSetupCookie).
// The refusal (notLoggedIn or refused, with the text to show) when the caller must stop; on
// success none, and the live session (after the setup) is stored in s when given.
Err setupAccess(SessionStore& store, const HttpRequest& req, std::optional<session>* s = nullptr);
Err setupAccess(const HttpRequest& req, std::optional<session>* s = nullptr);

}  // namespace tvn
