/*
 * Keeps the minute history in day files and in memory, with one writer and many readers.
 * runHistoryRecorder opens the store, then loops: it sleeps, samples the live state and calls
 * recordMinute, which appends to the day file before it updates the shared HistoryStore. Readers
 * come in through historyAnswer; historyMinutes gathers the days from memory or through
 * readDayFile, and historyJson makes the figures. The lock is released around file work, so what
 * was read from the store before it may have changed afterwards.
 */
#include "history/recorder.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "activity/log.h"
#include "config/config.h"
#include "platform/platform.h"

namespace tvn {

namespace {

namespace fs = std::filesystem;

// The day of a history file's name: a day file or a damaged one moved aside ("<day file>.bad-...").
std::optional<int64_t> dayOfEntry(std::string_view name) {
  // Cuts the name back to its 14 characters of "YYYY-MM-DD.txt", so both kinds of file age by the
  // same rule. The size test must come first, since substr throws when it starts past the end.
  if (name.size() > 14 && name.substr(14, 5) == ".bad-") name = name.substr(0, 14);
  return dayOfFileName(name);
}

int64_t unixSecondsOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The oldest day still kept at unix second now.
int64_t firstKeptDay(int64_t now) { return dayOf(now) - historyDays; }

// Keeps at most historyCachedDays past days in the cache, dropping the oldest. historyMu held.
void trimCache(HistoryStore& store) {
  while (store.pastDays.size() > historyCachedDays) store.pastDays.erase(store.pastDays.begin());
}

}  // namespace

HistoryStore& historyStore() {
  static HistoryStore store;
  return store;
}

fs::path historyFolder() { return appDataDir() / "history"; }

std::vector<MinuteRecord> readDayFile(const fs::path& folder, int64_t day, bool* torn) {
  const fs::path file = folder / dayFileName(day);
  Result<std::string> text = platform::readFile(file);
  Err problem = text.err;
  // A missing file is normal and returns before the steps that move a damaged one aside and log
  // it.
  if (problem && platform::isMissing(problem)) return {};
  if (!problem) {
    Result<DecodedDay> decoded = decodeDay(text.value, day);
    if (!decoded.err) {
      // Written only after a successful decode, so the caller must set its flag to false
      // beforehand, as openHistory does.
      if (torn) *torn = decoded.value.torn;
      return std::move(decoded.value.minutes);
    }
    problem = decoded.err;
  }
  fs::path aside = file;
  aside += badFileSuffix();
  // Moving the file away lets later appends for that day start a new file instead of adding lines
  // to one that cannot be decoded.
  if (Err e = platform::replaceFile(file, aside)) {
    if (!platform::isMissing(e))  // another reader moved it aside first
      logf("err", "History of {} could not be read ({}) nor moved aside ({})", dayName(day), problem.text, e.text);
    return {};
  }
  logf("err", "History of {} could not be read ({}); the file was kept as {}", dayName(day), problem.text,
       platform::pathText(aside.filename()));
  return {};
}

void openHistory(HistoryStore& store, const fs::path& folder, int64_t now) {
  const int64_t today = dayOf(now);
  if (Err e = platform::makeDirs(folder, 0700)) logf("err", "Could not make the history folder: {}", e.text);
  bool torn = false;
  std::vector<MinuteRecord> minutes = readDayFile(folder, today, &torn);
  if (torn) {
    // The next line must begin on a line of its own: the day is written again without the cut line.
    std::string text;
    for (const MinuteRecord& m : minutes) text += encodeMinute(m, today);
    if (Err e = platform::writeFileAtomic(folder / dayFileName(today), text, 0600, platform::ExistingMode::force))
      logf("err", "Could not repair the history of {}: {}", dayName(today), e.text);
  }
  {
    std::lock_guard lock(store.historyMu);
    store.folder = folder;
    store.today = today;
    store.todayMinutes = std::move(minutes);
    store.pastDays.clear();
    store.unreadable.clear();
  }
  // Must follow the block above: pruneHistory takes the folder from the store and takes historyMu
  // itself, so the lock has to be free.
  pruneHistory(store, now);
}

void pruneHistory(HistoryStore& store, int64_t now) {
  const int64_t first = firstKeptDay(now);
  fs::path folder;
  {
    std::lock_guard lock(store.historyMu);
    folder = store.folder;
    // lower_bound points at the first day not below first, so the day equal to first stays. With
    // today 100 and 30 days kept, days up to 69 go and 70 remains.
    store.pastDays.erase(store.pastDays.begin(), store.pastDays.lower_bound(first));
    store.unreadable.erase(store.unreadable.begin(), store.unreadable.lower_bound(first));
  }
  if (folder.empty()) return;
  Result<std::vector<platform::DirEntry>> entries = platform::listDir(folder);
  if (entries.err) return;
  for (const platform::DirEntry& e : entries.value) {
    if (e.isDir || e.isLink) continue;
    std::optional<int64_t> day = dayOfEntry(e.name);
    // A name that is no day file yields no day, so foreign files in the folder are left alone.
    if (!day || *day >= first) continue;
    std::error_code ec;
    // With ec given, a failed delete does not throw; the file is simply met again at the next
    // prune.
    fs::remove(folder / platform::pathFromText(e.name), ec);
  }
}

Err recordMinute(HistoryStore& store, const MinuteRecord& m) {
  const int64_t day = dayOf(m.t);
  fs::path folder;
  bool newDay = false;
  {
    std::lock_guard lock(store.historyMu);
    folder = store.folder;
    if (day > store.today) {
      if (store.today >= 0 && !store.todayMinutes.empty()) store.pastDays[store.today] = std::move(store.todayMinutes);
      // A moved-from vector has no promised content, so it is emptied explicitly before the new
      // day uses it.
      store.todayMinutes.clear();
      store.pastDays.erase(day);
      store.today = day;
      trimCache(store);
      newDay = true;
    }
  }
  // Runs after the lock is released, because pruneHistory locks historyMu and a std::mutex cannot
  // be locked twice by one thread.
  if (newDay) pruneHistory(store, m.t);
  if (folder.empty()) return error("the history was not opened");

  Err e = platform::appendFile(folder / dayFileName(day), encodeMinute(m, day), 0600);
  std::lock_guard lock(store.historyMu);
  if (day == store.today) {
    // putMinute replaces an existing record of the same minute. The file then holds two lines for
    // it, and decodeDay settles that the same way, by the later line.
    putMinute(store.todayMinutes, m);
  } else if (auto it = store.pastDays.find(day); it != store.pastDays.end()) {
    putMinute(it->second, m);  // the clock went back into a day already read
  }
  if (e) {
    if (!store.appendFailing) logf("err", "Could not record the server's history: {}", e.text);
    store.appendFailing = true;
  } else {
    store.appendFailing = false;
  }
  return e;
}

std::vector<MinuteRecord> historyMinutes(HistoryStore& store, int64_t from, int64_t to) {
  std::vector<MinuteRecord> out;
  if (to <= from) return out;
  // The cap of 31 * 1440 = 44640 records keeps a very wide range from reserving a huge block; the
  // vector can still grow past it.
  out.reserve(static_cast<size_t>(std::min<int64_t>((to - from) / 60 + 1, (historyDays + 1) * 1440)));
  auto take = [&](const std::vector<MinuteRecord>& minutes) {
    auto it = std::lower_bound(minutes.begin(), minutes.end(), from,
                               [](const MinuteRecord& r, int64_t t) { return r.t < t; });
    for (; it != minutes.end() && it->t < to; ++it) out.push_back(*it);
  };
  // to is exclusive, so a range that ends at midnight does not touch the day that begins there.
  const int64_t lastDay = dayOf(to - 1);
  for (int64_t day = dayOf(from); day <= lastDay; ++day) {
    fs::path folder;
    int64_t today = -1;
    {
      std::lock_guard lock(store.historyMu);
      today = store.today;
      folder = store.folder.empty() ? historyFolder() : store.folder;
      if (day == store.today) {
        take(store.todayMinutes);
        continue;
      }
      if (auto it = store.pastDays.find(day); it != store.pastDays.end()) {
        take(it->second);
        continue;
      }
      if (store.unreadable.count(day)) continue;
    }
    if (today >= 0 && day > today) continue;  // not recorded yet
    std::vector<MinuteRecord> minutes = readDayFile(folder, day);
    // Copies the wanted minutes out before the vector is moved into the cache below.
    take(minutes);
    if (today < 0) continue;  // no recorder: nothing is known to stay as it is
    std::lock_guard lock(store.historyMu);
    // Only days before today never change; a day older than what is kept is not cached.
    if (day < store.today && day >= firstKeptDay(store.today * secondsPerDay)) {
      // If another reader cached the day in the meantime, emplace keeps that entry.
      store.pastDays.emplace(day, std::move(minutes));
      trimCache(store);
    }
  }
  return out;
}

Result<Json> historyAnswer(HistoryStore& store, std::string_view rangeName, int64_t now) {
  std::optional<HistoryRange> range = historyRange(rangeName);
  if (!range) return badInput("Invalid range");
  const HistoryWindow w = historyWindow(*range, now);
  // historyJson works out the window again from the same range and now, so it matches the minutes
  // fetched here.
  return historyJson(*range, now, historyMinutes(store, w.from, w.to));
}

MinuteRecord sampleMinute(const GameState& state, HostState host, bool running, int64_t now) {
  MinuteRecord m;
  // Rounds down to the minute, also before 1970: 125 gives 120 and -5 gives -60.
  m.t = now - ((now % 60) + 60) % 60;
  m.up = running;
  m.hosted = running && host == HostState::hosted;
  // Allows 90 seconds both ways, so a state stamped slightly ahead of now still counts. At now
  // 1000, an Updated from 910 to 1090 is fresh.
  const bool fresh = state.Updated > 0 && now - state.Updated <= 90 && now - state.Updated >= -90;
  if (!fresh) return m;
  // An empty player list records 0, while a missing one leaves -1 for unknown. The cap is applied
  // before the cast, so the count fits int32_t.
  if (state.Players) m.players = static_cast<int32_t>(std::min<size_t>(state.Players->size(), 1000000));
  if (state.Missions) {
    for (const Mission& mission : *state.Missions) {
      if (mission.Current) {
        m.map = mission.Name;
        break;
      }
    }
  }
  return m;
}

std::chrono::milliseconds recorderDelay(std::chrono::system_clock::time_point now, std::chrono::milliseconds minute) {
  using namespace std::chrono;
  if (minute != seconds(60)) return minute;
  const int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const int64_t intoMinute = ((ms % 60000) + 60000) % 60000;
  // At 20 seconds into a minute this is 60000 - 20000 + 1000 = 41000 ms. Waking one second late
  // leaves room for a slightly early wake-up, which would otherwise record the old minute again.
  return milliseconds(60000 - intoMinute + 1000);
}

void recorderPass(HistoryStore& store, const RecorderDeps& deps) {
  const int64_t now = unixSecondsOf(deps.now());
  const bool running = deps.running();
  // The returned error is dropped here; recordMinute logs failed appends itself, and the loop goes
  // on.
  recordMinute(store, sampleMinute(liveStateCopy(), hostStateCopy(), running, now));
}

std::chrono::milliseconds historyMinute() {
  static const std::chrono::milliseconds minute = [] {
    const char* v = std::getenv("TVN_HISTORY_MINUTE_MS");
    int64_t ms = 0;
    if (v && *v) {
      auto [end, ec] = std::from_chars(v, v + std::strlen(v), ms);
      // The whole value must be a number in range: "500ms" stops before the end and falls back to
      // 60000, as 0 does.
      if (ec == std::errc() && *end == '\0' && ms >= 1 && ms <= 60000) return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(60000);
  }();
  return minute;
}

void runHistoryRecorder(HistoryStore& store, RecorderDeps deps) {
  openHistory(store, deps.folder, unixSecondsOf(deps.now()));
  for (;;) {
    // The delay is taken from the clock anew each time, so the time a pass takes does not add up
    // to a drift.
    deps.sleep(recorderDelay(deps.now(), deps.minute));
    recorderPass(store, deps);
  }
}

}  // namespace tvn
