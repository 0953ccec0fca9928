#pragma once
// POST /api/login and POST /api/logout. Both set the cookie through the call's answer.
#include "server/api.h"
#include "server/http.h"
#include "server/session.h"

namespace tvn {

// {password}: a session and its cookie for the Remote Admin password of the configured user;
// 409 before the setup, 429 while the client is locked out (a client outside this PC also
// while the LAN as a whole is), 401 (sent a second later) when wrong, 500 when the system gives
// no random bytes for the token or the password key.
// The cookie and the pause go on call.res, which must be set.
Result<Json> loginWith(SessionStore& store, const ApiCall& call);
Result<Json> postLogin(const ApiCall& call);

// Ends the request's session and drops the cookie (a login route: the dispatcher checks it).
Result<Json> logoutWith(SessionStore& store, const ApiCall& call);
Result<Json> postLogout(const ApiCall& call);

}  // namespace tvn
