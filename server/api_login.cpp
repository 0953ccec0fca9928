#include "server/api_login.h"

#include <chrono>

#include "config/config.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "jobs/queue.h"
#include "activity/log.h"
#include "server/api.h"
#include "server/guard.h"

namespace tvn {

Result<Json> loginWith(SessionStore& store, const ApiCall& call) {
  const HttpRequest& req = call.req;
  HttpResponse& res = *call.res;
  if (!confView()->SetupDone) return conflict("Finish the setup first.");
  const std::string client = loginClient(req);
  if (!startAttempt(store, client)) return errOf(ErrKind::lockedOut, "Too many wrong passwords. Try again in 5 minutes.");
  std::string password;
  if (auto body = readBodyObject(req); !body.err && !readText(body.value, "password", password)) password.clear();

  const bool right = checkPassword(password);
  endAttempt(store, client, !right);
  if (!right) {
    res.delay = std::chrono::seconds(1);  // sent later by the server; no thread waits for it
    return errOf(ErrKind::notLoggedIn, "Wrong password. Use the Remote Admin password from admin.cfg.");
  }
  std::string tok = token();
  if (tok.empty() || store.pwKey.empty()) return error("Could not start a session: the system gave no random bytes.");
  addSession(store, tok, password);
  addHeader(res, "Set-Cookie", "tvn=" + tok + "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
  logf("info", "Logged in from {}", clientIP(req).value_or(std::string()));
  // Fresh state for the page at once; failures of this automatic job are not logged. A full queue
  // drops it (the queue has plenty to show meanwhile): the login never waits for room.
  if (joRunning()) (void)offerJob("refresh", Json{{"auto", true}});
  return Json{{"ok", true}};
}

Result<Json> postLogin(const ApiCall& call) { return loginWith(sessionStore(), call); }

Result<Json> logoutWith(SessionStore& store, const ApiCall& call) {
  dropSession(store, call.req);
  addHeader(*call.res, "Set-Cookie", "tvn=; Path=/; Max-Age=0");
  return Json{{"ok", true}};
}

Result<Json> postLogout(const ApiCall& call) { return logoutWith(sessionStore(), call); }

}  // namespace tvn
