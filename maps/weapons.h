#pragma once
// The game server's weapon list, fetched with "WEAPON LIST" and kept for 3 seconds.
//
// weaponsMu (in weapons.cpp) guards the cache: the time of the last fetch, its answer text and
// the parsed list. It is held only to read or write those, never during the Remote Admin
// exchange and never while an answer goes to a client.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/json.h"
#include "rat/parse.h"

namespace tvn {

inline constexpr std::chrono::seconds weaponCacheAge{3};

// A copy of the cache.
struct WeaponList {
  std::string raw;              // the answer text of the last fetch
  std::vector<Weapon> weapons;  // parsed from it
};

// Keys: weapons (null when none were parsed), raw.
Json toJson(const WeaponList& w);

// The cached list, fetched afresh with the password when the last fetch is 3 seconds old or
// more (or was reset). A failed fetch gives its error and leaves the cache as it was. The caller
// makes sure the game runs.
Result<WeaponList> weaponList(const std::string& password);

// Makes the next weaponList fetch afresh; the "weaponset" job action calls it after changing
// the weapons. A fetch that was under way when this was called does not count as fresh.
void resetWeaponCache();

// The clock of the cache; tests move it. An empty function restores the steady clock.
using WeaponClock = std::function<std::chrono::steady_clock::time_point()>;
void setWeaponClock(WeaponClock clock);

}  // namespace tvn
