// Sign-in through the real program: settings folder, game folder and a free port of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so wrong passwords counted by one test's program
// do not lock out the next. Members go in reverse order, which means program is destroyed before
// the folders it works in.
struct SignIn : testing::Test {
  test::TempDir appdata;
  test::TempDir game;
  test::TempDir xdg;  // a setup save removes the autostart unit from here, never the user's own
  int port = test::freePort();
  std::unique_ptr<test::Program> program;

  // Has to come first in a test, since nothing listens on port until it has run. The streams are
  // temporaries that close at the end of their statement, so both game files are complete before
  // the launch. A failed ASSERT here returns from start alone; the calling test carries on.
  void start(bool setupDone) {
    std::ofstream(game.path / "admin.cfg") << "admin\tright-pass\tFF\r\n";
    std::ofstream(game.path / "game.cfg") << "game_name = \"Night Ops\"\r\nmpmaxplayers = 32\r\n";
    test::writeConfig(appdata.path, Json{{"web_port", port}, {"jo_dir", game.path.string()}, {"setup_done", setupDone}});
    program = std::make_unique<test::Program>(std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"APPDATA", appdata.path.string()},
                                                                                 {"XDG_CONFIG_HOME", xdg.path.string()}});
    ASSERT_TRUE(program->waitListening()) << program->err();
  }
  test::HttpReply post(const std::string& path, const std::string& body, const std::string& cookie = "") {
    test::Headers h{{"X-TVN", "1"}, {"Content-Type", "application/json"}};
    if (!cookie.empty()) h.emplace_back("Cookie", cookie);
    return test::httpRequest(port, "POST", path, h, body);
  }
  test::HttpReply login(const std::string& password) { return post("/api/login", Json{{"password", password}}.dump()); }
};

TEST_F(SignIn, IsRefusedBeforeTheSetup) {
  start(false);
  // The password is the right one, so the 409 comes from setup_done being false.
  auto r = login("right-pass");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"Finish the setup first.\"}\n");
}

TEST_F(SignIn, LogsInUsesTheSessionAndLogsOut) {
  start(true);
  auto noSession = test::httpRequest(port, "GET", "/api/options");
  EXPECT_EQ(noSession.status, 401);
  EXPECT_EQ(noSession.body, "{\"error\":\"Not logged in\"}\n");
  EXPECT_EQ(post("/api/logout", "").status, 401);

  auto r = login("right-pass");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string setCookie = r.header("Set-Cookie");
  EXPECT_NE(setCookie.find("; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict"), std::string::npos) << setCookie;
  // Keeps the name and value up to the first semicolon; the attributes after it are for the
  // browser and are not sent back.
  std::string cookie = setCookie.substr(0, setCookie.find(';'));

  auto options = test::httpRequest(port, "GET", "/api/options", {{"Cookie", cookie}});
  EXPECT_EQ(options.status, 200) << options.body;
  EXPECT_NE(options.body.find("\"key\":\"game_name\""), std::string::npos);

  auto out = post("/api/logout", "", cookie);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.header("Set-Cookie"), "tvn=; Path=/; Max-Age=0");
  // Sends the old cookie although the reply told the browser to drop it: the session must have
  // ended in the program itself.
  EXPECT_EQ(test::httpRequest(port, "GET", "/api/options", {{"Cookie", cookie}}).status, 401);

  // The password never leaves admin.cfg: not on the console, not in the settings file.
  EXPECT_EQ(program->out().find("right-pass"), std::string::npos);
  EXPECT_EQ(program->err().find("right-pass"), std::string::npos);
  EXPECT_EQ(test::readConfig(appdata.path).dump().find("right-pass"), std::string::npos);
}

TEST_F(SignIn, FiveWrongPasswordsLockOutEvenTheRightOne) {
  start(true);
  // The one-second delays run side by side: no request waits for another's.
  std::vector<std::thread> tries;
  std::atomic<int> refused{0};
  for (int i = 0; i < 5; ++i) {
    tries.emplace_back([&] {
      if (login("wrong-pass").status == 401) ++refused;
    });
  }
  // Without the join the right password could arrive before the fifth failure is counted and be
  // let in.
  for (auto& t : tries) t.join();
  EXPECT_EQ(refused, 5);
  auto locked = login("right-pass");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "{\"error\":\"Too many wrong passwords. Try again in 5 minutes.\"}\n");
  // The lock-out covers signing in; the ping still answers, without a session.
  EXPECT_EQ(test::httpRequest(port, "GET", "/api/ping").status, 200);
}

TEST_F(SignIn, RunningTheSetupAgainWithAnotherUserEndsEarlierSessions) {
  start(true);
  // The program is already running. The admin line stays as it was so that right-pass still signs
  // in, and guest is added for the save to switch to.
  std::ofstream(game.path / "admin.cfg", std::ios::trunc) << "admin\tright-pass\tFF\r\nguest\tguest-pass\tFF\r\n";
  std::ofstream(game.path / "game.cfg", std::ios::trunc) << "remote_admin_port = 40000\r\n";
  std::ofstream(game.path / "JointOps.exe") << "not a program";
  auto r = login("right-pass");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string cookie = r.header("Set-Cookie").substr(0, r.header("Set-Cookie").find(';'));
  // Shows that the cookie worked before the save, or the 401 below would prove nothing.
  ASSERT_EQ(test::httpRequest(port, "GET", "/api/options", {{"Cookie", cookie}}).status, 200);

  // admin.cfg still holds right-pass, so the session ends because rat_user is now guest. The
  // unchanged web_port keeps the later requests on the same port.
  Json save{{"dir", game.path.string()}, {"rat_host", "127.0.0.1"}, {"rat_user", "guest"}, {"web_port", port}};
  auto saved = post("/api/setup/save", save.dump(), cookie);
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto ended = test::httpRequest(port, "GET", "/api/options", {{"Cookie", cookie}});
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ended.body, "{\"error\":\"Not logged in\"}\n");

  // No user name is sent: guest-pass is taken because the settings now name guest.
  auto guest = login("guest-pass");
  ASSERT_EQ(guest.status, 200) << guest.body;
  const std::string guestCookie = guest.header("Set-Cookie").substr(0, guest.header("Set-Cookie").find(';'));
  EXPECT_EQ(test::httpRequest(port, "GET", "/api/options", {{"Cookie", guestCookie}}).status, 200);
}

}  // namespace
}  // namespace tvn
