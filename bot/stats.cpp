/*
 * Counts players in a map keyed by lower-cased name and keeps that map in a JSON file. Loading
 * decodes the file into the store or moves an unreadable one aside; saving encodes the store and
 * swaps it in through a temporary file. The flags in the store link the two: frozen, set by a
 * failed load, blocks later saves, while dirty and failing carry the outcome of one save to the
 * next.
 */
#include "bot/stats.h"

#include <algorithm>
#include <fmt/format.h>

#include "config/config.h"
#include "core/text.h"
#include "activity/log.h"
#include "platform/platform.h"

namespace tvn {

namespace {

bool readStat(const Json& j, PlayerStat& s) {
  if (!j.is_object()) return false;
  return readText(j, "name", s.Name) && readInt(j, "kills", s.Kills) && readInt(j, "deaths", s.Deaths) &&
         readInt(j, "visits", s.Visits) && readInt(j, "last_seen", s.LastSeen);
}

}  // namespace

int64_t unixSeconds(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Json toJson(const PlayerStat& s) {
  return Json{{"name", s.Name}, {"kills", s.Kills}, {"deaths", s.Deaths}, {"visits", s.Visits}, {"last_seen", s.LastSeen}};
}

std::filesystem::path statsPath() { return platform::settingsDir() / "stats.json"; }

// The reference points into the map. Adding other names does not move the record, but a later call
// with a new name can push it out of a full store, so don't hold the reference across such calls.
PlayerStat& stat(StatsStore& store, std::string_view name, WallClock::time_point now) {
  std::string key = toLower(name);
  auto it = store.byName.find(key);
  if (it == store.byName.end()) {
    // Room is made before the insert, because a new record starts with LastSeen 0 and would itself
    // be the first to go. With 10000 records held, 10000 - 10000 + 1 drops one.
    if (store.byName.size() >= statsKept) dropLeastSeen(store.byName, store.byName.size() - statsKept + 1);
    it = store.byName.emplace(std::move(key), PlayerStat{}).first;
    it->second.Name = std::string(name);
  }
  it->second.LastSeen = unixSeconds(now);
  return it->second;
}

std::vector<PlayerStat> topStats(const StatsStore& store, size_t n) {
  // Ranked by pointer, so only the n records returned are copied (the state asks every 2 seconds).
  std::vector<const PlayerStat*> all;
  all.reserve(store.byName.size());
  for (const auto& [key, s] : store.byName) all.push_back(&s);
  auto better = [](const PlayerStat* a, const PlayerStat* b) {
    // The tie on kills is broken by name, so players with equal kills keep their places from one
    // request to the next.
    if (a->Kills != b->Kills) return a->Kills > b->Kills;
    return a->Name < b->Name;
  };
  // The clamp keeps the middle iterator of partial_sort inside the list when fewer than n players
  // are known.
  const size_t kept = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), better);
  std::vector<PlayerStat> out;
  out.reserve(kept);
  for (size_t i = 0; i < kept; ++i) out.push_back(*all[i]);
  return out;
}

std::string encodeStats(const StatsStore& store) {
  std::vector<const PlayerStat*> list;
  list.reserve(store.byName.size());
  for (const auto& [key, s] : store.byName) list.push_back(&s);
  // A stable sort leaves equal kills in the map's key order, so the same counts give the same file
  // text.
  std::stable_sort(list.begin(), list.end(), [](const PlayerStat* a, const PlayerStat* b) { return a->Kills > b->Kills; });
  Json arr = Json::array();
  for (const PlayerStat* s : list) arr.push_back(toJson(*s));
  return dumpJson(arr, 1);
}

Result<std::map<std::string, PlayerStat>> decodeStats(std::string_view text) {
  Result<std::map<std::string, PlayerStat>> out;
  auto parsed = parseFirstJson(text);
  if (parsed.err || !parsed.value.is_array()) {
    out.err = error("the statistics file is not a JSON list");
    return out;
  }
  for (const Json& item : parsed.value) {
    if (item.is_null()) continue;
    PlayerStat s;
    if (!readStat(item, s)) {
      // One bad entry refuses the whole text. Records decoded before it are still in out.value, so
      // err must be checked first.
      out.err = error("the statistics file holds an entry that is not a player record");
      return out;
    }
    // The key is worked out before the assignment moves s, so s.Name is still whole when it is
    // read. "Bob" and "BOB" share a key, and the later one stays.
    out.value[toLower(s.Name)] = std::move(s);
  }
  return out;
}

void loadStats(StatsStore& store, const std::filesystem::path& file) {
  store.byName.clear();
  store.frozen = false;
  std::error_code ec;
  // When the check itself fails, ec is set and the code goes on to the read, so a file that could
  // not be examined is not mistaken for a first start.
  if (!std::filesystem::exists(file, ec) && !ec) return;  // a first start: nothing counted yet
  auto text = platform::readFile(file);
  Err problem = text.err;
  if (!problem) {
    auto decoded = decodeStats(text.value);
    if (!decoded.err) {
      store.byName = std::move(decoded.value);
      if (store.byName.size() > statsKept) dropLeastSeen(store.byName, store.byName.size() - statsKept);
      return;
    }
    problem = decoded.err;
  }
  auto aside = file;
  aside += badFileSuffix();
  if (Err e = platform::replaceFile(file, aside)) {
    store.frozen = true;
    logf("err", "Player statistics could not be read ({}) nor moved aside ({}); they will not be saved this run",
         problem.text, e.text);
    return;
  }
  logf("err", "Player statistics could not be read ({}); the file was kept as {}", problem.text,
       platform::pathText(aside.filename()));
}

Err saveStats(StatsStore& store, const std::filesystem::path& file, BotClock::time_point now) {
  if (store.frozen) return error("the statistics file is kept as it was found");
  std::string bytes = encodeStats(store);
  // The data goes to a second file first, so a write that breaks off halfway leaves the earlier
  // statistics in place.
  auto tmp = file;
  tmp += ".tmp";
  Err e = platform::makeDirs(file.parent_path(), 0755);
  // Owner-only, even when a ".tmp" left by an earlier run was readable by others.
  if (!e) e = platform::writeFile(tmp, bytes, 0600, platform::ExistingMode::force);
  if (!e) e = platform::replaceFile(tmp, file);
  if (e) {
    // Logged on the change from good to failing: two failures, a success and another failure give
    // two log lines, not three.
    if (!store.failing) logf("err", "Could not save the player statistics: {}", e.text);
    store.failing = true;
    return e;
  }
  store.failing = false;
  store.dirty = false;
  store.savedAt = now;
  return {};
}

}  // namespace tvn
