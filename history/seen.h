#pragma once
// Every player name seen on the server: first and last sighting, visits and time online, kept
// across restarts in players.json beside config.json. The names come from the live state's
// player list (filled by the bot's polls and the refresher); a task looks at it every few
// seconds. The live record is seenStore under seenMu; every function that takes a store works on
// the one it is given, so tests use stores of their own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/stats.h"
#include "core/err.h"
#include "core/json.h"
#include "live/state.h"
#include "rat/parse.h"

namespace tvn {

// One name's record; the JSON keys are those of the file.
struct SeenPlayer {
  std::string Name;       // letter case of the latest sighting
  int64_t FirstSeen = 0;  // seconds since 1970 UTC
  int64_t LastSeen = 0;   // seconds since 1970 UTC
  int64_t Visits = 0;     // looks where the name was listed after a look where it was not
  int64_t Seconds = 0;    // time online: the gaps between two looks that both listed it
};

// Names the store keeps at most; a new name beyond them pushes out the one seen least recently
// (equal times: the first key in byte order).
inline constexpr size_t seenKept = 10000;
// How often the task looks at the live state.
inline constexpr auto seenLookEvery = std::chrono::seconds(5);
// A live state that no poll has updated for this long lists nobody.
inline constexpr auto seenStaleAfter = std::chrono::seconds(90);
// The most one gap between two looks adds to a name's time (a stopped task or a sleeping PC).
inline constexpr auto seenGapCap = std::chrono::minutes(3);
// The least time between two saves of a changed store.
inline constexpr auto seenSaveGap = std::chrono::minutes(1);

struct SeenStore {
  std::map<std::string, SeenPlayer> byName;  // key: the name in lower case (bot/stats.h's key)
  std::set<std::string> online;              // keys listed at the last look
  int64_t lookedAt = 0;                      // time of the last look, seconds since 1970 UTC; 0 = none
  uint64_t changes = 0;                      // counts every change of byName
  uint64_t savedChanges = 0;                 // changes at the copy the last successful save wrote
  BotClock::time_point savedAt{};            // when that save ended; epoch at start
  bool saving = false;                       // a save is under way (its copy is made, the file not yet written)
  bool failing = false;                      // the last save failed (logged once per failing run)
  bool frozen = false;  // the file on disk could not be read nor moved aside: never overwrite it
};

// The live record and its lock.
extern std::mutex seenMu;
extern SeenStore seenStore;  // guarded by seenMu

// Whether byName changed since the last successful save.
bool seenDirty(const SeenStore& store);

// <settings folder>/players.json.
std::filesystem::path seenPath();

// The names a look counts as online: the live list's names, none when the game is off or when
// no poll updated the list within seenStaleAfter of now (seconds since 1970 UTC).
std::vector<std::string> onlineNames(const GameState& state, HostState host, int64_t now);

// One look at time now (seconds since 1970 UTC) with the names listed then (each name once by its
// key; an empty list when nobody is online). A listed name gets LastSeen now and the letter case
// of this sighting; it counts a visit unless the last look listed it too, in which case the time
// since that look (at most seenGapCap, never below zero) adds to its seconds. A name not yet in
// the store is added with FirstSeen now, pushing out the name seen least recently when the store
// holds seenKept.
void lookSeen(SeenStore& store, const std::vector<std::string>& names, int64_t now);

// The file text: a JSON array, one record per line, in key order.
std::string encodeSeen(const std::map<std::string, SeenPlayer>& byName);
// Records of a file text; a later record with the same lower-cased name replaces the earlier,
// null elements are skipped. An error when the text is not a JSON array of such records.
Result<std::map<std::string, SeenPlayer>> decodeSeen(std::string_view text);

// Replaces the store's records with the file's content, its seenKept most recently seen when it
// holds more; nobody is online. A missing file gives an empty store. A file that exists but
// cannot be read or decoded is moved aside to "<file>.bad-YYYYMMDD-HHMMSS" (local time) and the
// activity log says so; when it cannot be moved, the store is frozen and never saved over it.
void loadSeen(SeenStore& store, const std::filesystem::path& file);

// Writes the store when it changed since the last save (and, with due, only when seenSaveGap has
// passed since then): copies the records under mu, then writes the copy (temporary file beside
// it, then rename), owner-only, without holding mu. A save under way elsewhere makes this one a
// no-op. On success the copy's changes count as saved; on failure the store stays changed so the
// next chance writes again, and the first failure of a run is logged. A frozen store is not
// written (an error).
Err saveSeen(SeenStore& store, std::mutex& mu, const std::filesystem::path& file, BotClock::time_point now, bool due);

// ---- the task ----------------------------------------------------------------------------

struct SeenDeps {
  std::function<WallClock::time_point()> wallNow;  // dates and the time between looks
  std::function<BotClock::time_point()> now;       // the save gap
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<GameState()> live;    // a copy of the live state
  std::function<HostState()> host;    // the host state
  std::filesystem::path file;
};

// One look at the live state (onlineNames, lookSeen under mu), then a save when one is due.
void seenCycle(SeenStore& store, std::mutex& mu, const SeenDeps& d);

// Loads the live store, then looks every seenLookEvery forever. Never returns.
[[noreturn]] void seenLoop(const SeenDeps& d);

// Starts seenLoop on its own thread with the real clocks, the live state and players.json.
void startSeen();

// Writes the live store now when it changed since the last save (before the program quits).
Err flushSeen();

// ---- the list the page pages through ------------------------------------------------------

enum class SeenSort { lastSeen, firstSeen, name, visits, time, kills, deaths };

// The order of a sort word of the route (last_seen, first_seen, name, visits, time, kills,
// deaths); nothing for any other word.
std::optional<SeenSort> seenSortNamed(std::string_view word);

struct SeenQuery {
  std::string q;  // part of the name, any letter case; empty: every name
  SeenSort sort = SeenSort::lastSeen;
  size_t offset = 0;
  size_t limit = 50;
};

// One listed name with the counts joined to it.
struct SeenRow {
  std::string key;  // the store's key
  SeenPlayer p;
  int64_t kills = 0;   // from the statistics store; 0 when it has no record
  int64_t deaths = 0;
  std::optional<int64_t> index;  // the slot in the live player list when listed there now
};

struct SeenPage {
  size_t total = 0;           // names matching q
  std::vector<SeenRow> rows;  // the page, in order
};

// The store's records as rows in key order, without counts.
std::vector<SeenRow> seenRows(const SeenStore& store);

// Sets kills and deaths of each row from stats (by the row's key); 0 where it has no record.
void joinCounts(const std::vector<SeenRow*>& rows, const StatsStore& stats);

// Filters rows (in key order) by query.q (a substring of the lower-cased name, trimmed), orders
// them (name: by key A..Z; any other sort: highest or newest first, ties by key) and keeps the
// page at offset, at most limit rows. counts fills kills and deaths of the rows it is given:
// called once, for every matching row when the sort needs them, else for the page only. Each
// row of the page gets its index from players (the first listed with the same key).
SeenPage pageSeen(std::vector<SeenRow> rows, const SeenQuery& query,
                  const std::function<void(const std::vector<SeenRow*>&)>& counts, const std::vector<Player>& players);

// pageSeen on the live records: the store copied under seenMu, the counts from the bot's
// statistics under botMu, the live state's player list.
SeenPage seenPageNow(const SeenQuery& query);

Json toJson(const SeenRow& row);  // name, first_seen, last_seen, visits, seconds, kills, deaths, present, index

}  // namespace tvn
