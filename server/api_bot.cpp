// The bot's two requests: the settings save and the statistics reset. Both need a logged-in
// session.
#include "bot/settings.h"
#include "server/api.h"
#include "server/routes.h"
#include "server/session.h"

namespace tvn {

namespace {

void handleBotSettings(const HttpRequest& req, HttpResponse& res) {
  auto body = readBodyObject(req);
  if (body.err) return fail(res, 400, "Invalid request");
  const webAnswer a = saveBotSettings(body.value);
  writeJSON(res, a.status, a.body);
}

void handleBotReset(const HttpRequest&, HttpResponse& res) {
  const webAnswer a = resetBotStats();
  writeJSON(res, a.status, a.body);
}

}  // namespace

void botHandlers(RouteTable& table) {
  addRoute(table, "POST", "/api/bot", requireLogin(withoutSession(handleBotSettings)));
  addRoute(table, "POST", "/api/bot/resetstats", requireLogin(withoutSession(handleBotReset)));
}

}  // namespace tvn
