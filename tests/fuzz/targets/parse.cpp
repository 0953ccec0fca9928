// The Remote Admin answer parsers over any answer text: none may crash, and every record they
// give can be turned into the page's JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "rat/parse.h"
#include "rat/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer = tvn::answerText(std::string_view(reinterpret_cast<const char*>(data), size));
  tvn::GameState state;
  state.Missions = tvn::parseMissions(answer);
  state.Players = tvn::parsePlayers(answer);
  state.Settings = tvn::parseSettings(answer);
  state.GameState = tvn::stateWord(answer);
  state.PlayersRaw = answer;
  for (const tvn::Weapon& w : tvn::parseWeapons(answer)) (void)tvn::dumpJson(tvn::toJson(w));
  (void)tvn::dumpJson(tvn::toJson(state));
  if (tvn::firstLine(answer).empty()) __builtin_trap();
  return 0;
}
