// The check route through the real program, with TVN_GH_API pointed at a stand-in service.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/fake_service.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

TEST(HeartbeatRoute, ForcedCheckAsksTheConfiguredService) {
  test::FakeService fake([](const test::FakeRequest&) { return test::jsonReply("[]"); });
  ASSERT_TRUE(fake.port);
  test::TempDir appdata;
  test::TempDir game;
  const int port = test::freePort();
  std::ofstream(game.path / "admin.cfg") << "admin\tright-pass\tFF\r\n";
  test::writeConfig(appdata.path, Json{{"web_port", port}, {"jo_dir", game.path.string()}, {"setup_done", true}});
  test::Program program({}, {{"APPDATA", appdata.path.string()}, {"TVN_GH_API", fake.base() + "/gh"}});
  ASSERT_TRUE(program.waitListening()) << program.err();

  const test::Headers post{{"X-TVN", "1"}, {"Content-Type", "application/json"}};
  auto refused = test::httpRequest(port, "POST", "/api/heartbeat/check", post);
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(fake.targets().empty());

  auto login = test::httpRequest(port, "POST", "/api/login", post, R"({"password": "right-pass"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string setCookie = login.header("Set-Cookie");
  test::Headers withCookie = post;
  // Only the name=value pair before the first semicolon goes back; the attributes after it are for
  // the client.
  withCookie.emplace_back("Cookie", setCookie.substr(0, setCookie.find(';')));

  auto r = test::httpRequest(port, "POST", "/api/heartbeat/check", withCookie);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  // The outgoing request may come after the reply, so this polls for up to 100 x 50 ms, 5 seconds.
  for (int i = 0; i < 100 && fake.targets().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake.targets(), std::vector<std::string>{"/gh/users/Novahq-net/repos?per_page=100"});
}

}  // namespace
}  // namespace tvn
