// Every player seen, through the real program against the simulated game: the players listed by
// the bot's polls show up in GET /api/players/seen as present, with their slots.
#include <gtest/gtest.h>

#include <thread>

#include "gameproc/process.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

TEST(PlayersSeenProgram, PlayersWhoJoinAreListedAsPresentWithTheirSlot) {
  if (joRunning()) GTEST_SKIP() << "a JointOps.exe process runs on this machine";
  test::TempDir appdata, tmp;
  const int port = test::freePort();
  harness::SimFolder folder;
  folder.adminCfg = "admin\tsecret1\tFF\r\n";
  folder.asGame = true;
  folder.args.insert(folder.args.end(), {"--players", "2", "--menu-seconds", "0"});
  harness::SimProcess sim(tmp.path / "game", folder);
  ASSERT_TRUE(sim.waitListening()) << sim.output();
  test::writeConfig(appdata.path, Json{{"web_port", port},
                                       {"jo_dir", (tmp.path / "game").string()},
                                       {"rat_host", "127.0.0.1"},
                                       {"rat_port", sim.port},
                                       {"rat_user", "admin"},
                                       {"setup_done", true},
                                       {"bot", {{"stats", true}}}});
  test::Program program({}, {{"APPDATA", appdata.path.string()}, {"TVN_RAT_SPEED", "0.01"}});
  ASSERT_TRUE(program.waitListening()) << program.err();

  test::Headers h{{"X-TVN", "1"}, {"Content-Type", "application/json"}};
  auto login = test::httpRequest(port, "POST", "/api/login", h, Json{{"password", "secret1"}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  h.emplace_back("Cookie", login.header("Set-Cookie").substr(0, login.header("Set-Cookie").find(';')));

  // The console's command reaches the simulator: a third player joins.
  auto joined = test::httpRequest(port, "POST", "/api/console", h, Json{{"cmd", "SIM JOIN Late_Comer"}}.dump());
  ASSERT_EQ(joined.status, 200) << joined.body;

  // The seen list and the live list, once the task has looked after a poll listed all three.
  Json seen, live;
  for (int i = 0; i < 150; ++i) {  // at most 30 s: a poll every 4 s, a look every 5 s
    auto r = test::httpRequest(port, "GET", "/api/players/seen?sort=name", h);
    ASSERT_EQ(r.status, 200) << r.body;
    seen = parseFirstJson(r.body).value;
    live = parseFirstJson(test::httpRequest(port, "GET", "/api/state", h).body).value["state"]["players"];
    if (seen["total"] == 3 && live.is_array() && live.size() == 3) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(seen["total"], 3) << seen.dump();
  ASSERT_TRUE(live.is_array() && live.size() == 3) << live.dump();
  for (const Json& p : seen["players"]) {
    EXPECT_EQ(p["present"], true) << p.dump();
    EXPECT_EQ(p["visits"], 1) << p.dump();
    bool matched = false;
    for (const Json& l : live) matched = matched || (l["name"] == p["name"] && l["index"] == p["index"]);
    EXPECT_TRUE(matched) << p.dump() << " is not in the live list " << live.dump();
  }
  auto bad = test::httpRequest(port, "GET", "/api/players/seen?sort=score", h);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":\"Invalid sort\"}\n");
}

}  // namespace
}  // namespace tvn
