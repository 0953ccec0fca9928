#pragma once
// Reading the Remote Admin list answers into records. Each parser is a pure function of one
// answer text: it keeps the lines it recognises and skips every other line silently, so banners,
// headers and status lines never cause an error. A line whose number does not fit a signed
// 64-bit integer is skipped as well.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tvn {

// One entry of the map rotation ("MISSION LIST").
struct Mission {
  int64_t Index = 0;     // the number the server lists; used by MISSION REMOVE / SETNEXT
  std::string File;      // map file name as listed, ".bms" included
  std::string Name;      // File without a final ".bms" (any case), "_" as spaces
  bool Current = false;  // the line marks the mission being played
};

// One row of the player table ("PLAYER LIST").
struct Player {
  int64_t Index = 0;  // slot number; used by the PLAYER commands
  std::string Name;
  int64_t Team = 0;
  int64_t Class = 0;
  int64_t Kills = 0;
  int64_t Deaths = 0;
  int64_t Ping = 0;
};

// One row of the weapon list ("WEAPON LIST").
struct Weapon {
  int64_t Index = 0;
  std::string Name;
  std::string State;  // "ALWAYS", "NEVER" or "ARMORY"
};

using SettingsTable = std::map<std::string, std::string>;

// The last known state of the game server. A list or table that was never filled is absent and
// goes to the page as null.
struct GameState {
  std::optional<std::vector<Mission>> Missions;
  std::optional<std::vector<Player>> Players;
  std::string PlayersRaw;             // the unparsed "PLAYER LIST" answer
  std::optional<SettingsTable> Settings;
  std::string GameState;              // the state word of "GET GAMESTATE"; empty when none was found
  int64_t Updated = 0;                // last successful read, seconds since 1970 UTC; 0 = never
};

// JSON under the keys the page reads, members in field order.
Json toJson(const Mission& m);   // index, file, name, current
Json toJson(const Player& p);    // index, name, team, cls, kills, deaths, ping
Json toJson(const Weapon& w);    // index, name, state
Json toJson(const GameState& s); // missions, players, players_raw, settings, gamestate, updated

std::vector<Mission> parseMissions(std::string_view answer);
std::vector<Player> parsePlayers(std::string_view answer);
// Setting name (case kept) -> value (trimmed); a later line with the same name wins.
SettingsTable parseSettings(std::string_view answer);
std::vector<Weapon> parseWeapons(std::string_view answer);

// The word after "Current State =" in a "GET GAMESTATE" answer, or empty.
std::string stateWord(std::string_view answer);

// The first non-blank line, trimmed, or "(no answer)": the server's reply as the user sees it.
std::string firstLine(std::string_view answer);

}  // namespace tvn
