/*
 * Turns minute records into the text of a day file and back, and boils a window of them down to
 * the figures of the history route. encodeMinute and decodeLine are the two ends of one line
 * format and must change together. decodeDay passes each decoded line through putMinute, which
 * yields the sorted vector without duplicates that historyJson needs for its single forward pass.
 * The two date functions tie day numbers to the names of the files.
 */
#include "history/minutes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <fmt/format.h>

namespace tvn {

namespace {

struct Civil {
  int64_t year;
  unsigned month, day;
};

// The proleptic Gregorian date of a day count since 1970-01-01, and back.
Civil civilFromDays(int64_t z) {
  // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year. Day
  // 0 becomes 719468, which gives era 4, doe 135080, yoe 369, doy 306 and mp 10: 1 January 1970.
  z += 719468;
  // Division truncates toward zero, so a negative z is lowered first to round down: -1 gives era
  // -1 and doe 146096, never a negative doe.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year; the return adds that 1.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The inverse of civilFromDays, with the same year that starts in March: 1970-01-01 becomes year
// 1969, yoe 369, doy 306 and doe 135080, which ends at 0. It does not check that d exists in the
// month.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

template <typename T>
bool readNumber(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be used up, so "12x" fails. A minus sign does parse for signed types,
  // which is why decodeLine tests for negative values itself.
  return ec == std::errc() && end == text.data() + text.size();
}

// One line (without its line end) of the day file of day.
bool decodeLine(std::string_view line, int64_t day, MinuteRecord& m) {
  // "<minute> <players or -> <flags> <map>": three fields, then the map to the end.
  size_t a = line.find(' ');
  if (a == std::string_view::npos) return false;
  size_t b = line.find(' ', a + 1);
  if (b == std::string_view::npos) return false;
  // The third space is required even when the map is empty, and encodeMinute writes it then too.
  // Later spaces belong to the map.
  size_t c = line.find(' ', b + 1);
  if (c == std::string_view::npos) return false;
  int minute = 0, flags = 0;
  if (!readNumber(line.substr(0, a), minute) || minute < 0 || minute >= 1440) return false;
  const std::string_view players = line.substr(a + 1, b - a - 1);
  // Only "-" stands for an unknown count; a written "-1" parses but is refused by the range test.
  if (players == "-") {
    m.players = -1;
  } else if (!readNumber(players, m.players) || m.players < 0) {
    return false;
  }
  if (!readNumber(line.substr(b + 1, c - b - 1), flags) || flags < 0 || flags > 3) return false;
  m.t = day * secondsPerDay + int64_t{minute} * 60;
  m.up = (flags & 1) != 0;
  m.hosted = (flags & 2) != 0;
  m.map.clear();
  const std::string_view map = line.substr(c + 1);
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] != '\\') {
      m.map += map[i];
      continue;
    }
    // Steps onto the escaped character; a backslash at the very end has none and makes the line
    // invalid, as does an unknown escape.
    if (++i == map.size()) return false;
    switch (map[i]) {
      case '\\': m.map += '\\'; break;
      case 'n': m.map += '\n'; break;
      case 'r': m.map += '\r'; break;
      default: return false;
    }
  }
  return true;
}

double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

// A whole value as an integer, else the number as it is (the page reads both).
Json number(double v) {
  // Below 1e15 a double holds whole numbers exactly and the cast cannot overflow.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

// The running tally of one point's minutes.
struct Tally {
  int64_t counted = 0;  // minutes with a player count
  int64_t sum = 0;
  int32_t peak = 0;
  int64_t up = 0, hosted = 0;
  // The keys are views into the caller's records, so those must outlive the tally. The pair's
  // order matters: comparing pairs looks at the minutes first and at the last time seen only on a
  // tie.
  std::map<std::string_view, std::pair<int64_t, int64_t>> maps;  // map -> minutes, last seen
};

}  // namespace

// Without the shift, second -1 would land in day 0; with it, (-1 - 86399) / 86400 gives day -1.
int64_t dayOf(int64_t t) { return (t >= 0 ? t : t - (secondsPerDay - 1)) / secondsPerDay; }

std::string dayName(int64_t day) {
  const Civil c = civilFromDays(day);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::optional<int64_t> dayOfFileName(std::string_view name) {
  // YYYY-MM-DD.txt
  if (name.size() != 14 || name[4] != '-' || name[7] != '-' || name.substr(10) != ".txt") return std::nullopt;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  if (!readNumber(name.substr(0, 4), y) || !readNumber(name.substr(5, 2), m) || !readNumber(name.substr(8, 2), d))
    return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  // A day past the end of its month runs on into the next one: 2023-02-31 becomes the day number
  // of 2023-03-03, whose name no longer matches.
  const int64_t day = daysFromCivil(y, m, d);
  if (dayName(day) != name.substr(0, 10)) return std::nullopt;  // 31 February and the like
  return day;
}

std::string dayFileName(int64_t day) { return dayName(day) + ".txt"; }

std::string encodeMinute(const MinuteRecord& m, int64_t day) {
  const int64_t minute = (m.t - day * secondsPerDay) / 60;
  std::string line = fmt::format("{} ", minute);
  line += m.players < 0 ? std::string("-") : std::to_string(m.players);
  line += fmt::format(" {} ", (m.up ? 1 : 0) + (m.hosted ? 2 : 0));
  // Line ends inside a map name must be escaped, because decodeDay splits the text at '\n' before
  // it looks at any field.
  for (char ch : m.map) {
    switch (ch) {
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += ch;
    }
  }
  line += '\n';
  return line;
}

Result<DecodedDay> decodeDay(std::string_view text, int64_t day) {
  Result<DecodedDay> out;
  size_t pos = 0;
  int lineNo = 0;
  // A text that ends with '\n' leaves pos at its size and the loop ends without torn; an empty
  // text is an empty day.
  while (pos < text.size()) {
    ++lineNo;
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      out.value.torn = true;  // the last write was cut short
      break;
    }
    MinuteRecord m;
    if (!decodeLine(text.substr(pos, end - pos), day, m)) {
      out.err = error(fmt::format("line {} is not a minute record", lineNo));
      // Drops the minutes decoded so far, so a caller never gets part of a day along with an
      // error.
      out.value = {};
      return out;
    }
    putMinute(out.value.minutes, std::move(m));
    pos = end + 1;
  }
  return out;
}

void putMinute(std::vector<MinuteRecord>& minutes, MinuteRecord m) {
  // The usual case of a newer minute needs no search. An equal t must not pass here, or the same
  // minute would be stored twice.
  if (minutes.empty() || minutes.back().t < m.t) {
    minutes.push_back(std::move(m));
    return;
  }
  auto it = std::lower_bound(minutes.begin(), minutes.end(), m.t,
                             [](const MinuteRecord& r, int64_t t) { return r.t < t; });
  if (it != minutes.end() && it->t == m.t) {
    *it = std::move(m);
  } else {
    minutes.insert(it, std::move(m));
  }
}

std::optional<HistoryRange> historyRange(std::string_view name) {
  if (name == "24h") return HistoryRange{"24h", 60, secondsPerDay};
  if (name == "7d") return HistoryRange{"7d", 3600, 7 * secondsPerDay};
  if (name == "30d") return HistoryRange{"30d", 3600, 30 * secondsPerDay};
  return std::nullopt;
}

HistoryWindow historyWindow(const HistoryRange& range, int64_t now) {
  // The second addition and modulo keep the remainder positive for a negative now. With step 3600,
  // now 7265 has remainder 65, so to is first 7200 and then raised to 10800; a now on a step
  // boundary stays as it is.
  int64_t to = now - ((now % range.step) + range.step) % range.step;
  if (to < now) to += range.step;
  return {to - range.span, to};
}

Json historyJson(const HistoryRange& range, int64_t now, const std::vector<MinuteRecord>& minutes) {
  const HistoryWindow w = historyWindow(range, now);
  const bool hourly = range.step > 60;
  const double perStep = static_cast<double>(range.step / 60);

  auto first = std::lower_bound(minutes.begin(), minutes.end(), w.from,
                                [](const MinuteRecord& r, int64_t t) { return r.t < t; });
  Json points = Json::array();
  Json changes = Json::array();
  std::map<std::string_view, std::pair<int64_t, int64_t>> mapTotals;  // map -> hosted minutes, players summed
  std::map<std::string_view, int64_t> mapCounted;                     // map -> of those, minutes with a count
  // Kept across points, so a change between two steps is noticed too. Minutes without a map leave
  // it alone: A, unknown, A is no change.
  std::string_view lastMap;
  auto it = first;
  for (int64_t t = w.from; t < w.to; t += range.step) {
    Tally tally;
    // it is not reset between points; each record in the window is counted in one step, and the
    // vector is walked once.
    for (; it != minutes.end() && it->t < t + range.step; ++it) {
      const MinuteRecord& m = *it;
      if (m.players >= 0) {
        ++tally.counted;
        tally.sum += m.players;
        tally.peak = std::max(tally.peak, m.players);
      }
      tally.up += m.up ? 1 : 0;
      tally.hosted += m.hosted ? 1 : 0;
      // Comes after the sums above, so a minute with no known map still counts for players, up and
      // hosted.
      if (m.map.empty()) continue;
      auto& seen = tally.maps[m.map];
      ++seen.first;
      seen.second = m.t;
      if (!lastMap.empty() && lastMap != m.map) changes.push_back(Json{{"t", m.t}, {"map", m.map}});
      lastMap = m.map;
      if (m.hosted) {
        auto& total = mapTotals[m.map];
        ++total.first;
        if (m.players >= 0) {
          total.second += m.players;
          ++mapCounted[m.map];
        }
      }
    }
    Json point = Json::object();
    point["t"] = t;
    if (tally.counted > 0) {
      const double avg = static_cast<double>(tally.sum) / static_cast<double>(tally.counted);
      point["players"] = number(hourly ? roundTo(avg, 10) : std::round(avg));
      point["peak"] = tally.peak;
    } else {
      point["players"] = nullptr;
      point["peak"] = nullptr;
    }
    // Divides by the full length of the step, not by the records found: 45 minutes up in an hour
    // give 0.75 even if the other 15 were never recorded.
    point["up"] = number(roundTo(static_cast<double>(tally.up) / perStep, 100));
    point["hosted"] = number(roundTo(static_cast<double>(tally.hosted) / perStep, 100));
    std::string_view best;
    std::pair<int64_t, int64_t> bestSeen{0, 0};
    for (const auto& [name, seen] : tally.maps) {
      // With 30 minutes each, the map with the later last minute wins. Every entry has at least
      // one minute, so the first always beats the zero pair.
      if (seen > bestSeen) {
        best = name;
        bestSeen = seen;
      }
    }
    point["map"] = std::string(best);
    points.push_back(std::move(point));
  }

  std::vector<std::pair<std::string_view, std::pair<int64_t, int64_t>>> ranked(mapTotals.begin(), mapTotals.end());
  // mapTotals hands over its entries in name order, and only a stable sort keeps that order among
  // maps with equal minutes.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  Json maps = Json::array();
  for (const auto& [name, total] : ranked) {
    // A map whose hosted minutes all lack a count has no entry; the lookup then yields 0, and the
    // next line avoids dividing by it.
    const int64_t counted = mapCounted[name];
    const double avg = counted > 0 ? static_cast<double>(total.second) / static_cast<double>(counted) : 0.0;
    maps.push_back(Json{{"map", std::string(name)}, {"minutes", total.first}, {"avg_players", number(roundTo(avg, 10))}});
  }

  Json out = Json::object();
  out["range"] = std::string(range.name);
  out["step"] = range.step;
  out["from"] = w.from;
  out["to"] = w.to;
  out["points"] = std::move(points);
  out["changes"] = std::move(changes);
  out["maps"] = std::move(maps);
  return out;
}

}  // namespace tvn
