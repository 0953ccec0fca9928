// The two requests of the messages view: saving the repeated messages and granting the Remote
// Admin user chat rights. Both need a logged-in session.
#include "chat/messages.h"
#include "gameproc/process.h"
#include "server/api.h"
#include "server/routes.h"
#include "server/session.h"

namespace tvn {

namespace {

void answer(HttpResponse& res, const webAnswer& a) { writeJSON(res, a.status, a.body); }

void handleMessages(const HttpRequest& req, HttpResponse& res) {
  auto body = readBodyObject(req);
  if (body.err) return fail(res, 400, "Invalid request");
  answer(res, saveMessages(body.value, ChatClock::now()));
}

void handleChatRights(const HttpRequest&, HttpResponse& res) { answer(res, grantChatRights(joRunning())); }

}  // namespace

void messagesHandlers(RouteTable& table) {
  addRoute(table, "POST", "/api/messages", requireLogin(withoutSession(handleMessages)));
  addRoute(table, "POST", "/api/chatrights", requireLogin(withoutSession(handleChatRights)));
}

}  // namespace tvn
