// The history against the simulated game: the recorder with an injected clock while players join
// and leave, and the route through the real program with the recorder's minute shortened
// (TVN_HISTORY_MINUTE_MS) so a count shows within seconds.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "config/config.h"
#include "history/recorder.h"
#include "platform/platform.h"
#include "rat/conn.h"
#include "support/support.h"
#include "tools/harness/harness.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

constexpr int64_t t0 = int64_t{20438} * secondsPerDay;  // 2025-12-16, midnight UTC


// The recorder against the simulated game, polled as the bot polls (the live state stamped with
// the injected wall clock): players join and leave between minutes, and a minute without a
// recent poll has no count.
TEST(HistoryRecorder, RecordsPlayersJoiningAndLeavingTheSimulatedGame) {
  test::TempDir tmp;
  // Set before updateConf below, so that the configuration is written to the temporary folder.
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  harness::SimFolder game;
  game.adminCfg = "admin\thist-pass1\tFF\r\n";
  game.maps = {"Road_to_Hue.bms"};
  game.args = {"--no-life", "--seed", "3", "--menu-seconds", "0", "--players", "0"};
  harness::SimProcess sim(tmp.path / "game", game);
  ASSERT_TRUE(sim.waitListening()) << sim.output();
  // Makes the shared connection take the simulator's process for the game. ratShared outlives the
  // test, so the real lookup is put back at the end.
  ratShared.gameProcesses = [pid = sim.child.pid] { return std::vector<int>{pid}; };
  ASSERT_FALSE(updateConf([&](Config& c) {
    c.RATHost = "127.0.0.1";
    c.RATPort = sim.port;
    c.RATUser = "admin";
  }));
  auto steer = [](const std::string& command) {
    auto r = ratShared.ratDo("hist-pass1", {command});
    EXPECT_FALSE(r.err) << command << ": " << r.err.text;
  };
  // Thirty seconds into the first minute, so each pass falls in the middle of a minute, away from
  // its edges.
  int64_t wall = t0 + 30;
  // Replies come in the order of the commands, missions first. An ASSERT in this lambda leaves
  // only the lambda, not the test.
  auto poll = [&] {
    auto r = ratShared.ratDo("hist-pass1", {"MISSION LIST", "PLAYER LIST"});
    ASSERT_FALSE(r.err) << r.err.text;
    ASSERT_TRUE(updateHostedStateIf(liveGeneration(), [&](GameState& s) {
      s.Missions = parseMissions(r.value[0]);
      s.Players = parsePlayers(r.value[1]);
      s.Updated = wall;
    }));
  };

  HistoryStore store;
  // The clock reads wall by reference, so moving wall moves the recorder's time; the callback that
  // takes a duration returns at once, so no real time passes in it.
  RecorderDeps deps{[&] { return std::chrono::system_clock::time_point(std::chrono::seconds(wall)); },
                    [](std::chrono::milliseconds) {}, [] { return true; }, tmp.path / "history"};
  openHistory(store, deps.folder, wall);
  const std::vector<std::pair<std::string, bool>> minutes = {
      {"SIM JOIN Ann", true}, {"SIM JOIN Bob Two", true}, {"SIM JOIN Cid", true},
      {"SIM LEAVE Ann", true}, {"SIM LEAVE Cid", false}, {"SIM LEAVE Bob Two", true}};
  // Poll, then a minute forward, then the pass: a polled state is 60 s old when recorded. The
  // fifth pass runs at t0 + 330 with the last poll from t0 + 210, 120 s old, past the 90 s limit.
  // Cid's leaving therefore shows only in the sixth count, 0, after Bob Two has left too.
  for (const auto& [command, polled] : minutes) {
    steer(command);
    if (polled) poll();
    wall += 60;
    recorderPass(store, deps);
  }
  {
    // The connection is dropped and the lookup restored under its mutex, since both are shared by
    // the whole process.
    std::lock_guard lock(ratShared.mu);
    ratShared.abort();
    ratShared.gameProcesses = platform::gameProcesses;
  }

  // A second store on the same folder has only what the first one wrote to disk, as after a
  // restart.
  HistoryStore restarted;
  openHistory(restarted, deps.folder, wall);
  std::vector<int32_t> counts;
  for (const MinuteRecord& m : historyMinutes(restarted, t0, wall + 60)) {
    counts.push_back(m.players);
    EXPECT_TRUE(m.up && m.hosted);
    // A negative count marks a minute without a known player list; its map is empty, while up and
    // hosted still hold.
    EXPECT_EQ(m.map, m.players < 0 ? "" : "Road to Hue") << m.t;
  }
  // The fifth minute had no poll within 90 s: no count, no map.
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 3, 2, -1, 0}));
}

TEST(HistoryProgram, TheRouteAnswersTheShapeWithAPlayerCount) {
  test::TempDir appdata;
  test::TempDir tmp;
  harness::SimFolder folder;
  folder.adminCfg = "admin\tsecret1\tFF\r\n";
  folder.maps = {"Own_Map1.bms"};
  folder.asGame = true;
  folder.args = {"--no-life", "--players", "3", "--menu-seconds", "0"};
  harness::SimProcess sim(tmp.path / "game", folder);
  ASSERT_TRUE(sim.waitListening()) << sim.output();

  const int port = test::freePort();
  // With setup_done set the test can sign in at once, without the setup routes.
  test::writeConfig(appdata.path, Json{{"web_port", port}, {"jo_dir", (tmp.path / "game").string()},
                                       {"rat_host", "127.0.0.1"}, {"rat_port", sim.port}, {"rat_user", "admin"},
                                       {"setup_done", true}});
  test::Program program({}, {{"APPDATA", appdata.path.string()},
                             {"TVN_RAT_SPEED", "0.01"},
                             {"TVN_HISTORY_MINUTE_MS", "200"}});
  ASSERT_TRUE(program.waitListening()) << program.err();

  EXPECT_EQ(test::httpRequest(port, "GET", "/api/history").status, 401);
  auto login = test::httpRequest(port, "POST", "/api/login", {{"X-TVN", "1"}, {"Content-Type", "application/json"}},
                                 R"({"password": "secret1"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cookie = login.header("Set-Cookie").substr(0, login.header("Set-Cookie").find(';'));
  auto get = [&](const std::string& target) { return test::httpRequest(port, "GET", target, {{"Cookie", cookie}}); };

  // The signed-in page makes the refresher poll; the recorder writes the count of this minute.
  Json answer;
  // At most 100 tries, 200 ms apart, for the newest point to carry the three players.
  for (int i = 0; i < 100; ++i) {
    auto r = get("/api/history?range=24h");
    ASSERT_EQ(r.status, 200) << r.body;
    answer = parseFirstJson(r.body).value;
    if (!answer["points"].empty() && answer["points"].back()["players"] == 3) break;
    std::this_thread::sleep_for(200ms);
  }
  // One point for each minute of the day, 86400 / 60 = 1440, although only a few were recorded.
  ASSERT_EQ(answer["points"].size(), 1440u) << answer.dump();
  const Json& last = answer["points"].back();
  EXPECT_EQ(last["players"], 3) << answer.dump();
  EXPECT_EQ(last["peak"], 3);
  EXPECT_EQ(last["up"], 1);
  EXPECT_EQ(last["hosted"], 1);
  EXPECT_FALSE(last["map"].get<std::string>().empty());
  EXPECT_EQ(answer["range"], "24h");
  EXPECT_EQ(answer["step"], 60);
  EXPECT_EQ(answer["to"].get<int64_t>() - answer["from"].get<int64_t>(), 86400);
  EXPECT_EQ(answer["maps"].size(), 1u);
  EXPECT_TRUE(answer["changes"].is_array());
  // Compares the whole set of names, so an added member fails the test as a missing one does.
  std::set<std::string> keys;
  for (auto it = last.begin(); it != last.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, (std::set<std::string>{"t", "players", "peak", "up", "hosted", "map"}));

  auto week = get("/api/history?range=7d");
  EXPECT_EQ(week.status, 200);
  // Seven days have 7 * 24 = 168 points, one an hour.
  EXPECT_EQ(parseFirstJson(week.body).value["points"].size(), 168u);
  auto bad = get("/api/history?range=1y");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(parseFirstJson(bad.body).value, (Json{{"error", "Invalid range"}}));

  const std::filesystem::path dir = appdata.path / "Tolvane" / "history";
  EXPECT_EQ(platform::fileMode(dir).value, 0700u);
  auto files = platform::listDir(dir);
  ASSERT_EQ(files.value.size(), 1u);
  EXPECT_EQ(platform::fileMode(dir / files.value[0].name).value, 0600u);
}

}  // namespace
}  // namespace tvn
