#include "server/api_login.h"

#include <chrono>

#include "config/config.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "jobs/jobs.h"
#include "jobs/queue.h"
#include "activity/log.h"
#include "server/api.h"
#include "server/guard.h"

namespace tvn {

void loginWith(SessionStore& store, const HttpRequest& req, HttpResponse& res) {
  if (!confView()->SetupDone) {
    fail(res, 409, "Finish the setup first.");
    return;
  }
  const std::string client = loginClient(req);
  if (!startAttempt(store, client)) {
    fail(res, 429, "Too many wrong passwords. Try again in 5 minutes.");
    return;
  }
  std::string password;
  if (auto body = readBodyObject(req); !body.err && !readText(body.value, "password", password)) password.clear();

  const bool right = checkPassword(password);
  endAttempt(store, client, !right);
  if (!right) {
    fail(res, 401, "Wrong password. Use the Remote Admin password from admin.cfg.");
    res.delay = std::chrono::seconds(1);  // sent later by the server; no thread waits for it
    return;
  }
  std::string tok = token();
  if (tok.empty() || store.pwKey.empty()) {
    fail(res, 500, "Could not start a session: the system gave no random bytes.");
    return;
  }
  addSession(store, tok, password);
  setLastPassword(password);
  addHeader(res, "Set-Cookie", "tvn=" + tok + "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
  logf("info", "Logged in from {}", clientIP(req).value_or(std::string()));
  // Fresh state for the page at once; failures of this automatic job are not logged.
  if (joRunning()) enqueue("refresh", password, Json{{"auto", true}});
  writeJSON(res, 200, Json{{"ok", true}});
}

void handleLogin(const HttpRequest& req, HttpResponse& res) { loginWith(sessionStore(), req, res); }

void logoutWith(SessionStore& store, const HttpRequest& req, HttpResponse& res) {
  dropSession(store, req);
  addHeader(res, "Set-Cookie", "tvn=; Path=/; Max-Age=0");
  writeJSON(res, 200, Json{{"ok", true}});
}

void handleLogout(const HttpRequest& req, HttpResponse& res) { logoutWith(sessionStore(), req, res); }

}  // namespace tvn
