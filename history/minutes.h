#pragma once
// The server's history as minutes: one record per wall-clock minute (UTC), the text of a day
// file, and the figures the history route answers. Plain functions on plain records; no file or
// clock is touched here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "core/json.h"

namespace tvn {

// What was seen of the server in one minute.
struct MinuteRecord {
  int64_t t = 0;         // unix seconds, start of the minute (a multiple of 60)
  int32_t players = -1;  // players online; -1 when no recent poll told
  bool up = false;       // the game ran
  bool hosted = false;   // the game ran and answered Remote Admin
  std::string map;       // the map running; empty when none known
  bool operator==(const MinuteRecord&) const = default;
};

inline constexpr int64_t secondsPerDay = 86400;

// The UTC day (days since 1970-01-01) that holds unix second t; rounds down for times before 1970.
int64_t dayOf(int64_t t);
// "YYYY-MM-DD" of the UTC day.
std::string dayName(int64_t day);
// The day that a day file's name ("YYYY-MM-DD.txt") stands for; nothing for any other name.
std::optional<int64_t> dayOfFileName(std::string_view name);
// The day file's name of the day: "YYYY-MM-DD.txt".
std::string dayFileName(int64_t day);

// One line of a day file, line end included: "<minute of the day> <players or -> <flags> <map>\n"
// with flags 1 (ran) + 2 (hosted), and '\', line feed and carriage return in the map escaped as
// "\\", "\n" and "\r". The record's t must lie in day.
std::string encodeMinute(const MinuteRecord& m, int64_t day);

// A decoded day file.
struct DecodedDay {
  std::vector<MinuteRecord> minutes;  // sorted by t; for a minute written twice, the later line
  bool torn = false;                  // the text ended inside a line, which was left out
};
// Decodes the text of the day file of day. A last line without its line end is a write cut short
// and is left out (torn); any other line that does not decode is an error naming its line number.
Result<DecodedDay> decodeDay(std::string_view text, int64_t day);

// Puts m into minutes (sorted by t): replaces a record of the same minute, else inserts in order.
void putMinute(std::vector<MinuteRecord>& minutes, MinuteRecord m);

// The ranges the history route offers.
struct HistoryRange {
  std::string_view name;  // "24h", "7d", "30d"
  int64_t step = 60;      // seconds per point
  int64_t span = 0;       // seconds from the first point's start to the last point's end
};
// The range of that name; nothing for any other name.
std::optional<HistoryRange> historyRange(std::string_view name);

// Where the points of a range lie at unix second now: to is now rounded up to the step, from is
// span seconds earlier.
struct HistoryWindow {
  int64_t from = 0;
  int64_t to = 0;
};
HistoryWindow historyWindow(const HistoryRange& range, int64_t now);

// The history route's answer for the range at now, from the minutes (sorted by t; those outside
// the window are ignored): {range, step, from, to, points: [{t, players, peak, up, hosted, map}],
// changes: [{t, map}], maps: [{map, minutes, avg_players}]}. A point's players is the average over
// its minutes with a player count (whole for minutes, 1 decimal for hours) and peak their most,
// both null when none has one; up and hosted are the share of the step's minutes (2 decimals);
// map the map of most of its minutes (ties: the one seen last). A change is the first minute of
// a known map that differs from the known map before it in the window. maps counts the hosted
// minutes of each known map, most first (ties by name), with the average players of those that
// have a count (1 decimal; 0 when none has).
Json historyJson(const HistoryRange& range, int64_t now, const std::vector<MinuteRecord>& minutes);

}  // namespace tvn
