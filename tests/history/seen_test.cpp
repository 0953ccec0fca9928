// Every player seen: what a look at the live state counts, the 10,000 names kept, the file, and
// the page of names the route answers.
#include "history/seen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "activity/log.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
constexpr int64_t t0 = 1'700'000'000;
const BotClock::time_point steady0 = BotClock::time_point{} + std::chrono::hours(1000);

std::vector<Player> listed(const std::vector<std::string>& names) {
  std::vector<Player> out;
  int64_t index = 1;
  for (const std::string& n : names) out.push_back(Player{index++, n});
  return out;
}

// A scene for the task: the live state, the host state and the two clocks, all set by the test.
struct Scene {
  GameState live;
  HostState host = HostState::hosted;
  int64_t wall = t0;
  BotClock::time_point steady = steady0;
  fs::path file;
  SeenDeps deps() {
    return SeenDeps{
        [this] { return WallClock::time_point{} + seconds(wall); },
        [this] { return steady; },
        [](std::chrono::milliseconds) {},
        [this] { return live; },
        [this] { return host; },
        file,
    };
  }
};

// One look of the task after another, with what the live state says at each, and what the store
// then holds for Ann and for Bob.
TEST(Seen, LooksCountVisitsAndTimeOnline) {
  struct Look {
    int64_t at;                       // seconds after t0
    std::vector<std::string> names;   // the live list
    int64_t updatedAt;                // when a poll last updated it, seconds after t0
    HostState host;
    SeenPlayer ann, bob;              // expected afterwards; an empty Name: not in the store
    const char* why;
  };
  const HostState on = HostState::hosted, off = HostState::off;
  const std::vector<Look> looks = {
      {0, {"Ann", "bob"}, 0, on, {"Ann", t0, t0, 1, 0}, {"bob", t0, t0, 1, 0}, "first sighting: a visit each"},
      {5, {"Ann", "bob"}, 5, on, {"Ann", t0, t0 + 5, 1, 5}, {"bob", t0, t0 + 5, 1, 5}, "listed twice in a row: 5 s online"},
      {10, {"ANN"}, 10, on, {"ANN", t0, t0 + 10, 1, 10}, {"bob", t0, t0 + 5, 1, 5}, "the latest letter case; bob left"},
      {15, {"Ann", "Bob"}, 15, on, {"Ann", t0, t0 + 15, 1, 15}, {"Bob", t0, t0 + 15, 2, 5}, "Bob is back: a second visit"},
      {20, {"Ann", "Bob"}, 15, off, {"Ann", t0, t0 + 15, 1, 15}, {"Bob", t0, t0 + 15, 2, 5}, "the game is off: nobody online"},
      {25, {"Ann"}, 25, on, {"Ann", t0, t0 + 25, 2, 15}, {"Bob", t0, t0 + 15, 2, 5}, "after the game was off: a new visit"},
      {30, {"Ann"}, 25, on, {"Ann", t0, t0 + 30, 2, 20}, {"Bob", t0, t0 + 15, 2, 5}, "no new poll for 5 s: still online"},
      {200, {"Ann"}, 25, on, {"Ann", t0, t0 + 30, 2, 20}, {"Bob", t0, t0 + 15, 2, 5}, "no poll for 175 s: stale, nobody"},
      {205, {"Ann"}, 205, on, {"Ann", t0, t0 + 205, 3, 20}, {"Bob", t0, t0 + 15, 2, 5}, "fresh again: a new visit"},
      {505, {"Ann"}, 505, on, {"Ann", t0, t0 + 505, 3, 200}, {"Bob", t0, t0 + 15, 2, 5}, "a 300 s gap adds 180 s at most"},
      {500, {"ann", "Ann"}, 500, on, {"ann", t0, t0 + 500, 3, 200}, {"Bob", t0, t0 + 15, 2, 5}, "clock set back: adds nothing; one name twice: one sighting"},
      {505, {"Cid"}, 505, on, {"ann", t0, t0 + 500, 3, 200}, {"Bob", t0, t0 + 15, 2, 5}, "Ann left"},
  };
  Scene scene;
  test::TempDir tmp;
  scene.file = tmp.path / "players.json";
  SeenStore store;
  std::mutex mu;
  const SeenDeps deps = scene.deps();
  auto check = [&](const SeenPlayer& want, const std::string& key, const char* why) {
    ASSERT_TRUE(store.byName.count(key)) << key << ": " << why;
    const SeenPlayer& got = store.byName.at(key);
    EXPECT_EQ(got.Name, want.Name) << why;
    EXPECT_EQ(got.FirstSeen, want.FirstSeen) << key << ": " << why;
    EXPECT_EQ(got.LastSeen, want.LastSeen) << key << ": " << why;
    EXPECT_EQ(got.Visits, want.Visits) << key << ": " << why;
    EXPECT_EQ(got.Seconds, want.Seconds) << key << ": " << why;
  };
  for (const Look& l : looks) {
    scene.wall = t0 + l.at;
    scene.live.Players = listed(l.names);
    scene.live.Updated = t0 + l.updatedAt;
    scene.host = l.host;
    seenCycle(store, mu, deps);
    check(l.ann, "ann", l.why);
    check(l.bob, "bob", l.why);
  }
  EXPECT_EQ(store.byName.at("cid").FirstSeen, t0 + 505);
  EXPECT_EQ(store.byName.size(), 3u);

  // A live state never filled by a poll lists nobody.
  GameState unpolled;
  unpolled.Players = listed({"Ann"});
  EXPECT_TRUE(onlineNames(unpolled, HostState::hosted, t0).empty());
}

// The store keeps 10,000 names; a new one pushes out the name seen least recently, never one
// listed in the same look. A larger file keeps its most recently seen names when it is loaded.
TEST(Seen, AtMostTenThousandNamesTheLeastRecentlySeenGoFirst) {
  SeenStore store;
  for (int i = 0; i < 10000; ++i)
    store.byName["p" + std::to_string(i)] = SeenPlayer{"P" + std::to_string(i), t0, t0 + 10 + i, 1, 0};
  lookSeen(store, {"P0", "New", "Newer"}, t0 + 20000);
  EXPECT_EQ(store.byName.size(), 10000u);
  EXPECT_TRUE(store.byName.count("p0"));  // listed now: kept
  EXPECT_FALSE(store.byName.count("p1"));
  EXPECT_FALSE(store.byName.count("p2"));
  EXPECT_TRUE(store.byName.count("p3"));
  EXPECT_EQ(store.byName.at("new").FirstSeen, t0 + 20000);
  EXPECT_TRUE(store.byName.count("newer"));

  test::TempDir tmp;
  const fs::path file = tmp.path / "players.json";
  std::map<std::string, SeenPlayer> big;
  for (int i = 0; i < 10003; ++i) big["q" + std::to_string(i)] = SeenPlayer{"Q" + std::to_string(i), t0, t0 + i, 1, 0};
  ASSERT_FALSE(harness::putFile(file, encodeSeen(big)));
  SeenStore loaded;
  loadSeen(loaded, file);
  EXPECT_EQ(loaded.byName.size(), 10000u);
  for (const char* gone : {"q0", "q1", "q2"}) EXPECT_FALSE(loaded.byName.count(gone)) << gone;
  EXPECT_TRUE(loaded.byName.count("q3"));
  EXPECT_TRUE(loaded.byName.count("q10002"));
}

// The file: owner-only, written through a temporary file, at most once a minute while the names
// change, read back whole; a restart sees nobody online, so the next sighting is a new visit.
TEST(Seen, SaveAndLoadRoundTrip) {
  test::TempDir tmp;
  Scene scene;
  scene.file = tmp.path / "settings" / "players.json";
  SeenStore store;
  std::mutex mu;
  const SeenDeps deps = scene.deps();
  scene.live = GameState{std::nullopt, listed({"Ann", "\xc3\x89mile"})};
  scene.live.Updated = t0;
  seenCycle(store, mu, deps);  // never saved before: written at once (creates the folder)
  ASSERT_TRUE(fs::exists(scene.file));
  EXPECT_FALSE(seenDirty(store));
  EXPECT_EQ(harness::fileText(scene.file),
            "[\n"
            "{\"name\":\"Ann\",\"first_seen\":1700000000,\"last_seen\":1700000000,\"visits\":1,\"seconds\":0},\n"
            "{\"name\":\"\xc3\x89mile\",\"first_seen\":1700000000,\"last_seen\":1700000000,\"visits\":1,\"seconds\":0}\n"
            "]\n");
#ifndef _WIN32
  EXPECT_EQ(fs::status(scene.file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  const std::string first = harness::fileText(scene.file);
  scene.wall += 5;
  scene.live.Updated += 5;
  scene.steady += seconds(59);
  seenCycle(store, mu, deps);
  EXPECT_TRUE(seenDirty(store));
  EXPECT_EQ(harness::fileText(scene.file), first) << "saved again within a minute";
  scene.steady += seconds(1);
  scene.wall += 5;
  scene.live.Updated += 5;
  seenCycle(store, mu, deps);
  EXPECT_FALSE(seenDirty(store));
  EXPECT_NE(harness::fileText(scene.file), first);
  // Nobody listed: nothing changes, nothing to write.
  scene.live.Players = listed({});
  seenCycle(store, mu, deps);
  EXPECT_FALSE(seenDirty(store));

  SeenStore loaded;
  loadSeen(loaded, scene.file);
  EXPECT_EQ(encodeSeen(loaded.byName), encodeSeen(store.byName));
  EXPECT_EQ(loaded.byName.at("ann").Seconds, 10);
  EXPECT_FALSE(seenDirty(loaded));
  lookSeen(loaded, {"Ann"}, t0 + 100);
  EXPECT_EQ(loaded.byName.at("ann").Visits, 2);
  EXPECT_TRUE(seenDirty(loaded));

  // The file as an older run or a hand wrote it: a later record of the same name wins, null is skipped.
  ASSERT_FALSE(harness::putFile(scene.file, R"([{"name":"Bob","first_seen":1,"last_seen":2,"visits":3,"seconds":4}, null,
    {"name":"BOB","first_seen":5,"last_seen":6,"visits":7,"seconds":8}])"));
  loadSeen(loaded, scene.file);
  ASSERT_EQ(loaded.byName.size(), 1u);
  EXPECT_EQ(loaded.byName.at("bob").Name, "BOB");
  EXPECT_EQ(loaded.byName.at("bob").Seconds, 8);
}

TEST(Seen, AFailedWriteKeepsTheChangesForTheNextSave) {
  test::TempDir tmp;
  const fs::path blocker = tmp.path / "not-a-folder";
  ASSERT_FALSE(harness::putFile(blocker, "x"));
  SeenStore store;
  std::mutex mu;
  lookSeen(store, {"Ann"}, t0);
  EXPECT_TRUE(saveSeen(store, mu, blocker / "players.json", steady0, false));
  EXPECT_TRUE(seenDirty(store));
  EXPECT_FALSE(store.saving);
  const auto log = logTail(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text.rfind("Could not save the players seen: ", 0), 0u) << log[0].Text;
  ASSERT_FALSE(saveSeen(store, mu, tmp.path / "players.json", steady0, true));
  EXPECT_FALSE(seenDirty(store));
}

TEST(Seen, ADamagedFileIsSetAsideNeverOverwritten) {
  for (const char* bad : {"{\"name\": \"Bob\"}", "[{\"name\": \"Bob\", \"visits\": \"many\"}]", "not json", "[{\"name\":"}) {
    test::TempDir tmp;
    const fs::path file = tmp.path / "players.json";
    ASSERT_FALSE(harness::putFile(file, bad));
    SeenStore store;
    lookSeen(store, {"old"}, t0);
    loadSeen(store, file);
    EXPECT_TRUE(store.byName.empty()) << bad;
    EXPECT_FALSE(store.frozen) << bad;
    EXPECT_FALSE(fs::exists(file)) << bad;
    int aside = 0;
    for (const auto& e : fs::directory_iterator(tmp.path)) {
      if (e.path().filename().string().rfind("players.json.bad-", 0) == 0) {
        ++aside;
        EXPECT_EQ(harness::fileText(e.path()), bad);
      }
    }
    EXPECT_EQ(aside, 1) << bad;
    const auto log = logTail(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Kind, "err");
    EXPECT_NE(log[0].Text.find("players.json.bad-"), std::string::npos) << log[0].Text;
  }
  // A frozen store (its file could not be moved aside) is never written over that file.
  test::TempDir tmp;
  const fs::path file = tmp.path / "players.json";
  ASSERT_FALSE(harness::putFile(file, "kept"));
  SeenStore store;
  std::mutex mu;
  store.frozen = true;
  lookSeen(store, {"Ann"}, t0);
  EXPECT_TRUE(saveSeen(store, mu, file, steady0, false));
  EXPECT_EQ(harness::fileText(file), "kept");
}

// ---- the page -------------------------------------------------------------------------------

// Ann, bob, Cid, Émile and Zoë with distinct figures; kills and deaths from a statistics store.
struct PageFixture : testing::Test {
  SeenStore store;
  StatsStore stats;
  int countsCalls = 0;
  size_t countsRows = 0;
  void SetUp() override {
    store.byName["ann"] = SeenPlayer{"Ann", t0 + 1, t0 + 50, 3, 600};
    store.byName["bob"] = SeenPlayer{"bob", t0 + 5, t0 + 40, 9, 100};
    store.byName["cid"] = SeenPlayer{"Cid", t0 + 2, t0 + 60, 1, 900};
    store.byName["\xc3\xa9mile"] = SeenPlayer{"\xc3\x89mile", t0 + 4, t0 + 60, 2, 50};
    store.byName["zo\xc3\xab"] = SeenPlayer{"Zo\xc3\xab", t0 + 3, t0 + 10, 5, 300};
    stat(stats, "ANN", WallClock::now()) = PlayerStat{"ANN", 7, 1};
    stat(stats, "Cid", WallClock::now()) = PlayerStat{"Cid", 2, 9};
    stat(stats, "zo\xc3\x8b", WallClock::now()) = PlayerStat{"zo\xc3\x8b", 7, 4};
    stat(stats, "Nobody", WallClock::now()) = PlayerStat{"Nobody", 99, 99};
  }
  SeenPage page(const SeenQuery& q, const std::vector<Player>& players = {}) {
    return pageSeen(
        seenRows(store), q,
        [&](const std::vector<SeenRow*>& rows) {
          ++countsCalls;
          countsRows += rows.size();
          joinCounts(rows, stats);
        },
        players);
  }
  static std::vector<std::string> names(const SeenPage& p) {
    std::vector<std::string> out;
    for (const SeenRow& r : p.rows) out.push_back(r.p.Name);
    return out;
  }
};

TEST_F(PageFixture, EachSortHighestOrNewestFirstTiesByName) {
  const std::string emile = "\xc3\x89mile", zoe = "Zo\xc3\xab";
  const std::vector<std::pair<SeenSort, std::vector<std::string>>> cases = {
      {SeenSort::lastSeen, {"Cid", emile, "Ann", "bob", zoe}},  // Cid and Émile tie at t0+60
      {SeenSort::firstSeen, {"bob", emile, zoe, "Cid", "Ann"}},
      {SeenSort::name, {"Ann", "bob", "Cid", zoe, emile}},  // by the lower-cased bytes
      {SeenSort::visits, {"bob", zoe, "Ann", emile, "Cid"}},
      {SeenSort::time, {"Cid", "Ann", zoe, "bob", emile}},
      {SeenSort::kills, {"Ann", zoe, "Cid", "bob", emile}},  // Ann and Zoë tie at 7
      {SeenSort::deaths, {"Cid", zoe, "Ann", "bob", emile}},
  };
  for (const auto& [sort, want] : cases) {
    SeenPage p = page(SeenQuery{"", sort, 0, 50});
    EXPECT_EQ(p.total, 5u);
    EXPECT_EQ(names(p), want) << static_cast<int>(sort);
  }
  // Every row carries its counts, 0 without a record; only the sorts by counts join them for
  // every match, the others only for the page.
  countsRows = 0;
  SeenPage p = page(SeenQuery{"", SeenSort::name, 1, 2});
  EXPECT_EQ(countsRows, 2u);
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].p.Name, "bob");
  EXPECT_EQ(p.rows[0].kills, 0);
  EXPECT_EQ(p.rows[1].p.Name, "Cid");
  EXPECT_EQ(p.rows[1].kills, 2);
  EXPECT_EQ(p.rows[1].deaths, 9);
  countsRows = 0;
  (void)page(SeenQuery{"", SeenSort::deaths, 0, 1});
  EXPECT_EQ(countsRows, 5u);
  EXPECT_EQ(countsCalls, 9);  // once per page
}

TEST_F(PageFixture, SearchOffsetAndLimit) {
  struct Case {
    SeenQuery q;
    size_t total;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"", SeenSort::name, 0, 2}, 5, {"Ann", "bob"}},
      {{"", SeenSort::name, 4, 50}, 5, {"\xc3\x89mile"}},
      {{"", SeenSort::name, 5, 50}, 5, {}},
      {{"", SeenSort::name, 99, 50}, 5, {}},
      {{"", SeenSort::name, 0, 0}, 5, {}},
      {{"  AN \t", SeenSort::name, 0, 50}, 1, {"Ann"}},  // trimmed, any letter case
      {{"\xc3\x89MI", SeenSort::name, 0, 50}, 1, {"\xc3\x89mile"}},  // Unicode letter case
      {{"ZO\xc3\x8b", SeenSort::name, 0, 50}, 1, {"Zo\xc3\xab"}},
      {{"i", SeenSort::lastSeen, 0, 50}, 2, {"Cid", "\xc3\x89mile"}},
      {{"i", SeenSort::lastSeen, 1, 50}, 2, {"\xc3\x89mile"}},
      {{"nobody", SeenSort::kills, 0, 50}, 0, {}},
  };
  for (const Case& c : cases) {
    SeenPage p = page(c.q);
    EXPECT_EQ(p.total, c.total) << c.q.q << " " << c.q.offset;
    EXPECT_EQ(names(p), c.want) << c.q.q << " " << c.q.offset;
  }
}

TEST_F(PageFixture, PresentPlayersCarryTheirSlot) {
  SeenPage p = page(SeenQuery{"", SeenSort::name, 0, 50}, {Player{4, "CID"}, Player{7, "Ann"}, Player{9, "ann"}, Player{2, "Stranger"}});
  ASSERT_EQ(p.rows.size(), 5u);
  EXPECT_EQ(p.rows[0].index, 7);  // the first listed of that name
  EXPECT_EQ(p.rows[1].index, std::nullopt);
  EXPECT_EQ(p.rows[2].index, 4);
  EXPECT_EQ(toJson(p.rows[0]), (Json{{"name", "Ann"}, {"first_seen", t0 + 1}, {"last_seen", t0 + 50}, {"visits", 3},
                                     {"seconds", 600}, {"kills", 7}, {"deaths", 1}, {"present", true}, {"index", 7}}));
  EXPECT_EQ(toJson(p.rows[1])["present"], false);
  EXPECT_EQ(toJson(p.rows[1])["index"], nullptr);
}

// The walk through both stores in key order and the look-up by key agree.
TEST(Seen, CountsJoinByKeyInEitherOrder) {
  StatsStore stats;
  SeenStore store;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "P" + std::to_string(i);
    store.byName["p" + std::to_string(i)] = SeenPlayer{name};
    if (i % 3 == 0) stat(stats, name, WallClock::now()).Kills = i + 1;
  }
  std::vector<SeenRow> rows = seenRows(store);
  std::vector<SeenRow*> ordered, reversed;
  for (SeenRow& r : rows) ordered.push_back(&r);
  joinCounts(ordered, stats);
  std::vector<int64_t> walked;
  for (const SeenRow& r : rows) walked.push_back(r.kills);
  for (SeenRow& r : rows) r.kills = -1;
  reversed.assign(ordered.rbegin(), ordered.rend());
  joinCounts(reversed, stats);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].kills, walked[i]) << rows[i].key;
    EXPECT_EQ(rows[i].kills, stats.byName.count(rows[i].key) ? stats.byName.at(rows[i].key).Kills : 0) << rows[i].key;
  }
}

}  // namespace
}  // namespace tvn
