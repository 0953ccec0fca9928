#pragma once
// The bot's web face: the status record the state answer sends under "bot", and the logic of the
// settings save and the statistics reset.
#include "bot/state.h"
#include "chat/messages.h"
#include "config/config.h"
#include "core/json.h"

namespace tvn {

// A body decoded into a fresh record: members left out take zero values (false, empty, 0).
// An error when the body is not an object or a member has the wrong type.
Result<BotConfig> decodeBotBody(const Json& body);

// The settings as saved: welcome text cleaned (at most 80 characters), rule lines through
// cleanChat (at most 3 non-empty), filter words cleaned and lower-cased (1 to 30 bytes kept, at
// most 200), vote share clamped to 10..100, kick limit to 0..10, steps rewritten. The first
// failing check gives the answer (status and error); nothing is saved then.
struct botSettingsCheck {
  int status = 200;
  std::string error;
  BotConfig cfg;
};
botSettingsCheck checkBotSettings(const Json& body);

// The bot settings save: check, save, log; answers {"ok": true}. A failed check is a badInput
// error with its text, a failed save a failed error.
Result<Json> saveBotSettings(const Json& body);
// Empties the player statistics and logs it; answers {"ok": true}. A failed write of the empty
// file is a failed error (the store in memory is empty all the same).
Result<Json> resetBotStats();

// The status record of the live bot (config, active, top, streaks, error, last_poll,
// players_tracked); each of the 25 best players in top as the page's table shows him (name,
// kills, deaths, visits). Takes botMu briefly.
Json botInfo();
// The same over a given record and settings (the caller holds the record's lock).
Json botInfoOf(const BotState& s, const Config& conf);

}  // namespace tvn
