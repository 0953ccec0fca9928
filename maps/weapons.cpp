/*
 * Serves the weapon list from a cache shared by all callers and asks the game server again once it
 * is too old. The lock is dropped during the exchange, so callers arriving together may each
 * fetch, and the last to finish fills the cache.
 */
#include "maps/weapons.h"

#include <mutex>
#include <optional>

#include "rat/conn.h"

namespace tvn {

namespace {

struct WeaponCache {
  std::optional<std::chrono::steady_clock::time_point> fetched;  // none: never, or reset
  uint64_t resets = 0;  // counts resetWeaponCache calls, so a fetch begun before one is not fresh
  WeaponList list;
  WeaponClock clock;
};

std::mutex weaponsMu;  // guards cache
WeaponCache cache;

// Call with weaponsMu held, since setWeaponClock may replace the clock.
std::chrono::steady_clock::time_point nowLocked() {
  return cache.clock ? cache.clock() : std::chrono::steady_clock::now();
}

}  // namespace

Json toJson(const WeaponList& w) {
  Json j = Json::object();
  if (w.weapons.empty()) {
    j["weapons"] = nullptr;
  } else {
    Json list = Json::array();
    for (const Weapon& x : w.weapons) list.push_back(toJson(x));
    j["weapons"] = std::move(list);
  }
  j["raw"] = w.raw;
  return j;
}

Result<WeaponList> weaponList(const std::string& password) {
  Result<WeaponList> r;
  uint64_t resetsBefore = 0;
  {
    std::lock_guard lock(weaponsMu);
    // An age of 2.9 s is served from the cache; exactly 3 s fetches again.
    if (cache.fetched && nowLocked() - *cache.fetched < weaponCacheAge) {
      r.value = cache.list;
      return r;
    }
    resetsBefore = cache.resets;
  }
  Result<std::vector<std::string>> answers = rat(password, {"WEAPON LIST"});
  if (answers.err) {
    r.err = answers.err;
    return r;
  }
  WeaponList fresh;
  if (!answers.value.empty()) fresh.raw = std::move(answers.value.front());
  fresh.weapons = parseWeapons(fresh.raw);
  std::lock_guard lock(weaponsMu);
  cache.list = fresh;
  // If a reset came during the exchange, the counts differ: this caller still gets its list, but
  // the next call fetches again.
  cache.fetched = cache.resets == resetsBefore ? std::optional(nowLocked()) : std::nullopt;
  r.value = std::move(fresh);
  return r;
}

void resetWeaponCache() {
  std::lock_guard lock(weaponsMu);
  cache.fetched.reset();
  ++cache.resets;
}

void setWeaponClock(WeaponClock clock) {
  std::lock_guard lock(weaponsMu);
  cache.clock = std::move(clock);
}

}  // namespace tvn
