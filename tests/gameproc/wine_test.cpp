// Games started under Wine, played by the stand-in wine of tools/wine-standin first in PATH: it
// records its working folder, arguments and Wine settings, prints what it is told and then ends
// or runs the simulated game. Every stop looks only at a process table of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "activity/log.h"
#include "config/config.h"
#include "gameproc/process.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stand-in wine in PATH, a settings folder of the test's own and a screen, with the Wine
// settings of this process cleared; what each case needs is set on top.
struct WineHost {
  test::TempDir tmp{"tvn-wine"};
  fs::path bin = tmp.path / "bin";
  fs::path appdata = tmp.path / "appdata";
  fs::path record = tmp.path / "record.txt";
  std::map<std::string, std::unique_ptr<test::EnvGuard>> env;

  WineHost() {
    fs::create_directories(bin);
    fs::create_directories(appdata);
    fs::create_symlink(fs::path(TVN_SOURCE_DIR) / "tools/wine-standin/wine", bin / "wine");
    set("PATH", bin.string() + ":/usr/bin:/bin");
    set("APPDATA", appdata.string());
    set("WINE_STANDIN_RECORD", record.string());
    set("DISPLAY", ":0");
    for (const char* name : {"WAYLAND_DISPLAY", "WINEPREFIX", "WINEDLLOVERRIDES", "WINE_STANDIN_OUTPUT",
                             "WINE_STANDIN_LINES", "WINE_STANDIN_WAIT", "WINE_STANDIN_FAIL", "WINE_STANDIN_GAME"}) {
      set(name, std::nullopt);
    }
  }
  void set(const std::string& name, std::optional<std::string> value) {
    env.erase(name);  // the earlier guard puts the old value back first
    env[name] = std::make_unique<test::EnvGuard>(name, std::move(value));
  }
  // A game folder whose JointOps.exe is a Windows program.
  fs::path gameFolder(const fs::path& dir) const {
    EXPECT_FALSE(harness::putFile(dir / "JointOps.exe", std::string("MZ\x90\x00 a Windows program", 22)));
    return dir;
  }
  // What the stand-in recorded, name to value ("arg" lines joined by '|'); empty when it did not
  // run within the time.
  std::map<std::string, std::string> recorded(std::chrono::milliseconds timeout = 10s) const {
    const auto deadline = Clock::now() + timeout;
    while (!fs::exists(record) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::map<std::string, std::string> out;
    std::string text = harness::fileText(record);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      const size_t eq = line.find('=');
      const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
      if (name == "arg" && out.count(name)) out[name] += "|" + value;
      else out[name] = value;
    }
    return out;
  }
  std::string outputLog() const { return harness::fileText(appdata / "Tolvane" / gameOutputName); }
};

// A clock the test moves, and the game's end as the start reports it.
struct EndWatch {
  std::atomic<long long> ms{1000000};
  std::promise<void> endedPromise;
  std::future<void> endedFuture = endedPromise.get_future();
  StartOptions options() {
    StartOptions o;
    o.now = [this] { return Clock::time_point(std::chrono::milliseconds(ms.load())); };
    o.ended = [this] { endedPromise.set_value(); };
    return o;
  }
  bool ended(std::chrono::milliseconds timeout = 10s) { return endedFuture.wait_for(timeout) == std::future_status::ready; }
};

std::string lastLogText() {
  const std::vector<LogEntry> tail = logTail(1);
  return tail.empty() ? std::string() : tail.back().Text;
}

TEST(WineGame, RunsInThePrefixThatHoldsItsFolderAndLoadsTheFoldersDinput8) {
  WineHost host;
  const fs::path inPrefix = host.tmp.path / "Games/jo/drive_c/Program Files/Joint Ops";
  const fs::path nested = host.tmp.path / "old/drive_c/bottle/drive_c/JO";
  const fs::path plain = host.tmp.path / "games/JO";
  struct Case {
    const char* what;
    fs::path dir;
    std::optional<std::string> prefix, overrides;  // ours
    std::optional<std::string> wantPrefix, wantOverrides;
  };
  const Case cases[] = {
      {"a folder in a prefix", inPrefix, {}, {}, (host.tmp.path / "Games/jo").string(), "dinput8=n,b"},
      {"the innermost prefix", nested, {}, {}, (host.tmp.path / "old/drive_c/bottle").string(), "dinput8=n,b"},
      {"a prefix we were given stays", inPrefix, "/home/me/.wine-jo", {}, "/home/me/.wine-jo", "dinput8=n,b"},
      {"an empty prefix counts as none", inPrefix, "", {}, (host.tmp.path / "Games/jo").string(), "dinput8=n,b"},
      {"a folder in no prefix", plain, {}, {}, {}, "dinput8=n,b"},
      {"overrides we were given come first", plain, {}, "mscoree,mshtml=", {}, "mscoree,mshtml=;dinput8=n,b"},
      {"our own dinput8 choice stays", plain, {}, "d3d9=n;DINPUT8.dll,xinput1_3=b", {}, "d3d9=n;DINPUT8.dll,xinput1_3=b"},
  };
  for (const Case& c : cases) {
    host.gameFolder(c.dir);
    fs::remove(host.record);
    host.set("WINEPREFIX", c.prefix);
    host.set("WINEDLLOVERRIDES", c.overrides);
    ASSERT_FALSE(startJO(c.dir.string())) << c.what;
    std::map<std::string, std::string> got = host.recorded();
    ASSERT_FALSE(got.empty()) << c.what << ": the stand-in did not run";
    EXPECT_EQ(got["cwd"], c.dir.string()) << c.what;
    EXPECT_EQ(got["arg"], (c.dir / "JointOps.exe").string() + "|/w|/serveonly") << c.what;
    EXPECT_EQ(got.count("WINEPREFIX") ? std::optional(got["WINEPREFIX"]) : std::nullopt, c.wantPrefix) << c.what;
    EXPECT_EQ(got.count("WINEDLLOVERRIDES") ? std::optional(got["WINEDLLOVERRIDES"]) : std::nullopt, c.wantOverrides)
        << c.what;
  }
}

// The game window is where the admin signs in: a Wine game without a screen is not started.
TEST(WineGame, WithoutAScreenTheStartIsRefused) {
  WineHost host;
  const fs::path wineGame = host.gameFolder(host.tmp.path / "jo");
  const fs::path nativeGame = host.tmp.path / "native";
  ASSERT_FALSE(harness::putFile(nativeGame / "JointOps.exe", "#!/bin/sh\necho ran > ran.txt\n"));
  fs::permissions(nativeGame / "JointOps.exe", fs::perms::owner_all);
  struct Case {
    const char* what;
    fs::path dir;
    std::optional<std::string> display, wayland;
    bool starts;
  };
  const Case cases[] = {
      {"no screen at all", wineGame, std::nullopt, std::nullopt, false},
      {"empty screen names", wineGame, "", "", false},
      {"an X display", wineGame, ":0", std::nullopt, true},
      {"a Wayland display", wineGame, std::nullopt, "wayland-0", true},
      {"a native game needs no Wine", nativeGame, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    fs::remove(host.record);
    fs::remove(nativeGame / "ran.txt");
    host.set("DISPLAY", c.display);
    host.set("WAYLAND_DISPLAY", c.wayland);
    const Err err = startJO(c.dir.string());
    if (c.starts) {
      EXPECT_FALSE(err) << c.what << ": " << err.text;
      const fs::path sign = c.dir == nativeGame ? nativeGame / "ran.txt" : host.record;
      const auto deadline = Clock::now() + 10s;
      while (!fs::exists(sign) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(fs::exists(sign)) << c.what;
    } else {
      EXPECT_EQ(err.text, "There is no screen for the game window. Start Tolvane from your desktop session.") << c.what;
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(fs::exists(host.record)) << c.what << ": wine was run";
    }
  }
}

// Wine's own messages go to game-output.log in the settings folder, and a game that ends soon
// after its start says why in the activity log, with its last line as plain text.
TEST(WineGame, AnEarlyEndIsExplainedWithTheLastLineOfTheOutput) {
  WineHost host;
  const fs::path dir = host.gameFolder(host.tmp.path / "jo");
  const std::string fixme = "0009:fixme:heap:RtlSetHeapInformation 0x0 1 0x0 0 stub\n";
  struct Case {
    const char* what;
    std::string output, fail;
    long long afterMs;
    std::string logged;  // empty: nothing is logged
  };
  const std::string longLine(1000, 'x');
  const Case cases[] = {
      {"wine cannot run it", fixme, "wine: could not load kernel32.dll, status c0000135", 3400,
       "JO ended 3 s after it started: wine: could not load kernel32.dll, status c0000135"},
      {"braces and percents are text", "", "{} {0} %s %n {:>99999}", 0, "JO ended 0 s after it started: {} {0} %s %n {:>99999}"},
      {"control characters", "", "a\tb\x1b[31mc\r", 19999, "JO ended 19 s after it started: a b [31mc"},
      {"a long line is cut", "", longLine, 0, "JO ended 0 s after it started: " + std::string(199, 'x') + "\xE2\x80\xA6"},
      {"blank lines after the last words", "last words\n\n  \n", "", 0, "JO ended 0 s after it started: last words"},
      {"no output", "", "", 0, "JO ended 0 s after it started: (no output)"},
      {"an end 20 s after the start is no early end", fixme, "bye", 20000, ""},
  };
  for (const Case& c : cases) {
    const fs::path go = host.tmp.path / "go";
    fs::remove(go);
    host.set("WINE_STANDIN_OUTPUT", c.output.empty() ? std::nullopt : std::optional(c.output));
    host.set("WINE_STANDIN_FAIL", c.fail.empty() ? std::nullopt : std::optional(c.fail));
    host.set("WINE_STANDIN_WAIT", go.string());
    logLine("info", "marker");
    EndWatch watch;
    ASSERT_FALSE(startJO(dir.string(), watch.options())) << c.what;
    watch.ms += c.afterMs;
    ASSERT_FALSE(harness::putFile(go, ""));
    ASSERT_TRUE(watch.ended()) << c.what;
    EXPECT_EQ(lastLogText(), c.logged.empty() ? "marker" : c.logged) << c.what;
    if (!c.logged.empty()) {
      EXPECT_EQ(logTail(1).back().Kind, "err") << c.what;
    }
  }
  // Each start's part of the file begins with a line that names it; the output follows as it came.
  const std::string log = host.outputLog();
  const std::string started = "started: " + fs::path(host.bin / "wine").string() + " " + (dir / "JointOps.exe").string() +
                              " /w /serveonly ----\n";
  EXPECT_NE(log.find(started + fixme + "wine: could not load kernel32.dll, status c0000135\n"), std::string::npos) << log;
  EXPECT_NE(log.find(started + "a\tb\x1b[31mc\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(started + fixme + "bye\n"), std::string::npos) << log;
  EXPECT_EQ(fs::status(host.appdata / "Tolvane" / gameOutputName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A chatty game fills no disk: the file is begun anew before it reaches the limit, and the part
// before is kept once as game-output.log.1.
TEST(WineGame, TheOutputFileStaysUnderTheLimitAndKeepsThePartBefore) {
  WineHost host;
  const fs::path dir = host.gameFolder(host.tmp.path / "jo");
  const fs::path log = host.appdata / "Tolvane" / gameOutputName;
  const fs::path older = fs::path(log) += ".1";
  host.set("WINE_STANDIN_LINES", "25000");  // 2.5 MB in lines of 100 bytes
  host.set("WINE_STANDIN_FAIL", "first run ends");
  {
    EndWatch watch;
    ASSERT_FALSE(startJO(dir.string(), watch.options()));
    ASSERT_TRUE(watch.ended(30s));
  }
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(log), gameOutputLimit);
  EXPECT_LE(fs::file_size(older), gameOutputLimit);
  EXPECT_GT(fs::file_size(older), gameOutputLimit - 65536);  // begun anew only when about full
  EXPECT_TRUE(host.outputLog().ends_with(std::string(99, '0') + "\nfirst run ends\n"));

  host.set("WINE_STANDIN_LINES", "7000");
  host.set("WINE_STANDIN_FAIL", "second run ends");
  {
    EndWatch watch;
    ASSERT_FALSE(startJO(dir.string(), watch.options()));
    ASSERT_TRUE(watch.ended(30s));
  }
  EXPECT_LE(fs::file_size(log), gameOutputLimit);
  EXPECT_TRUE(host.outputLog().ends_with("\nsecond run ends\n"));
  EXPECT_EQ(harness::fileText(older).find("second run ends"), std::string::npos);
  EXPECT_EQ(lastLogText(), "JO ended 0 s after it started: second run ends");
}

// A process table with only the given processes in it.
struct OwnProcs {
  test::TempDir dir{"tvn-procs"};
  void add(int pid) {
    fs::create_directory_symlink(fs::path("/proc") / std::to_string(pid), dir.path / std::to_string(pid));
  }
};

// Two servers on one PC, each from its own folder: ours a Wine game played by the simulated
// game, the other the simulated game started as JointOps.exe. Ours is the configured folder.
TEST(SeveralServers, StopEndsOnlyOursAndTheOtherBlocksNothing) {
  WineHost host;
  const fs::path ours = host.gameFolder(host.tmp.path / "ours/drive_c/JO");
  const int port = test::freePort();
  ASSERT_FALSE(harness::putFile(ours / "game.cfg", "remote_admin_port = " + std::to_string(port) + "\r\n"));
  harness::SimFolder otherSetup;
  otherSetup.asGame = true;
  harness::SimProcess other(host.tmp.path / "other", otherSetup);
  ASSERT_TRUE(other.waitListening()) << other.output();
  ASSERT_FALSE(updateConf([&](Config& c) { c.JODir = ours.string(); }));
  struct Reset {
    ~Reset() { (void)updateConf([](Config& c) { c.JODir.clear(); }); }
  } reset;

  // The other server's game is not ours: the start and the file edits are not held up by it.
  EXPECT_FALSE(joRunning());
  host.set("WINE_STANDIN_GAME", harness::simulatorPath().string());
  ASSERT_FALSE(startJO(ours.string()));
  const auto deadline = Clock::now() + 20s;
  while (!joRunning() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(joRunning());
  const unsigned me = platform::currentUser();
  const std::vector<int> ourGame = platform::gameProcessesIn("/proc", me, ours);
  ASSERT_EQ(ourGame.size(), 1u);
  EXPECT_EQ(platform::gameProcessesIn("/proc", me, other.dir), std::vector<int>{other.child.pid});

  // Ours is stopped; the other runs on. Where this test sees only its own processes, the stop is
  // the one the page's button makes (the configured folder, the whole process table).
  Err stopped;
  if (::getpid() == 1) {
    stopped = stopJO();
  } else {
    OwnProcs procs;
    procs.add(ourGame[0]);
    procs.add(other.child.pid);
    StopOptions o;
    o.procRoot = procs.dir.path;
    o.dir = ours;
    o.interval = 20ms;
    stopped = stopJO(o);
  }
  EXPECT_FALSE(stopped) << stopped.text;
  EXPECT_FALSE(joRunning());
  const auto goneBy = Clock::now() + 10s;  // the start's own thread reaps it
  while (fs::exists(fs::path("/proc") / std::to_string(ourGame[0])) && Clock::now() < goneBy) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(ourGame[0])));
  EXPECT_TRUE(other.child.running());
  EXPECT_TRUE(platform::gameRunning(other.dir));
}

}  // namespace
}  // namespace tvn
