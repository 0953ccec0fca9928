// The history route through the real program against the simulated game, with the recorder's
// minute shortened (TVN_HISTORY_MINUTE_MS) so a count shows within seconds.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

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
  for (int i = 0; i < 100; ++i) {
    auto r = get("/api/history?range=24h");
    ASSERT_EQ(r.status, 200) << r.body;
    answer = parseFirstJson(r.body).value;
    if (!answer["points"].empty() && answer["points"].back()["players"] == 3) break;
    std::this_thread::sleep_for(200ms);
  }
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
  std::set<std::string> keys;
  for (auto it = last.begin(); it != last.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, (std::set<std::string>{"t", "players", "peak", "up", "hosted", "map"}));

  auto week = get("/api/history?range=7d");
  EXPECT_EQ(week.status, 200);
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
