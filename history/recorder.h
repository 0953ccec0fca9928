#pragma once
// The history store and its recorder: one file per UTC day ("YYYY-MM-DD.txt", history/minutes.h)
// in the history folder of the settings folder, a line appended each minute. Today's minutes stay
// in memory as they are appended; decoded past days are kept in a small cache (they never change).
// historyMu guards the store's memory; it is never held across a file operation.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "core/json.h"
#include "history/minutes.h"
#include "live/state.h"

namespace tvn {

// Days of history kept: a day file is deleted once its day ended more than this many days ago.
inline constexpr int64_t historyDays = 30;
// Past days kept decoded in memory at most (enough for the longest range).
inline constexpr size_t historyCachedDays = historyDays + 1;

// The history of one folder. Only the recorder writes it (one thread); any thread reads.
struct HistoryStore {
  std::mutex historyMu;           // guards every member below
  std::filesystem::path folder;   // set by openHistory
  int64_t today = -1;             // the day of todayMinutes; -1 before openHistory
  std::vector<MinuteRecord> todayMinutes;                // sorted by t, at most 1440
  std::map<int64_t, std::vector<MinuteRecord>> pastDays;  // decoded past days, at most historyCachedDays
  std::set<int64_t> unreadable;   // past days whose damaged file could not be moved aside
  bool appendFailing = false;     // the last append failed (logged once until one succeeds)
};

// The program's store.
HistoryStore& historyStore();

// <settings folder>/history.
std::filesystem::path historyFolder();

// Opens the store on folder at unix second now: makes the folder (owner-only, 0700), reads
// today's file into memory (a damaged one is moved aside, see readDayFile; one whose last write
// was cut short is rewritten without it, owner-only) and deletes the files of days older than
// historyDays (pruneHistory). Errors are logged in the activity log, never fatal.
void openHistory(HistoryStore& store, const std::filesystem::path& folder, int64_t now);

// Deletes from the store's folder the day files, and the damaged ones moved aside, of days that
// ended more than historyDays days before the day of now, and drops them from the cache.
void pruneHistory(HistoryStore& store, int64_t now);

// Appends the minute to its day file (created owner-only, 0600) and to today's minutes; a minute
// of a later day first moves today's minutes to the cache and prunes. A failure is logged once
// until an append succeeds again; the minute is kept in memory either way. Before openHistory
// nothing is written (an error).
Err recordMinute(HistoryStore& store, const MinuteRecord& m);

// Reads and decodes the day file of day in folder. A missing file is an empty day. A file that
// cannot be read or decoded (beyond a last line cut short) is renamed to
// "<file>.bad-YYYYMMDD-HHMMSS" (local time) and logged in the activity log; the day is then
// empty. torn is set when a last line was cut short.
std::vector<MinuteRecord> readDayFile(const std::filesystem::path& folder, int64_t day, bool* torn = nullptr);

// The recorded minutes with from <= t < to, sorted by t: today's from memory, past days from the
// cache or their files (then cached). Before openHistory, every day comes from its file in the
// store's folder (historyFolder() when none is set) and nothing is cached.
std::vector<MinuteRecord> historyMinutes(HistoryStore& store, int64_t from, int64_t to);

// The history route's answer (historyJson) for the range of that name at unix second now, from
// the store; a badInput "Invalid range" for any other name.
Result<Json> historyAnswer(HistoryStore& store, std::string_view rangeName, int64_t now);

// The record of the minute that holds unix second now, from a copy of the live state and the
// host state: players and map only when a poll updated the state within the last 90 s; ran is
// whether the game runs, hosted whether it also answers Remote Admin.
MinuteRecord sampleMinute(const GameState& state, HostState host, bool running, int64_t now);

// What the recorder needs from outside, so tests can drive it.
struct RecorderDeps {
  std::function<std::chrono::system_clock::time_point()> now;  // the wall clock
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<bool()> running;                               // joRunning
  std::filesystem::path folder;                                 // the history folder
  // The recorder's minute: 60 s, which records at each wall-clock minute; any other length
  // records the current minute that often (tests).
  std::chrono::milliseconds minute = std::chrono::seconds(60);
};

// How long the recorder sleeps at wall time now before its next record: to one second past
// the next minute when minute is 60 s, else minute.
std::chrono::milliseconds recorderDelay(std::chrono::system_clock::time_point now, std::chrono::milliseconds minute);

// One record: the live state's minute at deps.now() into the store.
void recorderPass(HistoryStore& store, const RecorderDeps& deps);

// The recorder's minute: 60 s, or TVN_HISTORY_MINUTE_MS milliseconds when that holds a whole
// number from 1 to 60000 at start. Read once.
std::chrono::milliseconds historyMinute();

// Opens the store on deps.folder, then sleeps and records, forever. Started once.
[[noreturn]] void runHistoryRecorder(HistoryStore& store, RecorderDeps deps);

}  // namespace tvn
