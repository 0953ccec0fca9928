// startJO and stopJO against small stand-in games. Every stop looks only at a process table of
// the test's own (links to the real /proc entries of the games it started), so no other
// JointOps.exe on this machine is ever signalled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "gameproc/process.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void putScript(const fs::path& file, const std::string& body) {
  ASSERT_FALSE(harness::putFile(file, body)) << file;
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Waits (bounded) until the file exists and holds a whole line; its text.
std::string waitFile(const fs::path& file, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = harness::fileText(file);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// A start writes the game's output into the settings folder: this suite's is a folder of its own,
// never the user's.
struct OwnSettingsFolder : ::testing::Environment {
  std::unique_ptr<test::TempDir> dir;
  std::unique_ptr<test::EnvGuard> appdata;
  void SetUp() override {
    dir = std::make_unique<test::TempDir>("tvn-appdata");
    appdata = std::make_unique<test::EnvGuard>("APPDATA", dir->path.string());
  }
  void TearDown() override {
    appdata.reset();
    dir.reset();
  }
};
[[maybe_unused]] ::testing::Environment* const ownSettingsFolder =
    ::testing::AddGlobalTestEnvironment(new OwnSettingsFolder);

bool processExists(int pid) { return fs::exists(fs::path("/proc") / std::to_string(pid)); }

bool waitGone(int pid, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (processExists(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A game script: records its pid, working folder and arguments (after writing them whole),
// reacts to SIGTERM as told, and ends by itself after at most ~30 s.
std::string gameScript(const std::string& onTerm) {
  return "#!/bin/sh\n" + onTerm +
         "\nprintf '%s\\n' \"$PWD\" \"$@\" > args.tmp && mv args.tmp args.txt\n"
         "echo $$ > pid.tmp && mv pid.tmp pid.txt\n"
         "i=0; while [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
}

// A process table with only the given processes in it.
struct OwnProcs {
  test::TempDir dir{"tvn-procs"};
  void add(int pid) {
    fs::create_directory_symlink(fs::path("/proc") / std::to_string(pid), dir.path / std::to_string(pid));
  }
};

struct Started {
  test::TempDir tmp{"tvn-game"};
  fs::path game = tmp.path / "Joint Operations";
  int pid = 0;
  // Starts the script game through startJO and learns its pid.
  void start(const std::string& onTerm) {
    putScript(game / "JointOps.exe", gameScript(onTerm));
    ASSERT_FALSE(startJO(game.string()));
    std::string text = waitFile(game / "pid.txt");
    ASSERT_FALSE(text.empty()) << "the game did not start";
    pid = std::stoi(text);
  }
  ~Started() {
    if (pid > 0 && processExists(pid)) ::kill(pid, SIGKILL);
  }
};

TEST(StartJO, RunsANativeGameInItsFolderWithItsSwitchesAndNothingElseInherited) {
  // A descriptor without close-on-exec that must not reach the game.
  test::TempDir tmp;
  const fs::path marker = tmp.path / "marker";
  int leak = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leak, 0);
  Started g;
  g.start("trap 'exit 0' TERM");
  ::close(leak);
  if (g.pid <= 0) return;
  EXPECT_EQ(harness::fileText(g.game / "args.txt"), g.game.string() + "\n/w\n/serveonly\n");

  // Its own session, standard input on /dev/null, output and error on one pipe (to the output
  // file), and nothing else.
  std::string stat = harness::fileText(fs::path("/proc") / std::to_string(g.pid) / "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, std::to_string(g.pid));
  for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(g.pid) / "fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(fd.path(), ec);
    EXPECT_NE(target, marker) << "descriptor " << fd.path().filename() << " was inherited";
    const int n = std::stoi(fd.path().filename().string());
    if (n == 0) {
      EXPECT_EQ(target, "/dev/null");
    } else if (n == 1 || n == 2) {
      EXPECT_TRUE(target.string().starts_with("pipe:[")) << target;
    }
  }
  EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(g.pid) / "fd/1"),
            fs::read_symlink(fs::path("/proc") / std::to_string(g.pid) / "fd/2"));
}

TEST(StartJO, AGameThatEndsIsReapedAndLeavesNoZombie) {
  test::TempDir tmp;
  putScript(tmp.path / "JointOps.exe", "#!/bin/sh\necho $$ > pid.tmp && mv pid.tmp pid.txt\n");
  ASSERT_FALSE(startJO(tmp.path.string()));
  std::string text = waitFile(tmp.path / "pid.txt");
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(waitGone(std::stoi(text))) << "the ended game still has a process-table entry";
}

TEST(StartJO, ANonNativeGameRunsUnderWineFromPath) {
  test::TempDir tmp;
  const fs::path bin = tmp.path / "bin";
  const fs::path game = tmp.path / "jo";
  fs::create_directories(bin);
  putScript(bin / "wine", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > args.tmp && mv args.tmp args.txt\n");
  struct Case {
    const char* what;
    bool executable;
  };
  for (const Case c : {Case{"a Windows program", false}, Case{"executable, but neither ELF nor #!", true}}) {
    fs::remove(game / "args.txt");
    ASSERT_FALSE(harness::putFile(game / "JointOps.exe", "MZ\x90\x00 windows program"));
    if (c.executable) fs::permissions(game / "JointOps.exe", fs::perms::owner_all);
    test::EnvGuard path("PATH", bin.string() + ":/usr/bin:/bin");  // ours comes first
    test::EnvGuard display("DISPLAY", ":0");                        // a Wine game needs a screen
    ASSERT_FALSE(startJO(game.string())) << c.what;
    EXPECT_EQ(waitFile(game / "args.txt"), game.string() + "\n" + (game / "JointOps.exe").string() + "\n/w\n/serveonly\n")
        << c.what;
  }
}

TEST(StartJO, RefusesWhatCannotBeStarted) {
  test::TempDir tmp;
  const fs::path empty = tmp.path / "empty";
  const fs::path folderNamedLikeTheGame = tmp.path / "dirgame";
  const fs::path windowsGame = tmp.path / "wingame";
  fs::create_directories(empty);
  fs::create_directories(folderNamedLikeTheGame / "JointOps.exe");
  ASSERT_FALSE(harness::putFile(windowsGame / "JointOps.exe", "MZ"));
  test::EnvGuard path("PATH", (tmp.path / "nowhere").string() + ":relative/bin");

  EXPECT_EQ(startJO(empty.string()).text, (empty / "JointOps.exe").string() + " was not found");
  EXPECT_EQ(startJO(folderNamedLikeTheGame.string()).text, (folderNamedLikeTheGame / "JointOps.exe").string() + " was not found");
  EXPECT_EQ(startJO(windowsGame.string()).text, "wine is not installed");
  EXPECT_EQ(startJO("").text, "the JO folder is not set up yet");
}

// Counts the waits instead of sleeping them out (a short real pause lets the game react).
struct FastClock {
  int sleeps = 0;
  StopOptions options(const fs::path& procRoot) {
    StopOptions o;
    o.procRoot = procRoot;
    o.interval = 20ms;
    o.sleep = [this](std::chrono::milliseconds d) {
      ++sleeps;
      std::this_thread::sleep_for(d);
    };
    return o;
  }
};

TEST(StopJO, APoliteGameEndsWithoutForce) {
  Started g;
  g.start("trap 'exit 0' TERM");
  if (g.pid <= 0) return;
  OwnProcs procs;
  procs.add(g.pid);
  FastClock clock;
  EXPECT_FALSE(stopJO(clock.options(procs.dir.path)));
  EXPECT_LT(clock.sleeps, 16);
  EXPECT_TRUE(waitGone(g.pid));
}

TEST(StopJO, AGameThatIgnoresTheRequestIsKilledAfterTheSixteenthCheck) {
  Started g;
  g.start("trap '' TERM");
  if (g.pid <= 0) return;
  OwnProcs procs;
  procs.add(g.pid);
  FastClock clock;
  EXPECT_FALSE(stopJO(clock.options(procs.dir.path)));
  EXPECT_GE(clock.sleeps, 16);
  EXPECT_TRUE(waitGone(g.pid));
}

// Another account's game is left alone: it does not count, so the stop succeeds after one
// check, and it is never signalled. (The game is the test's own; the stop is told that only
// another owner's processes count.)
TEST(StopJO, AnotherAccountsGameIsNeitherCountedNorSignalled) {
  Started g;
  g.start("trap 'echo term > term.txt; exit 0' TERM");
  if (g.pid <= 0) return;
  OwnProcs procs;
  procs.add(g.pid);
  FastClock clock;
  StopOptions o = clock.options(procs.dir.path);
  o.owner = platform::currentUser() + 1;
  EXPECT_FALSE(stopJO(o));
  EXPECT_EQ(clock.sleeps, 1);
  EXPECT_FALSE(platform::signalGame(procs.dir.path, o.owner, g.pid, true));
  std::this_thread::sleep_for(200ms);  // the game reacts to SIGTERM within 50 ms
  EXPECT_TRUE(processExists(g.pid));
  EXPECT_FALSE(fs::exists(g.game / "term.txt"));
}

// A signal goes only to a process that counts as the game at that moment.
TEST(StopJO, SignalsOnlyAProcessThatCountsAsTheGame) {
  harness::Child other;
  harness::Launch sleeper;
  sleeper.args = {"/bin/sleep", "30"};
  ASSERT_FALSE(other.start(sleeper));
  Started g;
  g.start("trap 'exit 0' TERM");
  if (g.pid <= 0) return;
  OwnProcs procs;
  procs.add(other.pid);
  procs.add(g.pid);
  const unsigned me = platform::currentUser();
  EXPECT_FALSE(platform::signalGame(procs.dir.path, me, other.pid, false));  // not named as the game
  EXPECT_FALSE(platform::signalGame(procs.dir.path, me, 99999999, false));   // no such process
  EXPECT_TRUE(other.running());
  EXPECT_TRUE(platform::signalGame(procs.dir.path, me, g.pid, false));
  EXPECT_TRUE(waitGone(g.pid));
}

// A game this program may not signal (another user's process that still counts as the game,
// here the test's own game seen from a thread that runs as "nobody"): the stop reports at once
// that the signal was refused and why, instead of waiting eight seconds and calling it a hang.
TEST(StopJO, AGameThatMayNotBeSignalledIsReportedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run one thread as another user";
  Started g;
  g.start("trap 'echo term > term.txt; exit 0' TERM");
  if (g.pid <= 0) return;
  OwnProcs procs;
  procs.add(g.pid);
  fs::permissions(procs.dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  FastClock clock;
  StopOptions o = clock.options(procs.dir.path);
  o.owner = 0;  // the game's owner: it counts as the game, but "nobody" may not signal it
  Err err;
  bool changed = false;
  std::thread asNobody([&] {
    // Only this thread changes its user (the raw call, not the C library's, which changes all
    // threads); the saved id 0 lets it change back.
    if (::syscall(SYS_setresuid, 65534, 65534, 0) != 0) return;
    changed = true;
    err = stopJO(o);
    (void)::syscall(SYS_setresuid, 0, 0, 0);
  });
  asNobody.join();
  ASSERT_TRUE(changed);
  EXPECT_EQ(err.text, "JointOps.exe (process " + std::to_string(g.pid) +
                          ") could not be signalled: Operation not permitted");
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_TRUE(processExists(g.pid));
  EXPECT_FALSE(fs::exists(g.game / "term.txt"));
}

TEST(StopJO, NothingRunningIsSuccessAfterOneCheck) {
  OwnProcs procs;
  FastClock clock;
  EXPECT_FALSE(stopJO(clock.options(procs.dir.path)));
  EXPECT_EQ(clock.sleeps, 1);
}

// A process that stays in the table whatever is sent (its number is beyond any real one, so
// the signals reach nobody): the stop reports it instead of claiming success.
TEST(StopJO, AGameThatOutlivesTheForcedEndIsAnError) {
  OwnProcs procs;
  const fs::path fake = procs.dir.path / "99999999";
  ASSERT_FALSE(harness::putFile(fake / "stat", "99999999 (JointOps.exe) S 1 1 1"));
  ASSERT_FALSE(harness::putFile(fake / "comm", "JointOps.exe\n"));
  StopOptions o;
  o.procRoot = procs.dir.path;
  int sleeps = 0;
  o.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
  EXPECT_EQ(stopJO(o).text, "JointOps.exe is still running after it was force-stopped");
  EXPECT_EQ(sleeps, 16 + 10);
}

// The shared simulator, placed as the game's JointOps.exe: a real ELF game that leaves on SIGTERM.
TEST(StopJO, StopsTheSimulatedGame) {
  test::TempDir tmp;
  harness::SimFolder setup;
  setup.asGame = true;
  harness::SimProcess sim(tmp.path / "game", setup);
  ASSERT_TRUE(sim.waitListening()) << sim.output();
  OwnProcs procs;
  procs.add(sim.child.pid);
  EXPECT_TRUE(platform::gameRunningIn(procs.dir.path));
  FastClock clock;
  // A polite end within 5 s: a sanitizer build on a busy machine takes longer than the usual
  // 16 checks of 20 ms to leave, and the force would then end it (the check below would fail).
  StopOptions o = clock.options(procs.dir.path);
  o.checks = 250;
  EXPECT_FALSE(stopJO(o));
  EXPECT_TRUE(sim.child.waitExit(5s).has_value()) << "ended by a signal, not by itself";
  EXPECT_LT(clock.sleeps, o.checks);
}

// The running fact the polled state shows: kept between checks, forgotten by our own start and
// stop, so the answer after either is asked afresh.
TEST(RunningFact, OurStartAndStopForgetTheKeptAnswer) {
  if (joRunning()) GTEST_SKIP() << "a JointOps.exe process runs on this machine";
  const std::chrono::milliseconds old = setRunningFactAge(1h);
  EXPECT_FALSE(joRunningKnown());
  Started g;
  g.start("trap 'exit 0' TERM");
  EXPECT_TRUE(joRunningKnown()) << "the start forgot the kept 'not running'";

  // Ended behind our back: the kept answer stands until the fact's age or our own stop.
  ASSERT_EQ(::kill(g.pid, SIGKILL), 0);
  ASSERT_TRUE(waitGone(g.pid));
  EXPECT_TRUE(joRunningKnown());
  OwnProcs none;
  FastClock clock;
  EXPECT_FALSE(stopJO(clock.options(none.dir.path)));
  EXPECT_FALSE(joRunningKnown()) << "the stop forgot the kept 'running'";

  // With no age at all every question looks afresh.
  setRunningFactAge(0ms);
  Started h;
  h.start("trap 'exit 0' TERM");
  EXPECT_TRUE(joRunningKnown());
  ASSERT_EQ(::kill(h.pid, SIGKILL), 0);
  ASSERT_TRUE(waitGone(h.pid));
  EXPECT_FALSE(joRunningKnown());
  setRunningFactAge(old);
}

}  // namespace
}  // namespace tvn
