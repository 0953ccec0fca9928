#pragma once
// POST /api/login and POST /api/logout. Both set the cookie, so they keep the raw handler form.
#include "server/http.h"
#include "server/session.h"

namespace tvn {

// {password}: a session and its cookie for the Remote Admin password of the configured user;
// 409 before the setup, 429 while the client is locked out (a client outside this PC also
// while the LAN as a whole is), 401 (sent a second later) when wrong, 500 when the system gives
// no random bytes for the token or the password key.
void loginWith(SessionStore& store, const HttpRequest& req, HttpResponse& res);
void handleLogin(const HttpRequest& req, HttpResponse& res);

// Ends the request's session and drops the cookie (a login route: the dispatcher checks it).
void logoutWith(SessionStore& store, const HttpRequest& req, HttpResponse& res);
void handleLogout(const HttpRequest& req, HttpResponse& res);

}  // namespace tvn
