#pragma once
// The bot's routes (login): the settings save and the statistics reset.
#include "core/err.h"
#include "core/json.h"
#include "server/api.h"

namespace tvn {

// POST /api/bot {welcome, welcome_text, commands, rules, voting, vote_percent, filter, words,
// filter_kick, streaks, streak_steps, stats}: cleans, clamps and saves the bot settings; 400
// with the reason when a member has the wrong type or breaks a limit.
Result<Json> postBot(const ApiCall& call);
// POST /api/bot/resetstats, no body: empties the player statistics.
Result<Json> postBotResetStats(const ApiCall& call);

}  // namespace tvn
