/*
 * Passes a body that is a JSON object to saveBotSettings, and the statistics reset to
 * resetBotStats.
 */
#include "server/api_bot.h"

#include "bot/settings.h"

namespace tvn {

Result<Json> postBot(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  if (body.err) return badInput("Invalid request");
  return saveBotSettings(body.value);
}

Result<Json> postBotResetStats(const ApiCall&) { return resetBotStats(); }

}  // namespace tvn
