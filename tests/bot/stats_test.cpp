// The statistics store: ranking, the file format, loading, and what a failed write or a bad file
// must not lose.
#include "bot/stats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "activity/log.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
// The wall-clock time for sightings; records keep it as whole seconds, so t0 plus 9 s is stored as
// 1700000009.
const WallClock::time_point t0 = WallClock::time_point{} + std::chrono::seconds(1'700'000'000);
// Saves are timed on a separate clock. This value differs from the default time point, which
// stands for a store not yet saved.
const BotClock::time_point savedAt0 = BotClock::time_point{} + std::chrono::hours(1000);

std::vector<std::string> names(const std::vector<PlayerStat>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.Name);
  return out;
}

TEST(Stats, RecordsByNameInAnyCaseAndRanking) {
  StatsStore store;
  stat(store, "Bob", t0).Kills = 5;
  // The second look-up finds Bob's record: the first spelling and the kills stay, while the
  // last-seen time moves on.
  PlayerStat& again = stat(store, "BOB", t0 + std::chrono::seconds(9));
  EXPECT_EQ(again.Name, "Bob");
  EXPECT_EQ(again.Kills, 5);
  EXPECT_EQ(again.LastSeen, 1'700'000'009);
  // A look-up does not mark the store as changed, even when it adds a record; whoever changes
  // counts sets dirty, as the tests below do.
  EXPECT_FALSE(store.dirty);
  stat(store, "Ann", t0).Kills = 5;
  stat(store, "Cid", t0).Kills = 9;
  stat(store, "Dan", t0).Kills = 1;
  stat(store, "\xc3\x89mile", t0);  // non-ASCII names key by their lower case too
  EXPECT_EQ(stat(store, "\xc3\xa9MILE", t0).Name, "\xc3\x89mile");
  // Ann and Bob both have 5 kills. Ann comes first although Bob was added earlier, so the order of
  // adding does not settle a tie.
  EXPECT_EQ(names(topStats(store, 3)), (std::vector<std::string>{"Cid", "Ann", "Bob"}));
  // A limit above the number of records returns all five.
  EXPECT_EQ(topStats(store, 25).size(), 5u);
}

TEST(Stats, FileFormatAndRoundTrip) {
  test::TempDir tmp;
  const fs::path file = tmp.path / "settings" / "stats.json";
  StatsStore store;
  // The store is not dirty here and the file is written all the same: saveStats leaves the choice
  // of when to save to its caller.
  ASSERT_FALSE(saveStats(store, file, savedAt0));  // creates the folder
  EXPECT_EQ(harness::fileText(file), "[]");
  stat(store, "Ann", t0).Kills = 2;
  stat(store, "Cid", t0).Kills = 9;
  store.dirty = true;
  ASSERT_FALSE(saveStats(store, file, savedAt0));
  EXPECT_FALSE(store.dirty);
  // Records are written in ranking order, so Cid with 9 kills precedes Ann, who was added first.
  // The comparison is byte for byte and fixes the key order, the one-space indent and the lack of
  // a final newline.
  EXPECT_EQ(harness::fileText(file),
            "[\n {\n  \"name\": \"Cid\",\n  \"kills\": 9,\n  \"deaths\": 0,\n  \"visits\": 0,\n  \"last_seen\": 1700000000\n },\n"
            " {\n  \"name\": \"Ann\",\n  \"kills\": 2,\n  \"deaths\": 0,\n  \"visits\": 0,\n  \"last_seen\": 1700000000\n }\n]");
#ifndef _WIN32  // permission bits are Linux's: on Windows a file takes its folder's access list
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  StatsStore loaded;
  loadStats(loaded, file);
  EXPECT_EQ(encodeStats(loaded), encodeStats(store));
}

TEST(Stats, LoadingRules) {
  test::TempDir tmp;
  const fs::path file = tmp.path / "stats.json";
  StatsStore store;
  loadStats(store, file);  // missing: empty, no message
  EXPECT_TRUE(store.byName.empty());
  // The null entry is skipped without spoiling the file. Both names share the key "bob", and the
  // later entry replaces the earlier: 4 kills, not the sum of 5.
  ASSERT_FALSE(harness::putFile(file, R"([{"name":"Bob","kills":1}, null, {"name":"bob","kills":4}])"));
  loadStats(store, file);
  ASSERT_EQ(store.byName.size(), 1u);
  EXPECT_EQ(store.byName.at("bob").Name, "bob");
  EXPECT_EQ(store.byName.at("bob").Kills, 4);
}

TEST(Stats, UnreadableFileIsKeptAsideNeverOverwrittenWithNothing) {
  // Three ways to be unreadable: valid JSON that is no array, an array holding a field of the
  // wrong type, and text that is no JSON. One wrong field sets the whole file aside.
  for (const char* bad : {"{\"name\": \"Bob\"}", "[{\"name\": 5}]", "not json"}) {
    test::TempDir tmp;
    const fs::path file = tmp.path / "stats.json";
    ASSERT_FALSE(harness::putFile(file, bad));
    StatsStore store;
    // A record already in the store must go as well, so that a failed load leaves it empty.
    stat(store, "old", t0);
    loadStats(store, file);
    EXPECT_TRUE(store.byName.empty()) << bad;
    EXPECT_FALSE(fs::exists(file)) << bad;
    int aside = 0;
    for (const auto& e : fs::directory_iterator(tmp.path)) {
      if (e.path().filename().string().rfind("stats.json.bad-", 0) == 0) {
        ++aside;
        // The bytes are kept unchanged, so the player records can still be recovered by hand.
        EXPECT_EQ(harness::fileText(e.path()), bad);
      }
    }
    EXPECT_EQ(aside, 1) << bad;
    const auto log = logTail(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].Text.find("stats.json.bad-"), std::string::npos) << log[0].Text;
  }
}

TEST(Stats, TheFileIsOwnerOnlyEvenAfterALeftoverOpenTemporaryFile) {
  test::TempDir tmp;
  const fs::path file = tmp.path / "stats.json";
  fs::path leftover = file;
  leftover += ".tmp";
  ASSERT_FALSE(harness::putFile(file, "[]"));
  ASSERT_FALSE(harness::putFile(leftover, "[{\"half"));
  // Both the old file and the leftover are readable by others, so the saved file must take its
  // permissions from neither.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(leftover, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  StatsStore store;
  stat(store, "Ann", t0).Kills = 3;
  store.dirty = true;
  ASSERT_FALSE(saveStats(store, file, savedAt0));
#ifndef _WIN32
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(fs::exists(leftover));
}

TEST(Stats, FailedWriteKeepsTheChangesForTheNextSave) {
  test::TempDir tmp;
  // An ordinary file used as a folder makes the write fail whatever rights the test runs with.
  const fs::path blocker = tmp.path / "not-a-folder";
  ASSERT_FALSE(harness::putFile(blocker, "x"));
  StatsStore store;
  stat(store, "Ann", t0).Kills = 3;
  store.dirty = true;
  EXPECT_TRUE(saveStats(store, blocker / "stats.json", savedAt0));
  // Clearing dirty on a failed write would lose Ann's kills, as no later save would be due.
  EXPECT_TRUE(store.dirty);
  EXPECT_EQ(store.savedAt, BotClock::time_point{});  // the next poll tries again at once
  const fs::path good = tmp.path / "stats.json";
  ASSERT_FALSE(saveStats(store, good, savedAt0));
  EXPECT_FALSE(store.dirty);
  StatsStore loaded;
  loadStats(loaded, good);
  EXPECT_EQ(loaded.byName.at("ann").Kills, 3);
}

// A player who comes back under ever new names cannot grow the store without end: it keeps 10,000
// records, and a new name beyond that pushes out the record seen least recently (a look-up counts
// as a sighting). A larger file keeps its most recently seen records when it is loaded.
TEST(Stats, AtMostTenThousandRecordsTheLeastRecentlySeenGoFirst) {
  using std::chrono::seconds;
  StatsStore store;
  // Sightings are one second apart, so P0 is the oldest record of a store that is exactly full.
  for (int i = 0; i < 10000; ++i) stat(store, "P" + std::to_string(i), t0 + seconds(i)).Kills = i;
  // Seeing P0 again makes P1 the oldest. "New" then pushes out P1 and "Newer" pushes out P2, so P3
  // stays.
  stat(store, "P0", t0 + seconds(20000));
  stat(store, "New", t0 + seconds(20001)).Kills = 1;
  stat(store, "Newer", t0 + seconds(20002));
  EXPECT_EQ(store.byName.size(), 10000u);
  EXPECT_TRUE(store.byName.count("p0"));
  EXPECT_FALSE(store.byName.count("p1"));
  EXPECT_FALSE(store.byName.count("p2"));
  EXPECT_TRUE(store.byName.count("p3"));
  EXPECT_EQ(store.byName.at("new").Kills, 1);
  EXPECT_TRUE(store.byName.count("newer"));

  test::TempDir tmp;
  const fs::path file = tmp.path / "stats.json";
  StatsStore big;
  // Filled through byName, because stat() would hold the store at 10,000. Kills fall as the
  // last-seen time rises: q0 has the most kills and the oldest sighting. Loading drops the three
  // oldest, q0 to q2, which a choice by kills would have kept.
  for (int i = 0; i < 10003; ++i)
    big.byName["q" + std::to_string(i)] = PlayerStat{"Q" + std::to_string(i), 10003 - i, 0, 1, 1'700'000'000 + i};
  ASSERT_FALSE(saveStats(big, file, savedAt0));
  StatsStore loaded;
  loadStats(loaded, file);
  EXPECT_EQ(loaded.byName.size(), 10000u);
  for (const char* gone : {"q0", "q1", "q2"}) EXPECT_FALSE(loaded.byName.count(gone)) << gone;
  EXPECT_TRUE(loaded.byName.count("q3"));
  EXPECT_TRUE(loaded.byName.count("q10002"));
}

}  // namespace
}  // namespace tvn
