// The history store on disk and its recorder: minutes appended to day files owner-only, a restart
// keeping them, old days deleted, damaged files set aside. The recorder against the simulated
// game is in tests/api (history_test.cpp), with the suites that start it.
#include "history/recorder.h"

#include <gtest/gtest.h>

#include "activity/log.h"
#include "platform/platform.h"
#include "support/support.h"
#include "tools/harness/harness.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t day0 = 20438;               // 2025-12-16
constexpr int64_t t0 = day0 * secondsPerDay;  // its midnight, UTC

MinuteRecord minute(int64_t t, int32_t players, std::string map = "Road to Hue") {
  return MinuteRecord{t, players, true, true, std::move(map)};
}

std::vector<std::string> folderNames(const fs::path& dir) {
  std::vector<std::string> names;
  auto listed = platform::listDir(dir);
  for (const auto& e : listed.value) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Log lines written since the marker line, "kind text" each.
struct LogWatch {
  std::string marker = "history test marker " + std::to_string(reinterpret_cast<uintptr_t>(this));
  LogWatch() { logLine("info", marker); }
  std::vector<std::string> since() {
    std::vector<std::string> out;
    bool after = false;
    for (const LogEntry& e : logTail(200)) {
      if (after) out.push_back(e.Kind + " " + e.Text);
      after = after || e.Text == marker;
    }
    return out;
  }
};

TEST(HistoryStore, MinutesSurviveARestartOwnerOnly) {
  test::TempDir tmp;
  const fs::path folder = tmp.path / "Tolvane" / "history";
  {
    HistoryStore store;
    openHistory(store, folder, t0 + 3600);
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(recordMinute(store, minute(t0 + 3600 + i * 60, 10 + i)));
  }
  EXPECT_EQ(platform::fileMode(folder).value, 0700u);
  EXPECT_EQ(platform::fileMode(folder / "2025-12-16.txt").value, 0600u);

  // A fresh store on the same folder: today's minutes come back from the file, and more follow.
  HistoryStore store;
  openHistory(store, folder, t0 + 3600 + 200);
  EXPECT_EQ(store.todayMinutes.size(), 3u);
  ASSERT_FALSE(recordMinute(store, minute(t0 + 3600 + 180, 20)));
  ASSERT_FALSE(recordMinute(store, MinuteRecord{t0 + 3600 + 240, -1, false, false, ""}));
  const std::vector<MinuteRecord> all = historyMinutes(store, t0, t0 + secondsPerDay);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], minute(t0 + 3600, 10));
  EXPECT_EQ(all[3], minute(t0 + 3600 + 180, 20));
  EXPECT_EQ(all[4].players, -1);
  // And a third run reads the same from the file alone.
  HistoryStore again;
  openHistory(again, folder, t0 + 3600 + 300);
  EXPECT_EQ(again.todayMinutes, all);
}

TEST(HistoryStore, DaysOlderThanThirtyAreDeletedAtStartAndAtDayChange) {
  test::TempDir tmp;
  const fs::path folder = tmp.path / "history";
  ASSERT_FALSE(platform::makeDirs(folder, 0700));
  for (int64_t back : {40, 31, 30, 29, 1}) {
    ASSERT_FALSE(harness::putFile(folder / dayFileName(day0 - back), encodeMinute(minute(t0 - back * secondsPerDay, 1), day0 - back)));
  }
  ASSERT_FALSE(harness::putFile(folder / (dayFileName(day0 - 31) + ".bad-20251115-101010"), "x"));
  ASSERT_FALSE(harness::putFile(folder / "notes.txt", "kept"));

  HistoryStore store;
  openHistory(store, folder, t0 + 60);
  EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"2025-11-16.txt", "2025-11-17.txt", "2025-12-15.txt", "notes.txt"}));
  // The 30-day range still reaches the oldest day kept.
  EXPECT_EQ(historyMinutes(store, t0 + 60 - 30 * secondsPerDay, t0 + 60).size(), 2u);

  // The first minute of the next day: that day's file begins and the day 30 days before it goes.
  ASSERT_FALSE(recordMinute(store, minute(t0 + secondsPerDay, 5)));
  EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"2025-11-17.txt", "2025-12-15.txt", "2025-12-17.txt", "notes.txt"}));
  // Yesterday, now a past day, is still answered from memory; the new day holds its minute.
  const auto both = historyMinutes(store, t0 - 60, t0 + secondsPerDay + 60);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].players, 5);
}

TEST(HistoryStore, ADamagedFileIsSetAsideAndTheRestStillAnswered) {
  test::TempDir tmp;
  const fs::path folder = tmp.path / "history";
  ASSERT_FALSE(platform::makeDirs(folder, 0700));
  ASSERT_FALSE(harness::putFile(folder / dayFileName(day0 - 2), encodeMinute(minute(t0 - 2 * secondsPerDay, 7), day0 - 2)));
  ASSERT_FALSE(harness::putFile(folder / dayFileName(day0 - 1), "0 3 3 Ok\nthis is not a minute\n1 3 3 Ok\n"));
  // Today's file ends inside a line (a crash mid-write): kept, and the cut line dropped.
  ASSERT_FALSE(harness::putFile(folder / dayFileName(day0), "0 4 3 Road to Hue\n1 4 3 Roa"));

  LogWatch log;
  HistoryStore store;
  openHistory(store, folder, t0 + 120);
  EXPECT_EQ(harness::fileText(folder / dayFileName(day0)), "0 4 3 Road to Hue\n");
  EXPECT_EQ(platform::fileMode(folder / dayFileName(day0)).value, 0600u);
  ASSERT_FALSE(recordMinute(store, minute(t0 + 120, 6)));
  EXPECT_EQ(harness::fileText(folder / dayFileName(day0)), "0 4 3 Road to Hue\n2 6 3 Road to Hue\n");

  Result<Json> week = historyAnswer(store, "7d", t0 + 180);
  ASSERT_FALSE(week.err);
  int64_t recorded = 0;
  for (const Json& p : week.value["points"]) recorded += p["players"].is_null() ? 0 : 1;
  EXPECT_EQ(recorded, 2);  // the day before yesterday's hour and today's; yesterday is set aside
  std::vector<std::string> names = folderNames(folder);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].rfind("2025-12-15.txt.bad-", 0), 0u) << names[1];
  // Asked again: the file is gone, nothing more is logged, and it is not read again.
  ASSERT_FALSE(historyAnswer(store, "24h", t0 + 180).err);
  EXPECT_EQ(log.since(), std::vector<std::string>{"err History of 2025-12-15 could not be read (line 2 is not a minute "
                                                  "record); the file was kept as " + names[1]});
  EXPECT_EQ(historyAnswer(store, "1h", t0).err.text, "Invalid range");
}

TEST(HistorySample, WhatAMinuteRecords) {
  GameState polled;
  polled.Players = std::vector<Player>(3);
  polled.Missions = std::vector<Mission>{{1, "A.bms", "A", false}, {2, "Road_to_Hue.bms", "Road to Hue", true}};
  polled.Updated = t0 + 100;
  struct Case {
    const char* what;
    int64_t now;
    HostState host;
    bool running;
    MinuteRecord want;
  };
  const Case cases[] = {
      {"polled 20 s ago", t0 + 120, HostState::hosted, true, {t0 + 120, 3, true, true, "Road to Hue"}},
      {"polled 90 s ago", t0 + 190, HostState::hosted, true, {t0 + 180, 3, true, true, "Road to Hue"}},
      {"no poll for 91 s", t0 + 191, HostState::hosted, true, {t0 + 180, -1, true, true, ""}},
      {"not hosted", t0 + 130, HostState::notHosted, true, {t0 + 120, 3, true, false, "Road to Hue"}},
      {"the game stopped", t0 + 130, HostState::hosted, false, {t0 + 120, 3, false, false, "Road to Hue"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sampleMinute(polled, c.host, c.running, c.now), c.want) << c.what;
  EXPECT_EQ(sampleMinute(GameState{}, HostState::off, false, t0 + 59), (MinuteRecord{t0, -1, false, false, ""}));
}

TEST(HistoryRecorder, DelayReachesTheNextMinute) {
  const auto at = [](int64_t ms) { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
  EXPECT_EQ(recorderDelay(at(t0 * 1000 + 59'500), 60s), 1500ms);
  EXPECT_EQ(recorderDelay(at(t0 * 1000), 60s), 61s);
  EXPECT_EQ(recorderDelay(at(t0 * 1000 + 12), 250ms), 250ms);
}

}  // namespace
}  // namespace tvn
