// The autostart unit and its link, in a configuration folder of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "config/config.h"
#include "install/autostart.h"
#include "install/setup.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, OnWritesTheUnitAndItsLinkAndOffRemovesBoth) {
  test::TempDir cfg;
  test::EnvGuard xdg("XDG_CONFIG_HOME", cfg.path.string());
  const fs::path dir = cfg.path / "systemd/user";
  EXPECT_EQ(systemdUserDir(), dir);
  EXPECT_FALSE(autostartEnabled());

  ASSERT_FALSE(setAutostartPath("/opt/Tolvane Test/bin/tolvane", true, dir, false));
  // It starts with the desktop session (the game window needs its display), and once the program
  // is removed it is skipped instead of failing at every log-in.
  EXPECT_EQ(harness::fileText(dir / "tolvane.service"),
            "[Unit]\nDescription=Tolvane\nAfter=graphical-session.target\nPartOf=graphical-session.target\n"
            "ConditionPathExists=/opt/Tolvane Test/bin/tolvane\n\n"
            "[Service]\nExecStart=\"/opt/Tolvane Test/bin/tolvane\" --background\n"
            "Restart=on-failure\nKillMode=process\n\n[Install]\nWantedBy=graphical-session.target\n");
  EXPECT_EQ(fs::read_symlink(dir / "graphical-session.target.wants/tolvane.service"), dir / "tolvane.service");
  EXPECT_FALSE(fs::exists(dir / "default.target.wants"));
  EXPECT_TRUE(autostartEnabled());
  // On again (another program path) replaces both.
  ASSERT_FALSE(setAutostartPath("/usr/bin/tolvane", true, dir, false));
  EXPECT_NE(harness::fileText(dir / "tolvane.service").find("ExecStart=\"/usr/bin/tolvane\" --background\n"), std::string::npos);
  EXPECT_TRUE(autostartEnabled());

  ASSERT_FALSE(setAutostartPath("/usr/bin/tolvane", false, dir, false));
  EXPECT_FALSE(autostartEnabled());
  EXPECT_FALSE(fs::exists(dir / "tolvane.service"));
  // Off when it is off already (nothing there at all) is fine too.
  fs::remove_all(cfg.path / "systemd");
  EXPECT_FALSE(setAutostartPath("/usr/bin/tolvane", false, dir, false));
  EXPECT_FALSE(autostartEnabled());
}

// Two changes at once (two pages, a double click) take turns: each one succeeds, and the files
// end as the last one left them.
TEST(Autostart, ChangesAtTheSameTimeTakeTurns) {
  test::TempDir cfg;
  const fs::path dir = cfg.path / "systemd/user";
  std::atomic<int> failures{0};
  std::string firstError;
  std::mutex firstErrorMu;
  auto changer = [&] {
    for (int i = 0; i < 100; ++i) {
      const bool on = i % 2 == 0 || i == 99;  // on and off in turn, and on at the end
      if (Err e = setAutostartPath("/usr/bin/tolvane", on, dir, false)) {
        ++failures;
        std::lock_guard lock(firstErrorMu);
        if (firstError.empty()) firstError = e.text;
      }
    }
  };
  std::thread a(changer), b(changer);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << firstError;
  EXPECT_TRUE(autostartEnabledIn(dir));
  EXPECT_EQ(fs::read_symlink(dir / "graphical-session.target.wants/tolvane.service"), dir / "tolvane.service");
  EXPECT_NE(harness::fileText(dir / "tolvane.service").find("ExecStart=\"/usr/bin/tolvane\" --background\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "tolvane.service.tmp"));
}

TEST(Autostart, FollowsHomeWithoutXdgConfigHome) {
  test::TempDir home;
  test::EnvGuard xdg("XDG_CONFIG_HOME", std::nullopt);
  test::EnvGuard h("HOME", home.path.string());
  EXPECT_EQ(systemdUserDir(), home.path / ".config/systemd/user");
}

TEST(Autostart, ThePathIsEscapedForSystemdAndALineBreakIsRefused) {
  Result<std::string> unit = autostartUnit(R"(/home/a"b\c/50%/$HOME/tolvane)");
  ASSERT_FALSE(unit.err);
  EXPECT_NE(unit.value.find(R"(ExecStart="/home/a\"b\\c/50%%/$$HOME/tolvane" --background)"), std::string::npos) << unit.value;
  // The condition takes the path as it stands, but for the specifiers.
  EXPECT_NE(unit.value.find("\nConditionPathExists=" R"(/home/a"b\c/50%%/$HOME/tolvane)" "\n"), std::string::npos) << unit.value;
  EXPECT_TRUE(autostartUnit("/tmp/x\n[Service]\nExecStartPre=/bin/evil/tolvane").err);
}

TEST(Autostart, AnInstalledProgramIsNamedWhereItIsInstalled) {
  struct Case {
    const char* what;
    fs::path running, bindir, want;
  };
  const Case cases[] = {
      {"installed", "/usr/bin/tolvane", "/usr/bin", "/usr/bin/tolvane"},
      {"installed, the bindir spelled loosely", "/usr/local/bin/tolvane", "/usr/local/./bin/", "/usr/local/bin/tolvane"},
      {"build folder", "/home/me/tolvane/build/tolvane", "/usr/local/bin", "/home/me/tolvane/build/tolvane"},
      {"portable copy", "/home/me/Downloads/tolvane", "/usr/bin", "/home/me/Downloads/tolvane"},
      {"no install folder known", "/home/me/build/tolvane", "", "/home/me/build/tolvane"},
  };
  for (const auto& c : cases) EXPECT_EQ(autostartProgram(c.running, c.bindir), c.want) << c.what;
}

// The running test program is not installed: setAutostart names it where it lies.
TEST(Autostart, SetAutostartNamesTheRunningProgram) {
  test::TempDir cfg;
  test::EnvGuard xdg("XDG_CONFIG_HOME", cfg.path.string());
  test::EnvGuard path("PATH", (cfg.path / "no-systemctl").string());  // the reload finds nothing to run
  ASSERT_FALSE(setAutostart(true));
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_NE(harness::fileText(cfg.path / "systemd/user/tolvane.service").find("ExecStart=\"" + self.string() + "\""),
            std::string::npos);
  EXPECT_TRUE(autostartEnabled());
  ASSERT_FALSE(setAutostart(false));
  EXPECT_FALSE(autostartEnabled());
}

// A unit written before the graphical session's target was used started at the user manager's
// start, before the desktop's display: it still counts as on, and the next write (the switch,
// or a setup save that keeps it on) makes it the current form; off removes both links.
TEST(Autostart, AUnitOfTheEarlierFormIsOnAndIsWrittenAnew) {
  test::TempDir cfg;
  test::EnvGuard xdg("XDG_CONFIG_HOME", cfg.path.string());
  test::EnvGuard path("PATH", (cfg.path / "no-systemctl").string());
  const fs::path dir = cfg.path / "systemd/user";
  const fs::path earlierLink = dir / "default.target.wants/tolvane.service";
  auto writeEarlierForm = [&](const fs::path& program) {
    fs::remove_all(dir);
    ASSERT_FALSE(harness::putFile(dir / "tolvane.service", "[Unit]\nDescription=Tolvane\n\n[Service]\nExecStart=\"" +
                                                               program.string() + "\" --background\n\n[Install]\nWantedBy=default.target\n"));
    fs::create_directories(earlierLink.parent_path());
    fs::create_symlink(dir / "tolvane.service", earlierLink);
  };
  const fs::path self = fs::read_symlink("/proc/self/exe");

  writeEarlierForm(self);
  EXPECT_TRUE(autostartEnabledIn(dir));
  EXPECT_FALSE(autostartCurrent());
  ASSERT_FALSE(setAutostartPath(self, true, dir, false));
  EXPECT_FALSE(fs::is_symlink(earlierLink)) << "it would still start without a display";
  EXPECT_TRUE(fs::is_symlink(dir / "graphical-session.target.wants/tolvane.service"));
  EXPECT_TRUE(autostartCurrent());
  // Another program named: not current either.
  ASSERT_FALSE(setAutostartPath("/opt/elsewhere/tolvane", true, dir, false));
  EXPECT_FALSE(autostartCurrent());

  writeEarlierForm(self);
  ASSERT_FALSE(setAutostartPath(self, false, dir, false));
  EXPECT_FALSE(autostartEnabledIn(dir));
  EXPECT_FALSE(fs::is_symlink(earlierLink));
  EXPECT_FALSE(fs::exists(dir / "tolvane.service"));

  // The setup's save with the start at log-in kept on writes the unit anew.
  test::TempDir game;
  test::EnvGuard appdata("APPDATA", (game.path / "appdata").string());
  ASSERT_FALSE(harness::putFile(game.path / "JointOps.exe", "MZ"));
  ASSERT_FALSE(harness::putFile(game.path / "game.cfg", "remote_admin_port = 40000\r\n"));
  ASSERT_FALSE(harness::putFile(game.path / "admin.cfg", "admin secret1 FF\r\n"));
  writeEarlierForm(self);
  SetupChoice choice;
  choice.dir = game.path.string();
  choice.ratHost = "127.0.0.1";
  choice.ratUser = "admin";
  choice.autostart = true;
  choice.webPort = getConf().WebPort;
  Result<SetupOutcome> saved = applySetup(choice);
  ASSERT_FALSE(saved.err) << saved.err.text;
  EXPECT_FALSE(fs::is_symlink(earlierLink));
  EXPECT_TRUE(autostartCurrent());
  EXPECT_NE(harness::fileText(dir / "tolvane.service").find("WantedBy=graphical-session.target\n"), std::string::npos);
}

}  // namespace
}  // namespace tvn
