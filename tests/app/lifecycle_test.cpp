// In-process parts of the program's life: the restart signal, the instance ping, the installer
// switches.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "app/lifecycle.h"
#include "install/installer.h"
#include "server/api.h"
#include "server/instance_keys.h"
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

// A server on a free port that answers every request with what answer makes of the request's
// target and the server's own port.
struct FakeInstance {
  using Answer = std::function<std::string(const std::string& target, int port)>;
  explicit FakeInstance(Answer answer, std::chrono::milliseconds delay = 0ms) {
    auto l = openListener("127.0.0.1:" + std::to_string(test::freePort()));
    if (l.err) return;
    std::string addr = listenerAddress(*l.value);
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
    server = startServer(std::move(l.value), [answer, delay, p = port, targets = targets](const HttpRequest& req, HttpResponse& res) {
      {
        std::lock_guard lock(targets->mu);
        targets->seen.push_back(req.target);
      }
      res.status = 404;  // the status is not looked at
      res.body = answer(req.target, p);
      res.delay = delay;
    });
  }
  struct Targets {
    std::mutex mu;
    std::vector<std::string> seen;
  };
  std::shared_ptr<Targets> targets = std::make_shared<Targets>();
  std::shared_ptr<HttpServer> server;
  int port = 0;
};

const std::string secret = "the-instance-key-of-this-user-0123456789abcdef";

// The nonce of a ping target ("/api/ping?nonce=N").
std::string nonceOf(const std::string& target) { return queryValue(target, "nonce").value_or(""); }

TEST(AlreadyRunning, OnlyAPingAnswerWithTheProofOfThisUsersKeyCounts) {
  const auto answerWith = [](std::string prefix, std::string suffix = "\"}") {
    return [prefix, suffix](const std::string& target, int port) {
      return prefix + pingProof(secret, port, nonceOf(target)) + suffix;
    };
  };
  struct Case {
    const char* name;
    FakeInstance::Answer answer;
    bool want;
  };
  const Case cases[] = {
      {"the right proof", answerWith(R"({"app":"tvn","version":"1.0.0-beta.1","proof":")"), true},
      {"the right proof, text after the object", answerWith(R"({"proof":")", R"(","app":"tvn"} and more)"), true},
      // What anybody can send: the answer of a ping without a nonce.
      {"no proof", [](const std::string&, int) { return std::string(R"({"app":"tvn","version":"1.0.0-beta.1"})"); }, false},
      {"the nonce echoed", [](const std::string& t, int) { return R"({"app":"tvn","proof":")" + nonceOf(t) + "\"}"; }, false},
      {"a proof for another port",
       [](const std::string& t, int port) { return R"({"app":"tvn","proof":")" + pingProof(secret, port + 1, nonceOf(t)) + "\"}"; }, false},
      {"a proof under another key",
       [](const std::string& t, int port) { return R"({"app":"tvn","proof":")" + pingProof("another-key", port, nonceOf(t)) + "\"}"; }, false},
      {"a proof of another nonce",
       [](const std::string&, int port) { return R"({"app":"tvn","proof":")" + pingProof(secret, port, "AAAAAAAAAAAAAAAAAAAAAA") + "\"}"; },
       false},
      {"another app", answerWith(R"({"app":"other","proof":")"), false},
      {"app in capitals", answerWith(R"({"app":"TVN","proof":")"), false},
      {"APP", answerWith(R"({"APP":"tvn","proof":")"), false},
      {"a member that is no text", answerWith(R"({"app":"tvn","port":8787,"proof":")"), false},
      {"a list", [](const std::string&, int) { return std::string(R"(["tvn"])"); }, false},
      {"html", [](const std::string&, int) { return std::string("<html>hello</html>"); }, false},
      {"empty", [](const std::string&, int) { return std::string(); }, false},
  };
  for (const Case& c : cases) {
    FakeInstance fake(c.answer);
    ASSERT_TRUE(fake.server);
    EXPECT_EQ(alreadyRunning(fake.port, secret), c.want) << c.name;
  }

  // Each ping carries a fresh nonce of the shape the program answers.
  FakeInstance seen(answerWith(R"({"app":"tvn","proof":")"));
  ASSERT_TRUE(seen.server);
  EXPECT_TRUE(alreadyRunning(seen.port, secret));
  EXPECT_TRUE(alreadyRunning(seen.port, secret));
  {
    std::lock_guard lock(seen.targets->mu);
    ASSERT_EQ(seen.targets->seen.size(), 2u);
    for (const std::string& t : seen.targets->seen) {
      EXPECT_TRUE(t.starts_with("/api/ping?nonce=")) << t;
      EXPECT_TRUE(nonceShapeOK(nonceOf(t))) << t;
    }
    EXPECT_NE(seen.targets->seen[0], seen.targets->seen[1]);
  }
  EXPECT_FALSE(alreadyRunning(seen.port, ""));  // no key: nothing can be recognised

  EXPECT_FALSE(alreadyRunning(test::freePort(), secret));  // nothing listens
  EXPECT_FALSE(alreadyRunning(0, secret));
  EXPECT_FALSE(alreadyRunning(70000, secret));

  // An answer later than the 1.5-second budget does not count.
  FakeInstance slow(answerWith(R"({"app":"tvn","proof":")"), 3s);
  ASSERT_TRUE(slow.server);
  EXPECT_FALSE(alreadyRunning(slow.port, secret));

  // A listener that never answers at all.
  int port = test::freePort();
  test::PortBlocker silent(port);
  ASSERT_TRUE(silent.ok);
  EXPECT_FALSE(alreadyRunning(port, secret));
}

TEST(Lifecycle, PageURLFollowsTheSettings) {
  test::TempDir appdata;
  test::EnvGuard env("APPDATA", appdata.path.string());
  ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 8790; }));
  EXPECT_EQ(pageURL(), "http://localhost:8790/");
  ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 8787; }));
}

// The unit with its link, and the link of the earlier form beside it.
struct AutostartFiles {
  AutostartFiles() : env("XDG_CONFIG_HOME", home.path.string()) {
    fs::create_directories(dir / "default.target.wants");
    fs::create_directories(dir / "graphical-session.target.wants");
    std::ofstream(unit) << "[Unit]\nDescription=Tolvane\n";
    fs::create_symlink(unit, link);
    fs::create_symlink(unit, earlierLink);
  }
  test::TempDir home;
  test::EnvGuard env;
  fs::path dir = home.path / "systemd" / "user";
  fs::path unit = dir / "tolvane.service";
  fs::path link = dir / "graphical-session.target.wants" / "tolvane.service";
  fs::path earlierLink = dir / "default.target.wants" / "tolvane.service";
  bool present() const { return fs::exists(unit) || fs::is_symlink(link) || fs::is_symlink(earlierLink); }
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
      {{"--uninstall", "--background"}, 0, true},
      {{"--uninstall-from", "/opt/tolvane"}, 0, false},
      {{"--uninstall-from"}, 0, false},
      // Linux: an argument the program does not know is an error, wherever it stands.
      {{"something", "--uninstall", "--background"}, 2, false},
      {{"--uninstall", "something"}, 2, false},
      {{"--UNINSTALL"}, 2, false},
      {{"--uninstall", "--help"}, 0, false},
      {{"--version", "--uninstall"}, 0, false},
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
