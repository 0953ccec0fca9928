#pragma once
// Player statistics: kills, deaths and visits per player name, kept across maps and restarts in
// stats.json beside config.json. The store has no lock of its own: the live one sits inside the
// bot record under botMu (bot/state.h); every function here works on the store it is given.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "core/json.h"

namespace tvn {

// The clock of the bot's intervals (its pauses, the command pause, the statistics' save gap, what
// it said lately): steady, so a wall clock set back or forward stretches none of them.
using BotClock = std::chrono::steady_clock;
// The clock of dates shown to users (a player's last sighting, the last poll).
using WallClock = std::chrono::system_clock;

// One player's counts; the JSON keys are those of the file and of the web API.
struct PlayerStat {
  std::string Name;      // letter case of the first sighting (after a load: the file's)
  int64_t Kills = 0;
  int64_t Deaths = 0;
  int64_t Visits = 0;    // joins the bot saw
  int64_t LastSeen = 0;  // last update or look-up, seconds since 1970 UTC
};

Json toJson(const PlayerStat& s);  // name, kills, deaths, visits, last_seen

// Removes the count records of byName seen least recently (equal LastSeen: the first keys in byte
// order), for any record with a LastSeen member; all of them when count is the size or more.
template <class Record>
void dropLeastSeen(std::map<std::string, Record>& byName, size_t count) {
  using Entry = typename std::map<std::string, Record>::iterator;
  auto older = [](Entry a, Entry b) {
    if (a->second.LastSeen != b->second.LastSeen) return a->second.LastSeen < b->second.LastSeen;
    return a->first < b->first;
  };
  if (count == 0) return;
  if (count >= byName.size()) {
    byName.clear();
    return;
  }
  std::vector<Entry> all;
  all.reserve(byName.size());
  for (Entry it = byName.begin(); it != byName.end(); ++it) all.push_back(it);
  if (count == 1) {
    byName.erase(*std::min_element(all.begin(), all.end(), older));
    return;
  }
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count), all.end(), older);
  for (size_t i = 0; i < count; ++i) byName.erase(all[i]);
}

// Records the store keeps at most; a new name beyond them pushes out the record seen least
// recently, so a player who comes back under ever new names cannot grow it without end.
inline constexpr size_t statsKept = 10000;

struct StatsStore {
  std::map<std::string, PlayerStat> byName;  // key: the name in lower case, not trimmed
  bool dirty = false;                        // counts changed since the last successful save
  BotClock::time_point savedAt{};            // last save attempt that succeeded; epoch at start
  bool failing = false;                      // the last save failed (logged once per failing run)
  bool frozen = false;  // the file on disk could not be read nor moved aside: never overwrite it
};

// <settings folder>/stats.json.
std::filesystem::path statsPath();

// The record for the name, created with zero counts when missing (first pushing out the record
// seen least recently when the store holds statsKept); its LastSeen becomes now. Never sets
// dirty: callers that change counts do.
PlayerStat& stat(StatsStore& store, std::string_view name, WallClock::time_point now);

// Copies of at most n records: most kills first, equal kills by name in byte order. Only those n
// are copied.
std::vector<PlayerStat> topStats(const StatsStore& store, size_t n);

// The file text: a JSON array sorted by kills (highest first), one space of indent per level.
std::string encodeStats(const StatsStore& store);
// Records of a file text; a later record with the same lower-cased name replaces the earlier,
// null elements are skipped. An error when the text is not a JSON array of such records.
Result<std::map<std::string, PlayerStat>> decodeStats(std::string_view text);

// Replaces the store with the file's content, its statsKept most recently seen records when it
// holds more. A missing file gives an empty store. A file that
// exists but cannot be read or decoded is moved aside to "<file>.bad-YYYYMMDD-HHMMSS" (local
// time) and the activity log says so, so the next save cannot destroy it; when it cannot be
// moved, the store is frozen and never saved over it.
void loadStats(StatsStore& store, const std::filesystem::path& file);

// Writes the store (temporary file beside it, then rename), owner-only (0600). On success dirty is cleared and
// savedAt becomes now; on failure dirty stays set so the next chance writes again, and the first
// failure of a run is logged. A frozen store is not written.
Err saveStats(StatsStore& store, const std::filesystem::path& file, BotClock::time_point now);

// Seconds since 1970 UTC.
int64_t unixSeconds(WallClock::time_point t);

}  // namespace tvn
