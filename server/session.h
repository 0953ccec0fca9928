#pragma once
// Signed-in browsers. The page's password is the Remote Admin password of the configured user;
// a successful login gets a random session token in the cookie "tvn".
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "server/http.h"

namespace tvn {

struct session {
  std::string pw;  // the Remote Admin password given at login
  std::chrono::steady_clock::time_point seen;
};

inline constexpr std::chrono::seconds sessionIdleLimit{43200};
inline constexpr std::chrono::seconds loginFailWindow{300};
inline constexpr int loginFailLimit = 5;

// A new session token: 32 strong random bytes in base64url without padding.
std::string token();

// The live session named by the request's "tvn" cookie (a copy), renewing it; nothing when the
// cookie is missing, unknown, or idle for more than 12 hours (the entry is then removed).
std::optional<session> getSession(const HttpRequest& req);

// Whether some session was looked up within the given time.
bool sessionSeenWithin(std::chrono::seconds age);

using LoginHandler = std::function<void(const HttpRequest&, HttpResponse&, const session&)>;
// Runs the handler with the request's live session, or answers 401 "Not logged in".
HttpHandler requireLogin(LoginHandler handler);

// A login route whose handler does not need the session itself.
LoginHandler withoutSession(HttpHandler handler);

// For the setup routes: after the setup a live session is needed, before it a local client.
// Answers the refusal itself and returns false when the caller must stop.
bool setupAccess(const HttpRequest& req, HttpResponse& res);

void handleLogin(const HttpRequest& req, HttpResponse& res);
void handleLogout(const HttpRequest& req, HttpResponse& res, const session& s);

// The clock of sessions and login failures; tests move it forward.
using SessionClock = std::function<std::chrono::steady_clock::time_point()>;
void setSessionClock(SessionClock clock);

}  // namespace tvn
