/*
 * Keeps a record of the player names sighted on the server and answers paged queries over it. A
 * detached thread loads the file once, then repeats a cycle of sleep, look at the live list and
 * possible save. Each look updates records in a map keyed by lower-cased name, and a change
 * counter compared with its last saved value tells whether a write is needed. Queries copy the map
 * into rows under the lock and then filter, join, sort and cut them without it. Loading must come
 * before the first look, since it clears the store.
 */
#include "history/seen.h"

#include <algorithm>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "activity/log.h"
#include "bot/state.h"
#include "config/config.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tvn {

std::mutex seenMu;
SeenStore seenStore;

namespace {

// All five fields are required. The chain stops at the first one that fails, so p may be partly
// filled on false and must then be discarded.
bool readSeen(const Json& j, SeenPlayer& p) {
  if (!j.is_object()) return false;
  return readText(j, "name", p.Name) && readInt(j, "first_seen", p.FirstSeen) && readInt(j, "last_seen", p.LastSeen) &&
         readInt(j, "visits", p.Visits) && readInt(j, "seconds", p.Seconds);
}

// The addends passed here are a gap clamped at zero or above and the constant 1, so a sum can
// overflow only upwards and the maximum is the right end to stick to.
int64_t addClamped(int64_t a, int64_t b) {
  int64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<int64_t>::max() : r;
}

}  // namespace

bool seenDirty(const SeenStore& store) { return store.changes != store.savedChanges; }

std::filesystem::path seenPath() { return platform::settingsDir() / "players.json"; }

std::vector<std::string> onlineNames(const GameState& state, HostState host, int64_t now) {
  std::vector<std::string> out;
  if (host == HostState::off || !state.Players || state.Updated == 0) return out;
  const int64_t age = now - state.Updated;
  // An age of exactly 90 seconds still counts and 91 does not. A negative age, from an update
  // stamped later than now, passes as fresh.
  if (age > std::chrono::duration_cast<std::chrono::seconds>(seenStaleAfter).count()) return out;
  out.reserve(state.Players->size());
  for (const Player& p : *state.Players) out.push_back(p.Name);
  return out;
}

void lookSeen(SeenStore& store, const std::vector<std::string>& names, int64_t now) {
  const int64_t cap = std::chrono::duration_cast<std::chrono::seconds>(seenGapCap).count();
  // Looks at 1000 and 1005 give a gap of 5, a look an hour later gives 180, and a clock set back
  // gives 0. The first look after a load has no predecessor and adds no time.
  const int64_t gap = store.lookedAt == 0 ? 0 : std::clamp<int64_t>(now - store.lookedAt, 0, cap);
  // Built beside store.online rather than in it, because the loop still needs the previous look's
  // keys to tell a visit from a continued stay.
  std::set<std::string> online;
  for (const std::string& name : names) {
    std::string key = toLower(name);
    if (!online.insert(key).second) continue;  // two players of one name: one sighting
    auto it = store.byName.find(key);
    if (it == store.byName.end()) {
      // Makes room before the insert: a full store of 10000 drops 10000 - 10000 + 1 = 1 record.
      // Inserted first, the new record with LastSeen still 0 would itself be the least recently
      // seen.
      if (store.byName.size() >= seenKept) dropLeastSeen(store.byName, store.byName.size() - seenKept + 1);
      it = store.byName.emplace(key, SeenPlayer{}).first;
      it->second.FirstSeen = now;
    }
    SeenPlayer& p = it->second;
    p.Name = name;
    p.LastSeen = now;
    // A name listed at 100, 105 and 110 ends with one visit and 10 seconds: the first look counts
    // the visit, the next two add 5 each. Loading clears online, so a player who stays through a
    // restart starts another visit.
    if (store.online.count(key)) p.Seconds = addClamped(p.Seconds, gap);
    else p.Visits = addClamped(p.Visits, 1);
  }
  // A look that lists nobody alters no record, so it must not cause a save. The online set and the
  // time below still move on, which makes a returning name a new visit.
  if (!online.empty()) ++store.changes;
  store.online = std::move(online);
  store.lookedAt = now;
}

std::string encodeSeen(const std::map<std::string, SeenPlayer>& byName) {
  std::string out = "[";
  bool first = true;
  for (const auto& [key, p] : byName) {
    out += first ? "\n" : ",\n";
    first = false;
    // The map key is not written, because decodeSeen derives it again from the name.
    out += dumpJson(Json{{"name", p.Name},
                         {"first_seen", p.FirstSeen},
                         {"last_seen", p.LastSeen},
                         {"visits", p.Visits},
                         {"seconds", p.Seconds}});
  }
  // An empty map gives "[]" and a newline; otherwise the closing bracket stands on its own line.
  out += first ? "]\n" : "\n]\n";
  return out;
}

Result<std::map<std::string, SeenPlayer>> decodeSeen(std::string_view text) {
  Result<std::map<std::string, SeenPlayer>> out;
  auto parsed = parseFirstJson(text);
  if (parsed.err || !parsed.value.is_array()) {
    out.err = error("the players file is not a JSON list");
    return out;
  }
  for (const Json& item : parsed.value) {
    if (item.is_null()) continue;
    SeenPlayer p;
    if (!readSeen(item, p)) {
      // One bad entry rejects the whole text. Skipping it would let the next save drop that record
      // for good, whereas an error makes loadSeen set the file aside.
      out.err = error("the players file holds an entry that is not a player record");
      return out;
    }
    // std::move is only a cast here; the record is moved inside the assignment, after the key has
    // been made from its name.
    out.value[toLower(p.Name)] = std::move(p);
  }
  return out;
}

// Takes no lock itself: a caller with a shared store must hold its mutex, as seenLoop does.
void loadSeen(SeenStore& store, const std::filesystem::path& file) {
  store.byName.clear();
  store.online.clear();
  store.lookedAt = 0;
  store.frozen = false;
  // The counter keeps its value and the saved mark catches up with it, so a store just loaded is
  // not dirty.
  store.savedChanges = store.changes;
  std::error_code ec;
  // When exists reports an error, it is unknown whether the file is there. That case goes on to
  // the read instead of passing for a first start, which could end in overwriting the file.
  if (!std::filesystem::exists(file, ec) && !ec) return;  // a first start: nobody seen yet
  auto text = platform::readFile(file);
  Err problem = text.err;
  if (!problem) {
    auto decoded = decodeSeen(text.value);
    if (!decoded.err) {
      store.byName = std::move(decoded.value);
      if (store.byName.size() > seenKept) dropLeastSeen(store.byName, store.byName.size() - seenKept);
      return;
    }
    problem = decoded.err;
  }
  auto aside = file;
  aside += badFileSuffix();
  if (Err e = platform::replaceFile(file, aside)) {
    // Set only when the move failed, since the unread file then still lies at the path a save
    // would replace. After a successful move the store starts empty and may be saved normally.
    store.frozen = true;
    logf("err", "The players seen could not be read ({}) nor moved aside ({}); they will not be saved this run",
         problem.text, e.text);
    return;
  }
  logf("err", "The players seen could not be read ({}); the file was kept as {}", problem.text,
       platform::pathText(aside.filename()));
}

Err saveSeen(SeenStore& store, std::mutex& mu, const std::filesystem::path& file, BotClock::time_point now, bool due) {
  std::map<std::string, SeenPlayer> copy;
  uint64_t version = 0;
  {
    std::lock_guard lock(mu);
    if (store.frozen) return error("the players file is kept as it was found");
    // Both cases return success without writing. The saving flag also keeps two saves from sharing
    // one temporary file.
    if (!seenDirty(store) || store.saving) return {};
    // An epoch savedAt means no save yet and lets the first one through at once; seenLoop sets it
    // to the start time to prevent that.
    if (due && store.savedAt != BotClock::time_point{} && now - store.savedAt < seenSaveGap) return {};
    store.saving = true;
    copy = store.byName;
    // Taken in the same lock hold as the copy, so the two belong together. If the copy is version
    // 7 and a look makes it 8 during the write, savedChanges becomes 7 and the store stays dirty.
    version = store.changes;
  }
  const std::string bytes = encodeSeen(copy);
  auto tmp = file;
  tmp += ".tmp";
  Err e = platform::makeDirs(file.parent_path(), 0755);
  // Owner-only, even when a ".tmp" left by an earlier run was readable by others.
  if (!e) e = platform::writeFile(tmp, bytes, 0600, platform::ExistingMode::force);
  // Each step runs only if the one before succeeded, so a failed write leaves the previous file in
  // place.
  if (!e) e = platform::replaceFile(tmp, file);
  bool report = false;
  {
    std::lock_guard lock(mu);
    store.saving = false;
    if (e) {
      report = !store.failing;
      // A failure leaves savedAt alone, so the next cycle tries again without waiting out another
      // full gap.
      store.failing = true;
    } else {
      store.failing = false;
      store.savedChanges = version;
      store.savedAt = now;
    }
  }
  if (report) logf("err", "Could not save the players seen: {}", e.text);
  return e;
}

void seenCycle(SeenStore& store, std::mutex& mu, const SeenDeps& d) {
  // The live state is read before mu is taken, so the lock covers only the update of the store.
  const std::vector<std::string> names = onlineNames(d.live(), d.host(), unixSeconds(d.wallNow()));
  {
    std::lock_guard lock(mu);
    lookSeen(store, names, unixSeconds(d.wallNow()));
  }
  (void)saveSeen(store, mu, d.file, d.now(), true);
}

void seenLoop(const SeenDeps& d) {
  {
    // Held through the load, so a page request or a flush waits rather than seeing a half-loaded
    // store.
    std::lock_guard lock(seenMu);
    loadSeen(seenStore, d.file);
    // The first save comes a gap after the start, not at the first look.
    seenStore.savedAt = d.now();
  }
  for (;;) {
    d.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(seenLookEvery));
    seenCycle(seenStore, seenMu, d);
  }
}

void startSeen() {
  SeenDeps d{
      [] { return WallClock::now(); },
      [] { return BotClock::now(); },
      [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); },
      liveStateCopy,
      hostStateCopy,
      seenPath(),
  };
  // The thread captures its own copy of d, because startSeen returns while the loop goes on.
  std::thread([d] { seenLoop(d); }).detach();
}

// Passing false for due skips the one-minute gap, so changes newer than the last periodic save are
// written too.
Err flushSeen() { return saveSeen(seenStore, seenMu, seenPath(), BotClock::now(), false); }

// ---- the list ------------------------------------------------------------------------------

std::optional<SeenSort> seenSortNamed(std::string_view word) {
  static const std::pair<std::string_view, SeenSort> words[] = {
      {"last_seen", SeenSort::lastSeen}, {"first_seen", SeenSort::firstSeen}, {"name", SeenSort::name},
      {"visits", SeenSort::visits},      {"time", SeenSort::time},            {"kills", SeenSort::kills},
      {"deaths", SeenSort::deaths},
  };
  for (const auto& [w, sort] : words)
    if (w == word) return sort;
  return std::nullopt;
}

std::vector<SeenRow> seenRows(const SeenStore& store) {
  std::vector<SeenRow> out;
  out.reserve(store.byName.size());
  for (const auto& [key, p] : store.byName) out.push_back(SeenRow{key, p});
  return out;
}

void joinCounts(const std::vector<SeenRow*>& rows, const StatsStore& stats) {
  const bool inKeyOrder =
      std::is_sorted(rows.begin(), rows.end(), [](const SeenRow* a, const SeenRow* b) { return a->key < b->key; });
  // The merge needs ascending keys. A page sorted by date usually lacks them, and for fewer than
  // 64 rows single look-ups are used in either case.
  if (!inKeyOrder || rows.size() < 64) {
    for (SeenRow* r : rows) {
      auto it = stats.byName.find(r->key);
      r->kills = it == stats.byName.end() ? 0 : it->second.Kills;
      r->deaths = it == stats.byName.end() ? 0 : it->second.Deaths;
    }
    return;
  }
  // Both in key order: one walk through each, no look-ups.
  auto it = stats.byName.begin();
  for (SeenRow* r : rows) {
    while (it != stats.byName.end() && it->first < r->key) ++it;
    // The iterator rests on the first statistics key not below the row's key, so names without a
    // row are passed over and a row without statistics gets zeros.
    const bool found = it != stats.byName.end() && it->first == r->key;
    r->kills = found ? it->second.Kills : 0;
    r->deaths = found ? it->second.Deaths : 0;
  }
}

SeenPage pageSeen(std::vector<SeenRow> rows, const SeenQuery& query,
                  const std::function<void(const std::vector<SeenRow*>&)>& counts, const std::vector<Player>& players) {
  const std::string q = toLower(trimSpace(query.q));
  // Pointers into rows, so sorting swaps pointers instead of whole records. They stay valid
  // because rows is not resized afterwards.
  std::vector<SeenRow*> match;
  match.reserve(rows.size());
  for (SeenRow& r : rows)
    if (q.empty() || r.key.find(q) != std::string::npos) match.push_back(&r);

  SeenPage page;
  page.total = match.size();
  const bool needsCounts = query.sort == SeenSort::kills || query.sort == SeenSort::deaths;
  // Must precede the sort, which compares the kills or deaths filled in here.
  if (needsCounts && counts) counts(match);

  auto value = [&](const SeenRow* r) -> int64_t {
    switch (query.sort) {
      case SeenSort::lastSeen: return r->p.LastSeen;
      case SeenSort::firstSeen: return r->p.FirstSeen;
      case SeenSort::visits: return r->p.Visits;
      case SeenSort::time: return r->p.Seconds;
      case SeenSort::kills: return r->kills;
      case SeenSort::deaths: return r->deaths;
      case SeenSort::name: break;
    }
    return 0;
  };
  auto before = [&](const SeenRow* a, const SeenRow* b) {
    if (query.sort != SeenSort::name) {
      const int64_t va = value(a), vb = value(b);
      if (va != vb) return va > vb;
    }
    // Keys are unique, so this tie-break gives a total order and equal values cannot change places
    // between one page and the next.
    return a->key < b->key;
  };
  const size_t first = std::min(query.offset, match.size());
  // With 120 matches, offset 100 and limit 50 this gives 100 + min(50, 20) = 120. An offset of 500
  // is cut to 120 and yields an empty page. Subtracting first keeps a huge limit from overflowing.
  const size_t end = first + std::min(query.limit, match.size() - first);
  // The matches are in key order already: a name sort needs no sorting at all.
  if (query.sort != SeenSort::name)
    std::partial_sort(match.begin(), match.begin() + static_cast<std::ptrdiff_t>(end), match.end(), before);

  std::vector<SeenRow*> shown(match.begin() + static_cast<std::ptrdiff_t>(first),
                              match.begin() + static_cast<std::ptrdiff_t>(end));
  if (!needsCounts && counts) counts(shown);
  // emplace leaves an existing key alone, which is what keeps the first slot.
  std::map<std::string, int64_t> listed;  // key -> slot of the first listed player of that name
  for (const Player& p : players) listed.emplace(toLower(p.Name), p.Index);
  page.rows.reserve(shown.size());
  for (SeenRow* r : shown) {
    if (auto it = listed.find(r->key); it != listed.end()) r->index = it->second;
    page.rows.push_back(std::move(*r));
  }
  return page;
}

SeenPage seenPageNow(const SeenQuery& query) {
  std::vector<SeenRow> rows;
  {
    // Released before counts takes botMu, so the two locks are not held together here.
    std::lock_guard lock(seenMu);
    rows = seenRows(seenStore);
  }
  const GameState live = liveStateCopy();
  auto counts = [](const std::vector<SeenRow*>& some) {
    std::lock_guard lock(botMu);
    joinCounts(some, botState.stats);
  };
  return pageSeen(std::move(rows), query, counts, live.Players ? *live.Players : std::vector<Player>{});
}

// present and index come from the same optional, so index is null exactly when present is false.
Json toJson(const SeenRow& row) {
  return Json{{"name", row.p.Name},
              {"first_seen", row.p.FirstSeen},
              {"last_seen", row.p.LastSeen},
              {"visits", row.p.Visits},
              {"seconds", row.p.Seconds},
              {"kills", row.kills},
              {"deaths", row.deaths},
              {"present", row.index.has_value()},
              {"index", row.index ? Json(*row.index) : Json(nullptr)}};
}

}  // namespace tvn
