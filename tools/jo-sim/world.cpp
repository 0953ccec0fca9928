// The simulated game: rotation, players, live settings, weapons and chat, the automatic life,
// and the answers to every Remote Admin command.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/pattern.h"
#include "core/text.h"
#include "tools/jo-sim/sim.h"

namespace tvn::sim {

namespace {

// Map files the game can load: no spaces or other symbols in the name.
const Pattern loadableMap(R"(^[A-Za-z0-9_.\-()]+\.(?i:bms)$)");

// Older lines are dropped by addChat as soon as the count passes this, so the chat buffer stays
// bounded however long the simulator runs.
constexpr size_t chatKept = 200;        // chat lines remembered
constexpr size_t chatShown = 40;        // chat lines in one CHAT GET answer
constexpr size_t receivedKept = 2000;   // commands kept for SIM LOG
// This shortens the copy kept in the log; the command itself still runs at full length.
constexpr size_t loggedCommandMax = 200;
// MISSION ADD checks this before it looks at the file name, so a full list is reported even for an
// unknown map.
constexpr size_t rotationMax = 1000;
// Measured in bytes, not in visible characters, because addPlayer compares it with the string's
// size.
constexpr size_t nameMax = 64;
constexpr size_t chatTextMax = 1000;
// The usage text of SIM DELAY spells this limit out by hand, so the two must be changed together.
constexpr int64_t delayMaxMs = 600000;
// The usage text of SIM MENU repeats this number as well.
constexpr int64_t menuMaxSeconds = 3600;

// Maps that every installation of the game has, besides the folder's own files.
const std::vector<std::string> stockMaps = {
    "Desert_Fox.bms",       "Vex_CQB_TR.bms",     "Harbor_Siege.bms", "Jungle_Run.bms",
    "Island_Hop_KOTH.bms",  "River_Delta.bms",    "Night_Raid_TDM.bms", "Ridge_Line.bms",
    "Monsoon_Valley.bms",   "Coastal_Strike.bms", "Firebase_Echo.bms",  "Paddy_Fields.bms",
};

// The order matters: resetWorld takes names from the front, so a default start with six players
// has Viper to Hawkeye. Some names contain a space, so commands that take a player name cannot
// assume that it is one word.
const std::vector<std::string> playerNames = {
    "Viper",   "Sgt_Rock",  "Nomad",     "Kestrel", "Dust Devil", "Hawkeye", "Ghost_77", "Mamba",
    "Bravo_6", "Lynx",      "Cpt.Fuzz",  "Tundra",  "Blackjack",  "Raven",   "Ironside", "Moose",
    "Jackal",  "Pixel",     "Outlaw",    "Sparrow", "Dozer",      "Whisky",  "Falcon",   "Rook",
    "Zulu",    "Hammer",    "Red Fox",   "Sarge",   "Tango_Down", "Quill",   "Mongoose", "Badger",
};

// lifeStep draws from this list with equal chance for each entry and puts the name of a present
// player in front.
const std::vector<std::string> chatPhrases = {
    "gg",  "nice shot",        "anyone on blue?",  "lag?",           "who has the chopper",
    "defend the base!",        "lol",              "need a medic at the bridge", "sniper on the hill",
    "good game all",           "push left flank",  "thx",            "one more round?",
    "!help",                   "!stats",           "!top",           "!map",         "!rtv",
};

SimSetting setting(std::string name, std::string kind, std::string value) {
  return SimSetting{std::move(name), std::move(kind), std::move(value)};
}

// The kind given here decides which values SET accepts later, through validValue. The name
// "MaxPlayers" is also looked up literally by maxPlayers, and the names in cfgSettings must match
// these exactly, letter case included. The order is the order of the GET GAMESETTINGS answer.
std::vector<SimSetting> defaultSettings() {
  return {
      setting("ServerName", "text", "Simulated Server"),
      setting("GameType", "text", "TKOTH"),
      setting("MaxPlayers", "int", "32"),
      setting("TimeLimit", "int", "30"),
      setting("FriendlyFire", "bool", "1"),
      setting("FriendlyTags", "bool", "1"),
      setting("Tracers", "bool", "1"),
      setting("FatBullets", "bool", "0"),
      setting("OneShotKill", "bool", "0"),
      setting("TeamTriggerClaymore", "bool", "0"),
      setting("DoMinPingCheck", "bool", "0"),
      setting("DoMaxPingCheck", "bool", "1"),
      setting("AutoBalanceOnRecycle", "bool", "1"),
      setting("PuntVote", "bool", "1"),
      setting("ChangeTeam", "bool", "1"),
      setting("MaxFriendlyKills", "int", "5"),
      setting("ArmoryTimer", "int", "30"),
      setting("StartDelay", "int", "10"),
      setting("MinPing", "int", "0"),
      setting("MaxPing", "int", "600"),
      setting("KillLimit", "int", "0"),
      setting("KOTHLimit", "int", "10"),
      setting("VoteNumPlayersReq", "int", "4"),
      setting("ChangeTeamInterval", "int", "60"),
      setting("ChangeTeamPenalty", "int", "0"),
      setting("ChangeTeamDelay", "int", "10"),
      setting("VotePercent", "float", "0.66"),
  };
}

// game.cfg keys that give a live setting its starting value.
struct CfgSetting {
  // Looked up as written in the map of game.cfg values, with letter case significant.
  const char* key;
  // Must equal a name from defaultSettings. A name without a match is not reported; the value from
  // game.cfg is then simply not applied.
  const char* setting;
};
constexpr CfgSetting cfgSettings[] = {
    {"game_name", "ServerName"},       {"mpmaxplayers", "MaxPlayers"},
    {"time_limit", "TimeLimit"},       {"fatbullets", "FatBullets"},
    {"oneshotonekill", "OneShotKill"}, {"numallowablefriendlykills", "MaxFriendlyKills"},
    {"startdelay", "StartDelay"},
};

// The order fixes the numbers that WEAPON LIST shows and WEAPON SET takes. The seventeen "ALWAYS"
// weapons come first, so M82 Barrett is number 18. Weapons that game.cfg adds follow at the end
// and leave these numbers unchanged.
std::vector<SimWeapon> defaultWeapons() {
  const char* always[] = {"Knife",   "M9 Pistol", "Colt 45",  "M4",          "M16",          "AK-47",
                          "G36",     "MP5",       "Shotgun",  "M249 SAW",    "M60",          "M21 Sniper",
                          "PSG1",    "M203",      "Frag Grenade", "Smoke Grenade", "Claymore"};
  std::vector<SimWeapon> out;
  for (const char* n : always) out.push_back({n, "ALWAYS"});
  out.push_back({"M82 Barrett", "ARMORY"});
  out.push_back({"RPG-7", "ARMORY"});
  out.push_back({"Stinger", "ARMORY"});
  out.push_back({"Satchel Charge", "NEVER"});
  return out;
}

// Letters and digits only, lower case: "avail_wpn_m249saw" meets "M249 SAW".
std::string weaponKey(std::string_view name) {
  std::string out;
  for (char c : name) {
    // The character functions of the C library have undefined behaviour for negative values, and a
    // plain char above 0x7f can be negative.
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads the command word by word; the rest stays available as free text.
struct Words {
  // A view into the command text, not a copy: the words handed out are valid for as long as the
  // command's own storage is.
  std::string_view rest;
  std::string_view next() {
    size_t i = 0;
    while (i < rest.size() && isAsciiSpace(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isAsciiSpace(rest[j])) ++j;
    // When nothing but blanks is left, i and j both reach the end and the word is empty. Callers
    // test for an empty word instead of asking first whether one remains.
    std::string_view w = rest.substr(i, j - i);
    rest = rest.substr(j);
    return w;
  }
  // Does not consume anything. For "MISSION ADD a b.bms" after two calls of next() it gives "a
  // b.bms", so an argument with inner spaces stays in one piece.
  std::string_view text() const { return trimSpace(rest); }
};

// Compares a typed word with a keyword without regard to case. Just the word is raised to upper
// case, so the keyword must be written in capitals: is("list", "LIST") holds, is("list", "list")
// does not.
bool is(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  }
  return true;
}

// Takes the whole text or nothing. "12x", " 12", "+12" and numbers too large for 64 bits give no
// value, while "-12" is accepted; callers must do their own range check.
std::optional<int64_t> parseInt(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The first test catches text without digits and overflow, the second catches anything left
  // after the number.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Used both for SET and for the starting values from game.cfg, so a setting is held to the same
// rule from either source.
bool validValue(const std::string& kind, std::string_view value) {
  if (kind == "bool") return value == "0" || value == "1";
  if (kind == "int") {
    auto v = parseInt(value);
    return v && *v >= 0 && *v <= 99999;
  }
  if (kind == "float") {
    double d = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), d);
    // The range test also turns away "inf" and "nan", which from_chars reads as numbers: infinity
    // is above 1000, and a comparison with NaN is false.
    return !value.empty() && ec == std::errc() && end == value.data() + value.size() && d >= 0 && d <= 1000;
  }
  // Any kind other than the three above is treated as text. A line break is refused because GET
  // GAMESETTINGS prints one setting per line, and a break inside a value would look like a further
  // line.
  return value.size() <= 120 && value.find_first_of("\r\n") == std::string_view::npos;
}

// Bytes from 0x80 up pass, so names in UTF-8 are allowed. The cast keeps those bytes from counting
// as negative and therefore as below 0x20.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Both ends are included, and lo must not exceed hi. Every draw advances the one generator of the
// world, so adding, removing or reordering calls changes what a fixed seed produces afterwards.
int64_t randomIn(World& w, int64_t lo, int64_t hi) {
  return std::uniform_int_distribution<int64_t>(lo, hi)(w.rng);
}

// The pointer leads into the player vector and becomes invalid once a player is added or removed.
// Null means that nobody has this name.
SimPlayer* findPlayerByName(World& w, std::string_view name) {
  for (auto& p : w.players) {
    if (equalFold(p.name, name)) return &p;
  }
  return nullptr;
}

SimPlayer* findPlayerByIndex(World& w, int64_t index) {
  for (auto& p : w.players) {
    if (p.index == index) return &p;
  }
  return nullptr;
}

// Reads the live setting at each call, so SET MaxPlayers takes effect with the next join. Lowering
// it below the present number removes nobody; it just blocks further joins. A value of 0 falls
// back to the limit kept in the seed.
int64_t maxPlayers(const World& w) {
  for (const auto& s : w.settings) {
    if (s.name == "MaxPlayers") {
      auto v = parseInt(s.value);
      if (v && *v > 0) return *v;
    }
  }
  return w.seed.maxPlayers;
}

// Adds a player in the lowest free slot, on the smaller team. Empty text on success.
std::string addPlayer(World& w, std::string name) {
  // Control characters are kept out because a line break in a name would split its row in PLAYER
  // LIST.
  if (name.empty() || name.size() > nameMax || hasControl(name)) return "ERROR - invalid player name";
  if (findPlayerByName(w, name)) return fmt::format("ERROR - {} is already playing", name);
  // Bans are stored in lower case, so the name has to be lowered before the lookup.
  if (w.banned.count(toLower(name))) return fmt::format("ERROR - {} is banned", name);
  if (static_cast<int64_t>(w.players.size()) >= maxPlayers(w)) return "ERROR - the server is full";
  // Counting starts at 1 because index 0 belongs to the host. With slots 1, 2 and 4 taken, the new
  // player gets 3.
  int64_t slot = 1;
  while (findPlayerByIndex(w, slot)) ++slot;
  int64_t blue = std::count_if(w.players.begin(), w.players.end(), [](const SimPlayer& p) { return p.team == 1; });
  // Everyone not on team 1 counts as team 2. With 3 against 2 the newcomer joins team 2; with
  // equal teams he joins team 1.
  int64_t red = static_cast<int64_t>(w.players.size()) - blue;
  SimPlayer p;
  p.name = std::move(name);
  p.index = slot;
  p.team = blue <= red ? 1 : 2;
  p.cls = randomIn(w, 0, 4);
  p.ping = randomIn(w, 20, 180);
  w.players.push_back(std::move(p));
  // A player who fills a gap was appended at the end, so sorting by slot restores the order PLAYER
  // LIST shows. It also moves elements, so pointers from the find functions must not be kept
  // across this call.
  std::sort(w.players.begin(), w.players.end(), [](const SimPlayer& a, const SimPlayer& b) { return a.index < b.index; });
  return {};
}

void addChat(World& w, std::string line) {
  if (line.size() > chatTextMax) line = std::string(cutCodePoints(line, chatTextMax));
  w.chat.push_back(std::move(line));
  while (w.chat.size() > chatKept) w.chat.pop_front();
}

// The menu is no separate flag but a point in time, so it ends by itself without a timer. At the
// exact end time the answer is already false.
bool inMenu(const World& w, Clock::time_point now) { return now < w.menuUntil; }

// Starts loading the next mission: scores start again, GET GAMESTATE answers "menu" for a while.
void changeMap(World& w, Clock::time_point now) {
  // Without this the remainder below would divide by zero.
  if (w.rotation.empty()) return;
  // A mission chosen with SETNEXT wins, otherwise the list goes on and wraps: in a list of 6,
  // position 5 is followed by 0. The choice holds for one change and is cleared below, after which
  // play continues from the chosen position.
  w.current = w.next.value_or((w.current + 1) % w.rotation.size());
  if (w.current >= w.rotation.size()) w.current = 0;
  w.next.reset();
  for (auto& p : w.players) {
    p.kills = 0;
    p.deaths = 0;
  }
  w.menuUntil = now + std::chrono::seconds(w.options.menuSeconds);
  // The round is timed from the start of the menu, so with 15 minutes and a menu of 2 seconds, 14
  // minutes and 58 seconds are left to play. A change by MISSION CYCLE restarts this time too.
  w.roundEnds = now + std::chrono::minutes(w.options.roundMinutes);
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Replaces both views of the folder together. The set is rebuilt from scratch, so a file deleted
// since the last read stops being known, unless a stock map has the same name.
void setFolderMaps(World& w, std::vector<std::string> maps, Clock::time_point now) {
  w.folderMaps = std::move(maps);
  w.folderRead = now;
  w.knownMaps.clear();
  for (const auto& m : stockMaps) w.knownMaps.insert(toLower(m));
  for (const auto& m : w.folderMaps) w.knownMaps.insert(toLower(m));
}

// Whether the map can be added: a loadable name the game knows (stock or in the folder). A miss
// looks at the folder again (at most once a second), for a file copied in since.
bool knownMap(World& w, std::string_view file, Clock::time_point now) {
  if (!patternMatches(loadableMap, file)) return false;
  const std::string key = toLower(file);
  if (w.knownMaps.count(key)) return true;
  // A file copied in less than a second after the last read is still reported as not found; the
  // same command succeeds when repeated later.
  if (now - w.folderRead < std::chrono::seconds(1)) return false;
  setFolderMaps(w, listMapFiles(w.dir), now);
  return w.knownMaps.count(key) > 0;
}

// ---- Answers ----------------------------------------------------------------------------

std::string gameState(World& w, Clock::time_point now) {
  if (inMenu(w, now)) {
    // changeMap has already moved current when the menu begins, so this names the mission being
    // loaded. After SIM MENU, which changes no map, it names the one that was being played.
    return fmt::format("Current State = Menu\nLoading {}", w.rotation.empty() ? "" : w.rotation[w.current]);
  }
  return fmt::format("Current State = Playing\nPlayers = {}/{}", w.players.size(), maxPlayers(w));
}

std::string missionList(const World& w) {
  std::vector<std::string> lines{"Mission List:"};
  for (size_t i = 0; i < w.rotation.size(); ++i) {
    std::string line = fmt::format("{}: {}", i + 1, w.rotation[i]);
    // One line can carry both marks, since SETNEXT accepts the current mission, which then plays
    // again.
    if (i == w.current) line += " (CURRENT MISSION)";
    if (w.next && *w.next == i) line += " (NEXT MISSION)";
    lines.push_back(std::move(line));
  }
  if (w.rotation.empty()) lines.push_back("(no missions)");
  return joinLines(lines);
}

std::string playerList(const World& w) {
  constexpr auto row = "{:<16} {:>5} {:>4} {:>5} {:>5} {:>6} {:>4}";
  std::vector<std::string> lines;
  lines.push_back(fmt::format(row, "NAME", "INDEX", "TEAM", "CLASS", "KILLS", "DEATHS", "PING"));
  // The host is a fixed row and not an element of the player vector. That is why the count in GET
  // GAMESTATE does not include it and the PLAYER commands do not find it.
  lines.push_back(fmt::format(row, "Host", 0, 0, 0, 0, 0, 0));
  for (const auto& p : w.players) {
    lines.push_back(fmt::format(row, p.name, p.index, p.team, p.cls, p.kills, p.deaths, p.ping));
  }
  return joinLines(lines);
}

std::string gameSettings(const World& w) {
  std::vector<std::string> lines{"Game Settings:"};
  for (const auto& s : w.settings) lines.push_back(fmt::format("{} = {}", s.name, s.value));
  return joinLines(lines);
}

std::string weaponList(const World& w) {
  std::vector<std::string> lines{"Weapon List:"};
  for (size_t i = 0; i < w.weapons.size(); ++i) {
    lines.push_back(fmt::format("{}: {} = {}", i + 1, w.weapons[i].name, w.weapons[i].state));
  }
  return joinLines(lines);
}

std::string chatGet(const World& w) {
  // With 200 lines kept, from is 160 and the last 40 are sent. Reading removes nothing, so two
  // calls in a row return overlapping lines and the client has to tell which are new.
  size_t from = w.chat.size() > chatShown ? w.chat.size() - chatShown : 0;
  std::vector<std::string> lines{fmt::format("OK - {} chat line{}", w.chat.size() - from,
                                             w.chat.size() - from == 1 ? "" : "s")};
  for (size_t i = from; i < w.chat.size(); ++i) lines.push_back(w.chat[i]);
  return joinLines(lines);
}

std::string missionCommand(World& w, Words& words, Clock::time_point now) {
  std::string_view verb = words.next();
  if (is(verb, "LIST")) return missionList(w);
  if (is(verb, "CYCLE")) {
    if (w.rotation.empty()) return "ERROR - the mission list is empty";
    // changeMap opens the menu, so a second CYCLE is refused until menuSeconds have passed. A menu
    // opened by SIM MENU blocks it in the same way.
    if (inMenu(w, now)) return "ERROR - a map change is already under way";
    changeMap(w, now);
    return fmt::format("Mission cycled. Loading {}", w.rotation[w.current]);
  }
  if (is(verb, "ADD")) {
    std::string_view file = words.text();
    if (file.empty()) return "USAGE: MISSION ADD <file.bms>";
    if (w.rotation.size() >= rotationMax) return "ERROR - the mission list is full";
    // The map keeps the spelling the client typed, and a map already in the list may be added
    // again.
    if (!knownMap(w, file, now)) return fmt::format("Not Found: {}", file);
    w.rotation.emplace_back(file);
    return fmt::format("Entry Added: {}", file);
  }
  if (is(verb, "REMOVE") || is(verb, "SETNEXT")) {
    bool remove = is(verb, "REMOVE");
    auto n = parseInt(words.text());
    if (!n) return remove ? "USAGE: MISSION REMOVE <number>" : "USAGE: MISSION SETNEXT <number>";
    if (*n < 1 || *n > static_cast<int64_t>(w.rotation.size())) return fmt::format("ERROR - no mission {}", *n);
    // Clients count from 1, the vector from 0. The range check before this makes the cast to an
    // unsigned type valid.
    auto pos = static_cast<size_t>(*n - 1);
    if (!remove) {
      w.next = pos;
      return fmt::format("Next mission: {}", w.rotation[pos]);
    }
    // Because the current mission cannot be taken out, current stays a valid position, and
    // removing entries cannot empty a list that has any.
    if (pos == w.current) return "ERROR - cannot remove the current mission";
    std::string file = w.rotation[pos];
    w.rotation.erase(w.rotation.begin() + static_cast<std::ptrdiff_t>(pos));
    // current and next are positions, so both must move when an entry before them goes. With
    // current 3 and next 5, removing mission 2 (position 1) leaves current 2 and next 4, which are
    // the same two missions as before. If the removed entry was itself the next one, the choice is
    // dropped and the normal order applies.
    if (pos < w.current) --w.current;
    if (w.next) {
      if (*w.next == pos) w.next.reset();
      else if (*w.next > pos) --*w.next;
    }
    return fmt::format("Entry Removed: {}", file);
  }
  return "USAGE: MISSION LIST | ADD <file> | REMOVE <n> | SETNEXT <n> | CYCLE";
}

std::string playerCommand(World& w, Words& words) {
  std::string_view verb = words.next();
  if (is(verb, "LIST")) return playerList(w);
  // The verb is checked before the number, so a mistyped verb gets the general usage text and a
  // bad number gets the usage of that one verb.
  bool known = is(verb, "PUNT") || is(verb, "BAN") || is(verb, "SWAPTEAM") || is(verb, "KILL") || is(verb, "ZEROSCORE");
  if (!known) return "USAGE: PLAYER LIST | PUNT <n> | BAN <n> | SWAPTEAM <n> | KILL <n> | ZEROSCORE <n>";
  auto n = parseInt(words.text());
  if (!n) return fmt::format("USAGE: PLAYER {} <index>", toUpper(verb));
  // Index 0 and negative numbers are refused here without a search.
  SimPlayer* p = *n > 0 ? findPlayerByIndex(w, *n) : nullptr;
  if (!p) return fmt::format("ERROR - no player at index {}", *n);
  // A copy, because PUNT and BAN erase the element p points to and still need the name for the
  // answer. Past that erase p must not be used, which is why the branch returns at once.
  std::string name = p->name;
  if (is(verb, "PUNT") || is(verb, "BAN")) {
    // The ban is tied to the name and not to the slot. It lasts until resetWorld clears the set,
    // and until then addPlayer turns the name away, for the automatic life as well.
    if (is(verb, "BAN")) w.banned.insert(toLower(name));
    std::erase_if(w.players, [&](const SimPlayer& q) { return q.index == *n; });
    return fmt::format("{} {}", is(verb, "BAN") ? "Banned" : "Punted", name);
  }
  if (is(verb, "SWAPTEAM")) {
    p->team = p->team == 1 ? 2 : 1;
    return fmt::format("{} moved to team {}", name, p->team);
  }
  if (is(verb, "KILL")) {
    // Counts a death without crediting a kill to anyone, and the player stays in the game.
    ++p->deaths;
    return fmt::format("Killed {}", name);
  }
  p->kills = 0;
  p->deaths = 0;
  return fmt::format("Score of {} set to zero", name);
}

std::string setCommand(World& w, Words& words) {
  std::string_view key = words.next();
  std::string_view value = words.text();
  if (key.empty() || value.empty()) return "USAGE: SET <setting> <value>";
  for (auto& s : w.settings) {
    // The client may write the name in any case; the answers use the spelling from the settings
    // table.
    if (!equalFold(s.name, key)) continue;
    if (!validValue(s.kind, value)) {
      if (s.kind == "bool") return fmt::format("ERROR - {} must be 0 or 1", s.name);
      if (s.kind == "int") return fmt::format("ERROR - {} must be a whole number", s.name);
      if (s.kind == "float") return fmt::format("ERROR - {} must be a number", s.name);
      return fmt::format("ERROR - invalid value for {}", s.name);
    }
    // Stored as its own string, since value is a view into the command text.
    s.value = std::string(value);
    return fmt::format("Setting {} changed to {}", s.name, s.value);
  }
  return fmt::format("ERROR - unknown setting {}", key);
}

std::string weaponCommand(World& w, Words& words) {
  std::string_view verb = words.next();
  if (is(verb, "LIST")) return weaponList(w);
  if (!is(verb, "SET")) return "USAGE: WEAPON LIST | SET <n|ALL> <ALWAYS|NEVER|ARMORY>";
  std::string_view which = words.next();
  // Takes all the text after the number, so extra words make the state unknown and bring up the
  // usage line instead of being ignored.
  std::string state = toUpper(words.text());
  if (state == "ARMOURY") state = "ARMORY";
  if (which.empty() || (state != "ALWAYS" && state != "NEVER" && state != "ARMORY")) {
    return "USAGE: WEAPON SET <n|ALL> <ALWAYS|NEVER|ARMORY>";
  }
  if (is(which, "ALL")) {
    for (auto& wp : w.weapons) wp.state = state;
    return fmt::format("All weapons set to {}", state);
  }
  auto n = parseInt(which);
  // The upper limit is the real length of the list, which grows when game.cfg names weapons beyond
  // the built-in ones.
  if (!n || *n < 1 || *n > static_cast<int64_t>(w.weapons.size())) return fmt::format("ERROR - no weapon {}", which);
  auto& wp = w.weapons[static_cast<size_t>(*n - 1)];
  wp.state = state;
  return fmt::format("Weapon {} set to {}", wp.name, state);
}

std::string chatCommand(World& w, Session& s, Words& words) {
  std::string_view verb = words.next();
  bool get = is(verb, "GET");
  if (!get && !is(verb, "SEND")) return "USAGE: CHAT GET | SEND <text>";
  // Reading needs the right as well as sending. The check comes after the verb, so an unknown verb
  // gets the usage text even from a connection without rights.
  if (!s.mayChat) return "ERROR - access denied: chat needs FF rights";
  if (get) return chatGet(w);
  std::string_view text = words.text();
  if (text.empty()) return "USAGE: CHAT SEND <text>";
  // The text is stored as sent, without a name in front, unlike the "name: text" lines from SIM
  // SAY and the automatic life.
  addChat(w, std::string(text));
  return "Chat sent";
}

// "name ... a b": the last two words as numbers, everything before them as the name.
struct NameAndNumbers {
  std::string name;
  std::vector<int64_t> numbers;
};
// Reads from the back because a name may contain spaces. "Dust Devil 10 3" with count 2 has four
// fields: the last two give 10 and 3, and what stands before them is the name. Nothing is returned
// if no word is left for the name or if one of the last words is not a whole number.
std::optional<NameAndNumbers> nameWithNumbers(std::string_view text, size_t count) {
  std::vector<std::string_view> fields = splitFields(text);
  if (fields.size() < count + 1) return std::nullopt;
  NameAndNumbers out;
  for (size_t i = fields.size() - count; i < fields.size(); ++i) {
    auto v = parseInt(fields[i]);
    if (!v) return std::nullopt;
    out.numbers.push_back(*v);
  }
  // The name as written, up to the first number (inner spacing kept).
  const char* nameEnd = fields[fields.size() - count].data();
  // The subtraction is valid because the fields are views into text itself. If splitFields
  // returned copies, the two pointers would belong to different storage.
  out.name = std::string(trimSpace(std::string_view(text.data(), static_cast<size_t>(nameEnd - text.data()))));
  return out;
}

std::string simHelp() {
  return joinLines({
      "Simulator commands:",
      "SIM JOIN <name>                 a player joins",
      "SIM LEAVE <name>                a player leaves",
      "SIM SAY <name> <text>           a chat line \"name: text\"",
      "SIM SCORE <name> <kills> <deaths>",
      "SIM PING <name> <ms>",
      "SIM DROP                        answer, then close this connection",
      "SIM DELAY <ms> [count]          delay the next answers on this connection",
      "SIM MENU <seconds>              GET GAMESTATE answers menu for that long",
      "SIM LIFE ON|OFF|STEP            automatic life on, off, or one step now",
      "SIM RESET                       back to the state at start",
      "SIM LOG [CLEAR]                 the commands received",
      "SIM STATS                       connections, logins, refusals, commands",
  });
}

std::string simCommand(World& w, Session& s, Words& words, Clock::time_point now) {
  std::string_view verb = words.next();
  if (is(verb, "JOIN")) {
    std::string name(words.text());
    if (name.empty()) return "USAGE: SIM JOIN <name>";
    // addPlayer gets its own copy of the name, so name can still be used for the answer. After a
    // success the lookup below cannot return null.
    std::string err = addPlayer(w, name);
    if (!err.empty()) return err;
    return fmt::format("Joined: {} at index {}", name, findPlayerByName(w, name)->index);
  }
  if (is(verb, "LEAVE")) {
    std::string_view name = words.text();
    if (name.empty()) return "USAGE: SIM LEAVE <name>";
    auto before = w.players.size();
    std::erase_if(w.players, [&](const SimPlayer& p) { return equalFold(p.name, name); });
    if (w.players.size() == before) return fmt::format("ERROR - no player named {}", name);
    return fmt::format("Left: {}", name);
  }
  if (is(verb, "SAY")) {
    // The name is a single word here and need not belong to a player. Everything after it is the
    // text.
    std::string_view name = words.next();
    std::string_view text = words.text();
    if (name.empty() || text.empty()) return "USAGE: SIM SAY <name> <text>";
    addChat(w, fmt::format("{}: {}", name, text));
    return "Said";
  }
  if (is(verb, "SCORE") || is(verb, "PING")) {
    bool score = is(verb, "SCORE");
    auto args = nameWithNumbers(words.text(), score ? 2 : 1);
    if (!args) return score ? "USAGE: SIM SCORE <name> <kills> <deaths>" : "USAGE: SIM PING <name> <ms>";
    SimPlayer* p = findPlayerByName(w, args->name);
    if (!p) return fmt::format("ERROR - no player named {}", args->name);
    if (score) {
      p->kills = args->numbers[0];
      p->deaths = args->numbers[1];
      return fmt::format("Score of {}: {} kills, {} deaths", p->name, p->kills, p->deaths);
    }
    p->ping = args->numbers[0];
    return fmt::format("Ping of {}: {}", p->name, p->ping);
  }
  if (is(verb, "DROP")) {
    // Just marks the session. The answer has to go out first, and closing is left to the code that
    // owns the connection.
    s.closeAfter = true;
    return "Dropping the connection";
  }
  if (is(verb, "DELAY")) {
    auto ms = parseInt(words.next());
    std::string_view countText = words.text();
    // Three cases are kept apart: no count means -1, which delays every answer; a valid count is
    // taken; a malformed one gives an empty optional and leads to the usage text. "SIM DELAY 500
    // 3" asks for half a second on three answers.
    auto count = countText.empty() ? std::optional<int64_t>(-1) : parseInt(countText);
    if (!ms || *ms < 0 || *ms > delayMaxMs || !count || *count < -1) return "USAGE: SIM DELAY <ms 0-600000> [count]";
    s.delayMs = *ms;
    s.delayCount = *count;
    return fmt::format("Answers delayed by {} ms", *ms);
  }
  if (is(verb, "MENU")) {
    auto secs = parseInt(words.text());
    if (!secs || *secs < 0 || *secs > menuMaxSeconds) return "USAGE: SIM MENU <seconds 0-3600>";
    // Replaces any menu time still running instead of adding to it. With 0 the menu ends at once,
    // because inMenu asks whether now is before this time.
    w.menuUntil = now + std::chrono::seconds(*secs);
    return fmt::format("Menu for {} seconds", *secs);
  }
  if (is(verb, "LIFE")) {
    std::string_view what = words.text();
    if (is(what, "ON") || is(what, "OFF")) {
      w.life = is(what, "ON");
      return fmt::format("Life {}", w.life ? "on" : "off");
    }
    if (is(what, "STEP")) {
      // lifeStep does not look at w.life, so single steps work while the automatic life is off.
      // Together with a fixed seed this lets a test move the world forward one step at a time.
      lifeStep(w, now);
      return "Life stepped";
    }
    return "USAGE: SIM LIFE ON|OFF|STEP";
  }
  if (is(verb, "RESET")) {
    resetWorld(w, now);
    return "Reset";
  }
  if (is(verb, "LOG")) {
    if (is(words.text(), "CLEAR")) {
      w.received.clear();
      return "Log cleared";
    }
    // An empty log gives an empty answer. handleCommand leaves the SIM LOG commands out of the
    // log, so reading it does not change it.
    return joinLines(std::vector<std::string>(w.received.begin(), w.received.end()));
  }
  if (is(verb, "STATS")) {
    return fmt::format("connections = {}\nlogins = {}\nrefused = {}\ncommands = {}", w.connections, w.logins,
                       w.refused, w.commands);
  }
  // Reached by SIM HELP, by SIM alone and by any verb not handled above.
  return simHelp();
}

std::string help() {
  return joinLines({
      "Commands:",
      "GET GAMESTATE | GET GAMESETTINGS",
      "MISSION LIST | ADD <file> | REMOVE <n> | SETNEXT <n> | CYCLE",
      "PLAYER LIST | PUNT <n> | BAN <n> | SWAPTEAM <n> | KILL <n> | ZEROSCORE <n>",
      "SET <setting> <value>",
      "WEAPON LIST | SET <n|ALL> <ALWAYS|NEVER|ARMORY>",
      "CHAT GET | SEND <text>",
      "QUIT",
      "SIM HELP (simulator commands)",
  });
}

}  // namespace

// The error codes keep the filesystem calls from throwing for an unreadable folder; a failure
// while walking ends the loop and returns what was found so far. The names are not checked against
// loadableMap here, so a file with a space in its name is listed and refused later.
std::vector<std::string> listMapFiles(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_directory(fec)) continue;
    std::string name = it->path().filename().string();
    // The length test keeps out a file called just ".bms".
    if (name.size() > 4 && equalFold(std::string_view(name).substr(name.size() - 4), ".bms")) out.push_back(name);
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    std::string la = toLower(a), lb = toLower(b);
    // Names that differ in case alone are ordered by their exact bytes, so the result does not
    // depend on the order in which the folder delivers them.
    return la != lb ? la < lb : a < b;
  });
  return out;
}

// Fills the seed first and then lets resetWorld copy it into the live fields. The start and SIM
// RESET therefore take the same path, and anything added to the starting state belongs in the
// seed.
World makeWorld(const SimOptions& options, const std::map<std::string, std::string>& gameCfg,
                std::vector<std::string> folderMaps, Clock::time_point now) {
  World w;
  w.options = options;
  w.dir = options.dir;
  setFolderMaps(w, std::move(folderMaps), now);

  for (const auto& m : w.folderMaps) {
    // At most 12 folder maps enter the starting rotation, in sorted order. The others remain known
    // and can be added with MISSION ADD.
    if (patternMatches(loadableMap, m) && w.seed.rotation.size() < 12) w.seed.rotation.push_back(m);
  }
  // A short rotation is topped up with stock maps, as a fresh installation starts with some.
  for (size_t i = 0; i < stockMaps.size() && w.seed.rotation.size() < 6; ++i) {
    const auto& m = stockMaps[i];
    // Skips a stock map that the folder already supplied, whatever its case. With two folder maps
    // that are not stock maps, the first four stock maps bring the rotation to 6.
    if (std::none_of(w.seed.rotation.begin(), w.seed.rotation.end(), [&](const std::string& r) { return equalFold(r, m); })) {
      w.seed.rotation.push_back(m);
    }
  }

  w.seed.settings = defaultSettings();
  for (const auto& cs : cfgSettings) {
    auto it = gameCfg.find(cs.key);
    if (it == gameCfg.end()) continue;
    for (auto& s : w.seed.settings) {
      // A value that breaks the rule for its kind is passed over, and the default stays.
      if (s.name == cs.setting && validValue(s.kind, it->second)) s.value = it->second;
    }
  }
  if (auto it = gameCfg.find("mpmaxplayers"); it != gameCfg.end()) {
    auto v = parseInt(it->second);
    // Kept apart from the MaxPlayers setting because 0 is valid there. This field holds the
    // positive limit that maxPlayers falls back to.
    if (v && *v > 0) w.seed.maxPlayers = *v;
  }

  // Weapons: the game's own list, with avail_wpn_* of game.cfg applied (0 never, 1 always,
  // 2 armory, 3 the mission's default); weapons only game.cfg names are added.
  w.seed.weapons = defaultWeapons();
  for (const auto& [key, value] : gameCfg) {
    constexpr std::string_view prefix = "avail_wpn_";
    if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = key.substr(prefix.size());
    // Null stands for "leave it as it is" and covers 3 as well as any value not listed.
    const char* state = value == "0" ? "NEVER" : value == "1" ? "ALWAYS" : value == "2" ? "ARMORY" : nullptr;
    auto found = std::find_if(w.seed.weapons.begin(), w.seed.weapons.end(),
                              [&](const SimWeapon& wp) { return weaponKey(wp.name) == weaponKey(name); });
    if (found == w.seed.weapons.end()) {
      // The weapon is listed under the rest of the key, so "avail_wpn_crossbow" would appear as
      // "crossbow", with "ALWAYS" unless the value says otherwise.
      w.seed.weapons.push_back({name, state ? state : "ALWAYS"});
    } else if (state) {
      found->state = state;
    }
  }

  w.seed.startPlayers = options.players.value_or(options.life ? 6 : 0);
  // Must come last, since it copies the seed and adds the starting players from it.
  resetWorld(w, now);
  return w;
}

void resetWorld(World& w, Clock::time_point now) {
  w.rotation = w.seed.rotation;
  w.current = 0;
  w.next.reset();
  // The settings must be back before the players are added below, because addPlayer reads the
  // limit from them. The bans must be gone for the same reason, or a banned name would be missing
  // at the start.
  w.settings = w.seed.settings;
  w.weapons = w.seed.weapons;
  w.players.clear();
  w.banned.clear();
  w.chat.clear();
  // handleCommand logs a command before running it, so SIM RESET clears its own entry too. The
  // counters shown by SIM STATS are not touched.
  w.received.clear();
  w.menuUntil = Clock::time_point{};
  w.roundEnds = now + std::chrono::minutes(w.options.roundMinutes);
  w.life = w.options.life;
  // Seeding again makes a reset repeatable: with a fixed seed the same classes, pings and later
  // steps follow. Without one, each reset begins a different course.
  w.rng.seed(w.options.seed.value_or(std::random_device{}()));
  // Past the end of the name list the names come round again with a number: "Viper_2".
  for (size_t i = 0; static_cast<int64_t>(w.players.size()) < w.seed.startPlayers && i < 4 * playerNames.size(); ++i) {
    // For i = 33 the name is entry 1, and 33 / 32 + 1 gives 2, so "Sgt_Rock_2". The bound of 128
    // attempts ends the loop when addPlayer keeps refusing, as it does when more players are asked
    // for than the server holds.
    const std::string& name = playerNames[i % playerNames.size()];
    addPlayer(w, i < playerNames.size() ? name : fmt::format("{}_{}", name, i / playerNames.size() + 1));
  }
}

void lifeStep(World& w, Clock::time_point now) {
  // Runs before the early returns, so pings move during the menu as well. The limits also pull in
  // a value set by SIM PING: 600 becomes 400 at the next step.
  for (auto& p : w.players) p.ping = std::clamp<int64_t>(p.ping + randomIn(w, -12, 12), 8, 400);

  // A round that ends while the menu is open waits for a step after it closes. The change takes up
  // the whole step.
  if (w.options.roundMinutes > 0 && now >= w.roundEnds && !inMenu(w, now)) {
    changeMap(w, now);
    return;
  }
  if (inMenu(w, now)) return;

  const auto count = static_cast<int64_t>(w.players.size());
  // One roll picks the event by adjoining ranges. With 4 to 15 players and room left, 0-11 is a
  // join, 12-19 a leave, 20-79 kills and 80-99 chat.
  const int64_t roll = randomIn(w, 0, 99);
  // Below 4 players half of the steps try a join, so a nearly empty server fills quickly. From 16
  // players on, or at a lower server limit, the automatic joins stop.
  const int64_t joinChance = count < 4 ? 50 : count >= std::min<int64_t>(16, maxPlayers(w)) ? 0 : 12;
  // With 3 players or fewer nobody leaves, which also guarantees that the erase below has someone
  // to pick.
  const int64_t leaveChance = count <= 3 ? 0 : 8;

  if (roll < joinChance) {
    // A name nobody uses now; the pool wraps with a number when it runs out.
    for (int tries = 0; tries < 8; ++tries) {
      std::string name = playerNames[static_cast<size_t>(randomIn(w, 0, static_cast<int64_t>(playerNames.size()) - 1))];
      // The first four tries use plain names, the last four add a number from 2 to 99. If all
      // eight are refused, the step passes without a join.
      if (tries >= 4) name += fmt::format("_{}", randomIn(w, 2, 99));
      if (addPlayer(w, name).empty()) break;
    }
  } else if (roll < joinChance + leaveChance) {
    w.players.erase(w.players.begin() + randomIn(w, 0, count - 1));
  } else if (roll < 80 && count >= 2) {
    auto& killer = w.players[static_cast<size_t>(randomIn(w, 0, count - 1))];
    int64_t kills = randomIn(w, 1, 3);
    for (int64_t k = 0; k < kills; ++k) {
      auto& victim = w.players[static_cast<size_t>(randomIn(w, 0, count - 1))];
      // A draw that hits the killer is skipped and not repeated, so a step can award fewer kills
      // than drawn, even none. Both references stay valid because nobody joins or leaves in this
      // branch.
      if (&victim == &killer) continue;
      ++killer.kills;
      ++victim.deaths;
    }
  } else if (count >= 1) {
    const auto& p = w.players[static_cast<size_t>(randomIn(w, 0, count - 1))];
    const auto& phrase = chatPhrases[static_cast<size_t>(randomIn(w, 0, static_cast<int64_t>(chatPhrases.size()) - 1))];
    addChat(w, fmt::format("{}: {}", p.name, phrase));
  }
}

// The single entry point for a command: it counts and logs it, then passes it to the handler for
// its first word. Problems come back as answer text, and w and s are changed in place.
std::string handleCommand(World& w, Session& s, std::string_view command, Clock::time_point now) {
  // The game stops reading at the terminating NUL.
  command = command.substr(0, command.find('\0'));
  Words words{command};
  std::string_view first = words.next();
  // A copy, so that looking at the second word does not take it away from the handlers below.
  Words peek = words;
  bool logRead = is(first, "SIM") && is(peek.next(), "LOG");
  // Counts empty commands and SIM LOG too, so this figure can be higher than the number of log
  // entries.
  ++w.commands;
  if (!logRead) {
    std::string_view shown = command.size() > loggedCommandMax ? cutCodePoints(command, loggedCommandMax) : command;
    // Logged before the command runs, so unknown and empty commands appear as well, each with the
    // id of its connection.
    w.received.push_back(fmt::format("{}: {}", s.id, shown));
    while (w.received.size() > receivedKept) w.received.pop_front();
  }

  if (first.empty()) return "ERROR - empty command";
  if (is(first, "GET")) {
    std::string_view what = words.text();
    if (is(what, "GAMESTATE")) return gameState(w, now);
    if (is(what, "GAMESETTINGS")) return gameSettings(w);
    return "USAGE: GET GAMESTATE | GET GAMESETTINGS";
  }
  if (is(first, "MISSION")) return missionCommand(w, words, now);
  if (is(first, "PLAYER")) return playerCommand(w, words);
  if (is(first, "SET")) return setCommand(w, words);
  if (is(first, "WEAPON")) return weaponCommand(w, words);
  if (is(first, "CHAT")) return chatCommand(w, s, words);
  if (is(first, "SIM")) return simCommand(w, s, words, now);
  if (is(first, "HELP")) return help();
  if (is(first, "QUIT")) {
    s.closeAfter = true;
    return "Goodbye";
  }
  // The unknown word is shortened before it is echoed, so a long run of characters without a space
  // does not come back in full.
  return fmt::format("ERROR - unknown command {}. Type HELP for a list", std::string(cutCodePoints(first, 40)));
}

}  // namespace tvn::sim
