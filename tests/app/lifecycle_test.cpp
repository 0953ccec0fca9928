// In-process parts of the program's life: the restart signal, the instance ping, the installer
// switches.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "config/config.h"
#include "app/lifecycle.h"
#include "install/installer.h"
#include "server/api.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SignalSlot, HoldsOneSignalAndBlocksTheSecondSender) {
  SignalSlot slot;
  sendSignal(slot);  // room for one: does not block
  std::atomic<bool> secondSent{false};
  std::thread second([&] {
    sendSignal(slot);
    secondSent = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(secondSent.load());  // still waiting for the first to be taken
  waitSignal(slot);
  waitSignal(slot);  // the second arrives once the first is taken
  second.join();
  EXPECT_TRUE(secondSent.load());
  EXPECT_FALSE(slot.full);
}

// A server on a free port that answers every request with this body.
struct FakeInstance {
  explicit FakeInstance(std::string body, std::chrono::milliseconds delay = 0ms) {
    auto l = openListener("127.0.0.1:" + std::to_string(test::freePort()));
    if (l.err) return;
    std::string addr = listenerAddress(*l.value);
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
    server = startServer(std::move(l.value), [body, delay](const HttpRequest&, HttpResponse& res) {
      res.status = 404;  // the status is not looked at
      res.body = body;
      res.delay = delay;
    });
  }
  std::shared_ptr<HttpServer> server;
  int port = 0;
};

TEST(AlreadyRunning, OnlyAPingAnswerOfThisProgramCounts) {
  struct Case {
    const char* body;
    bool want;
  };
  const Case cases[] = {
      {R"({"app":"tvn","version":"1.0.0-beta.1"})", true},
      {R"({"app":"tvn"} and more)", true},
      {R"({"app":"other","version":"1"})", false},
      {R"({"app":"TVN"})", false},
      {R"({"APP":"tvn"})", false},
      {R"({"app":"tvn","port":8787})", false},  // not all members are texts
      {R"(["tvn"])", false},
      {"<html>hello</html>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    FakeInstance fake(c.body);
    ASSERT_TRUE(fake.server);
    EXPECT_EQ(alreadyRunning(fake.port), c.want) << c.body;
  }
  EXPECT_FALSE(alreadyRunning(test::freePort()));  // nothing listens
  EXPECT_FALSE(alreadyRunning(0));
  EXPECT_FALSE(alreadyRunning(70000));

  // An answer later than the 1.5-second budget does not count.
  FakeInstance slow(R"({"app":"tvn"})", 3s);
  ASSERT_TRUE(slow.server);
  EXPECT_FALSE(alreadyRunning(slow.port));

  // A listener that never answers at all.
  int port = test::freePort();
  test::PortBlocker silent(port);
  ASSERT_TRUE(silent.ok);
  EXPECT_FALSE(alreadyRunning(port));
}

TEST(Lifecycle, PageURLFollowsTheSettings) {
  test::TempDir appdata;
  test::EnvGuard env("APPDATA", appdata.path.string());
  ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 8790; }));
  EXPECT_EQ(pageURL(), "http://localhost:8790/");
  ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 8787; }));
}

struct AutostartFiles {
  AutostartFiles() : env("XDG_CONFIG_HOME", home.path.string()) {
    fs::create_directories(dir / "default.target.wants");
    std::ofstream(unit) << "[Unit]\nDescription=Tolvane\n";
    fs::create_symlink(unit, link);
  }
  test::TempDir home;
  test::EnvGuard env;
  fs::path dir = home.path / "systemd" / "user";
  fs::path unit = dir / "tolvane.service";
  fs::path link = dir / "default.target.wants" / "tolvane.service";
  bool present() const { return fs::exists(unit) || fs::is_symlink(link); }
};

TEST(Installer, FirstSwitchDecides) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> handled;
    bool removes;
  };
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{"--background"}, std::nullopt, false},
      {{"--portable"}, std::nullopt, false},
      {{"--background", "--uninstall"}, std::nullopt, false},
      {{"--portable", "--uninstall-from", "/x"}, std::nullopt, false},
      {{"--uninstall"}, 0, true},
      {{"something", "--uninstall", "--background"}, 0, true},
      {{"--uninstall-from", "/opt/tolvane"}, 0, false},
      {{"--uninstall-from"}, 0, false},
      {{"--UNINSTALL"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    AutostartFiles files;
    EXPECT_EQ(handleInstallerArgs(c.args), c.handled) << ::testing::PrintToString(c.args);
    EXPECT_EQ(files.present(), !c.removes) << ::testing::PrintToString(c.args);
  }
}

TEST(Installer, UninstallWithoutAutostartAndWithADanglingLink) {
  test::TempDir home;
  test::EnvGuard env("XDG_CONFIG_HOME", home.path.string());
  EXPECT_EQ(handleInstallerArgs({"--uninstall"}), 0);  // nothing there: fine

  fs::path link = home.path / "systemd" / "user" / "default.target.wants" / "tolvane.service";
  fs::create_directories(link.parent_path());
  fs::create_symlink(home.path / "gone.service", link);
  EXPECT_EQ(handleInstallerArgs({"--uninstall"}), 0);
  EXPECT_FALSE(fs::is_symlink(link));
}

}  // namespace
}  // namespace tvn
