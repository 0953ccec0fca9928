// The history's minute records: the day file's lines and the figures of the history route.
#include <gtest/gtest.h>

#include "history/minutes.h"

namespace tvn {
namespace {

// Checks minute records from both ends: as lines of a day file, and as the points, map changes and
// map totals computed from them. A line holds the minute of the day, the player count or a dash, a
// number for the two flags, and the escaped map name. The figures tests skip the file and hand
// records straight to historyJson. Times are built from one fixed midnight, so offsets such as t0
// - 60 cross a day boundary on purpose.
constexpr int64_t day0 = 20438;             // 2025-12-16
constexpr int64_t t0 = day0 * secondsPerDay;  // its midnight, UTC

// Builds a record of a running game; cases where the game was not running, or where the count is
// unknown without a map, spell out MinuteRecord themselves.
MinuteRecord minute(int64_t t, int32_t players, std::string map, bool hosted = true) {
  return MinuteRecord{t, players, true, hosted, std::move(map)};
}

TEST(HistoryDays, NamesOfDaysAndFiles) {
  EXPECT_EQ(dayName(0), "1970-01-01");
  EXPECT_EQ(dayName(day0), "2025-12-16");
  EXPECT_EQ(dayOf(t0 - 1), day0 - 1);
  // Days round down, not towards zero: one second before 1970 belongs to day -1.
  EXPECT_EQ(dayOf(-1), -1);
  EXPECT_EQ(dayFileName(day0), "2025-12-16.txt");
  EXPECT_EQ(dayOfFileName("2025-12-16.txt"), day0);
  // 1709164800 is midnight of a real leap day; the same date in 2023 is refused below.
  EXPECT_EQ(dayOfFileName("2024-02-29.txt"), dayOf(1709164800));
  // Several of these have exactly the length of a proper name, such as 2025-1-170.txt, so a length
  // check alone would let them through.
  for (const char* other : {"2023-02-29.txt", "2025-13-01.txt", "2025-12-16.txt.bad-20251216-101010", "2025-12-16",
                            "2025-1-170.txt", "../2025-12-1.txt", "x025-12-17.txt"})
    EXPECT_EQ(dayOfFileName(other), std::nullopt) << other;
}

TEST(HistoryDays, LinesRoundTripAndDamageIsTold) {
  // Covers the extremes: an unknown count, the first and last minute of a day (0 and 1439), and a
  // map name whose backslash, newline and carriage return must be escaped to stay on one line.
  const std::vector<MinuteRecord> minutes = {
      MinuteRecord{t0, -1, false, false, ""},
      MinuteRecord{t0 + 60, 0, true, false, ""},
      MinuteRecord{t0 + 1439 * 60, 64, true, true, "Road to Hue \\ back\nslash\r"},
  };
  std::string text;
  for (const MinuteRecord& m : minutes) text += encodeMinute(m, day0);
  // The flags number is 0 for neither, 1 for running and 3 for running and hosted. An empty map
  // still leaves the space before it, and a line without that space is refused further down.
  EXPECT_EQ(text.substr(0, 14), "0 - 0 \n1 0 1 \n");
  Result<DecodedDay> back = decodeDay(text, day0);
  ASSERT_FALSE(back.err) << back.err.text;
  EXPECT_EQ(back.value.minutes, minutes);
  EXPECT_FALSE(back.value.torn);

  // A write cut short: the last line without its end is left out, whatever it holds.
  for (const std::string& tail : {std::string("17 3 3 Jun"), std::string("1"), std::string("garbage")}) {
    Result<DecodedDay> torn = decodeDay(text + tail, day0);
    ASSERT_FALSE(torn.err) << tail;
    EXPECT_EQ(torn.value.minutes, minutes);
    // The flag is set even for a tail like "17 3 3 Jun", which would decode if it were complete: a
    // cut map name cannot be told from a short one.
    EXPECT_TRUE(torn.value.torn);
  }
  // A minute written twice (a restart within the minute): the later line counts; order is by time.
  Result<DecodedDay> twice = decodeDay("5 3 3 A\n2 1 1 \n5 4 3 B\n", day0);
  ASSERT_FALSE(twice.err);
  ASSERT_EQ(twice.value.minutes.size(), 2u);
  EXPECT_EQ(twice.value.minutes[0].t, t0 + 120);
  EXPECT_EQ(twice.value.minutes[1], minute(t0 + 300, 4, "B"));

  // Any other line that does not decode damages the file.
  for (const char* bad : {"1440 3 3 A\n", "-1 3 3 A\n", "5 x 3 A\n", "5 -2 3 A\n", "5 3 4 A\n", "5 3 3\n",
                          "5 3 3 A\\x\n", "5 3 3 A\\\n", "\n", "5  3 3 A\n", "0 - 0 \n5 3 3 A\n\n"}) {
    // Minutes stop at 1439, a count is a dash or not negative, and flags stop at 3. Unknown or
    // unfinished escapes, doubled spaces and blank lines fail too. The last text shows that one
    // bad line fails the whole day, even after good ones.
    Result<DecodedDay> d = decodeDay(bad, day0);
    EXPECT_TRUE(d.err) << bad;
  }
}

TEST(HistoryRoute, RangesAndWindow) {
  EXPECT_EQ(historyRange("7d")->step, 3600);
  EXPECT_EQ(historyRange("30d")->span, 30 * secondsPerDay);
  for (const char* bad : {"", "24H", "1h", "7d ", "30"}) EXPECT_FALSE(historyRange(bad)) << bad;
  const HistoryRange h24 = *historyRange("24h");
  EXPECT_EQ(historyWindow(h24, t0 + 61).to, t0 + 120);  // now, up to the step
  EXPECT_EQ(historyWindow(h24, t0 + 120).to, t0 + 120);
  // The end is rounded up first and the span taken from it, so the start also lies on a step.
  EXPECT_EQ(historyWindow(*historyRange("7d"), t0 + 1).from, t0 + 3600 - 7 * secondsPerDay);
}

// The figures of the route on small histories, one case a row.
TEST(HistoryRoute, Figures) {
  struct Case {
    const char* what;
    const char* range;
    int64_t now;
    std::vector<MinuteRecord> minutes;
    size_t pointCount;
    // Index 0 is the oldest step and the last index the newest, whose time is one step before the
    // window's end.
    std::vector<std::pair<size_t, Json>> points;  // index -> the whole point
    Json changes;
    Json maps;
  };
  std::vector<MinuteRecord> changeInHour;
  for (int i = 0; i < 20; ++i) changeInHour.push_back(minute(t0 + 3600 + i * 60, 4, "Alpha"));
  // The hour holds 20 minutes at 4, 39 at 7 and one at 12: 365 / 60 gives 6.1 players. Bravo alone
  // has 285 / 40, which gives 7.1.
  for (int i = 20; i < 60; ++i) changeInHour.push_back(minute(t0 + 3600 + i * 60, i == 59 ? 12 : 7, "Bravo"));
  std::vector<MinuteRecord> holes;
  for (int i = 0; i < 30; ++i) holes.push_back(minute(t0 + i * 60, 10, "Alpha"));
  // This minute counts as up but not as hosted: 31 / 60 gives 0.52 up and 30 / 60 gives 0.5
  // hosted. Its missing count stays out of the average, which remains 10.
  holes.push_back(MinuteRecord{t0 + 40 * 60, -1, true, false, ""});  // ran, not hosted, no count

  // A point averages known counts even from minutes not hosted, while map totals take hosted
  // minutes only. In the maps case the hour before midnight has counts 9, 6 and 2, giving 5.7, but
  // Zulu's total skips the 9 and averages 6 and 3 to 4.5. A point names the map with the most
  // minutes, not the latest: Kilo holds two of the three after midnight. The window's end is
  // exclusive, so a record exactly on it is left out.
  const std::vector<Case> cases = {
      {"empty history", "24h", t0 + 90, {}, 1440,
       {{1439, {{"t", t0 + 60}, {"players", nullptr}, {"peak", nullptr}, {"up", 0}, {"hosted", 0}, {"map", ""}}}},
       Json::array(), Json::array()},
      {"a hole: half an hour recorded, then a minute without a count", "7d", t0 + 3600, holes, 168,
       {{167, {{"t", t0}, {"players", 10}, {"peak", 10}, {"up", 0.52}, {"hosted", 0.5}, {"map", "Alpha"}}},
        {166, {{"t", t0 - 3600}, {"players", nullptr}, {"peak", nullptr}, {"up", 0}, {"hosted", 0}, {"map", ""}}}},
       Json::array(), Json::array({{{"map", "Alpha"}, {"minutes", 30}, {"avg_players", 10}}})},
      {"a map change inside an hour", "7d", t0 + 7200, changeInHour, 168,
       {{167, {{"t", t0 + 3600}, {"players", 6.1}, {"peak", 12}, {"up", 1}, {"hosted", 1}, {"map", "Bravo"}}}},
       Json::array({{{"t", t0 + 3600 + 20 * 60}, {"map", "Bravo"}}}),
       Json::array({{{"map", "Bravo"}, {"minutes", 40}, {"avg_players", 7.1}},
                    {{"map", "Alpha"}, {"minutes", 20}, {"avg_players", 4}}})},
      {"a day boundary: minute points on both sides of midnight", "24h", t0 + 60,
       {minute(t0 - 120, 3, "Alpha"), minute(t0 - 60, 5, "Alpha"), minute(t0, 2, "Bravo")}, 1440,
       {{1437, {{"t", t0 - 120}, {"players", 3}, {"peak", 3}, {"up", 1}, {"hosted", 1}, {"map", "Alpha"}}},
        {1439, {{"t", t0}, {"players", 2}, {"peak", 2}, {"up", 1}, {"hosted", 1}, {"map", "Bravo"}}}},
       Json::array({{{"t", t0}, {"map", "Bravo"}}}),
       Json::array({{{"map", "Alpha"}, {"minutes", 2}, {"avg_players", 4}},
                    {{"map", "Bravo"}, {"minutes", 1}, {"avg_players", 2}}})},
      {"maps: hosted minutes only, counts only where known, ties by name, a hole is no change", "30d", t0 + 3600,
       {minute(t0 - 300, 9, "Zulu", false), minute(t0 - 240, -1, "Zulu"), minute(t0 - 120, 6, "Zulu"),
        minute(t0 - 60, 2, "Kilo"), minute(t0, -1, "Kilo"), minute(t0 + 60, 4, "Kilo"), minute(t0 + 120, 3, "Zulu")},
       720,
       {{718, {{"t", t0 - 3600}, {"players", 5.7}, {"peak", 9}, {"up", 0.07}, {"hosted", 0.05}, {"map", "Zulu"}}},
        {719, {{"t", t0}, {"players", 3.5}, {"peak", 4}, {"up", 0.05}, {"hosted", 0.05}, {"map", "Kilo"}}}},
       Json::array({{{"t", t0 - 60}, {"map", "Kilo"}}, {{"t", t0 + 120}, {"map", "Zulu"}}}),
       Json::array({{{"map", "Kilo"}, {"minutes", 3}, {"avg_players", 3}},
                    {{"map", "Zulu"}, {"minutes", 3}, {"avg_players", 4.5}}})},
      {"minutes outside the window are left out", "24h", t0 + 60,
       {minute(t0 - secondsPerDay - 60, 50, "Old"), minute(t0 + 60, 50, "Future")}, 1440, {}, Json::array(),
       Json::array()},
  };
  for (const Case& c : cases) {
    const Json got = historyJson(*historyRange(c.range), c.now, c.minutes);
    const HistoryWindow w = historyWindow(*historyRange(c.range), c.now);
    EXPECT_EQ(got["range"], c.range) << c.what;
    EXPECT_EQ(got["step"], historyRange(c.range)->step) << c.what;
    EXPECT_EQ(got["from"], w.from) << c.what;
    EXPECT_EQ(got["to"], w.to) << c.what;
    // Stops the test on a wrong count, because the points are read by index below. Steps without
    // records still get a point, so the count is span / step: 1440, 168 or 720.
    ASSERT_EQ(got["points"].size(), c.pointCount) << c.what;
    EXPECT_EQ(got["points"][0]["t"], w.from) << c.what;
    for (const auto& [i, want] : c.points) EXPECT_EQ(got["points"][i], want) << c.what << ", point " << i;
    EXPECT_EQ(got["changes"], c.changes) << c.what;
    EXPECT_EQ(got["maps"], c.maps) << c.what;
  }
}

}  // namespace
}  // namespace tvn
