// The shared harness itself: child programs (started through /bin/sh), fixture files, the
// environment guard, and a simulator that cannot start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/harness/harness.h"

namespace tvn::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs short shell scripts as real child processes and checks what the harness reports of them:
// exit status, captured output, waiting and stopping. The last tests cover the temporary folder,
// file and environment helpers and a simulator whose folder cannot be made. shell() only fills in
// a Launch, so a test can still set environment, folder or output files before start() runs it.
// start() and putFile() return an error that is true on failure, hence ASSERT_FALSE for success.
Launch shell(const std::string& script) {
  Launch launch;
  launch.args = {"/bin/sh", "-c", script};
  return launch;
}

TEST(Child, CapturesBothStreamsAndGetsItsEnvironmentFolderAndStatus) {
  TempDir tmp;
  Launch launch = shell(R"(echo out; echo err >&2; echo "$TVN_HARNESS_X"; pwd; exit 3)");
  // The space and the second '=' show that the value arrives whole.
  launch.env = {{"TVN_HARNESS_X", "a b=c"}};
  launch.workDir = tmp.path;
  Child child;
  ASSERT_FALSE(child.start(launch));
  EXPECT_EQ(child.waitExit(10s), 3);
  EXPECT_FALSE(child.running());
  // canonical() is needed because pwd may print the resolved path when the temporary folder lies
  // behind a symbolic link.
  EXPECT_EQ(child.out(), "out\na b=c\n" + fs::canonical(tmp.path).string() + "\n");
  EXPECT_EQ(child.err(), "err\n");
}

TEST(Child, SendsOutputToFilesWhenAsked) {
  TempDir tmp;
  Launch launch = shell("echo to-out; echo to-err >&2");
  launch.outFile = tmp.path / "out.txt";
  launch.errFile = tmp.path / "err.txt";
  // Longer than the new output, so a file opened without being emptied would keep a tail of it and
  // fail the comparison.
  ASSERT_FALSE(putFile(launch.outFile, "old text that must go\n"));
  Child child;
  ASSERT_FALSE(child.start(launch));
  EXPECT_EQ(child.waitExit(10s), 0);
  EXPECT_EQ(fileText(tmp.path / "out.txt"), "to-out\n");
  EXPECT_EQ(fileText(tmp.path / "err.txt"), "to-err\n");
  EXPECT_EQ(child.out(), "");
}

TEST(Child, AFailedStartIsAnErrorAndNothingWaits) {
  TempDir tmp;
  struct Case {
    const char* what;
    Launch launch;
  };
  Launch noFolder = shell("exit 0");
  noFolder.workDir = tmp.path / "missing";
  Launch noOutFolder = shell("exit 0");
  noOutFolder.outFile = tmp.path / "missing" / "out.txt";
  const std::vector<Case> cases{
      {"no such program", Launch{{(tmp.path / "nothing-here").string()}}},
      {"no arguments", Launch{}},
      {"missing working folder", noFolder},
      {"output file in a missing folder", noOutFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Child child;
    EXPECT_TRUE(child.start(c.launch));
    EXPECT_FALSE(child.running());
    // With no child there is no status or output to wait for, so these calls answer nullopt or
    // false.
    EXPECT_EQ(child.waitExit(10s), std::nullopt);
    EXPECT_FALSE(child.waitOutput("x", 10s));
    EXPECT_EQ(child.stop(10s), std::nullopt);
  }
  Child twice;
  ASSERT_FALSE(twice.start(shell("exit 0")));
  // One Child runs one program: a second start is an error, whether or not the first script has
  // ended by then.
  EXPECT_TRUE(twice.start(shell("exit 0")));
}

// A process the child leaves behind keeps its output pipe open; the child's end must still be
// seen, with all it wrote.
TEST(Child, TheEndIsSeenWhileALeftBehindProcessHoldsTheOutput) {
  Child child;
  // The background sleep inherits the output pipe, and $! prints its process id as the first line.
  // The 100000 bytes are more than a default Linux pipe holds (65536), so the output must be read
  // while the script runs.
  ASSERT_FALSE(child.start(shell("sleep 30 & echo $!; head -c 100000 /dev/zero | tr '\\000' x; exit 4")));
  EXPECT_EQ(child.waitExit(10s), 4);
  const std::string out = child.out();
  const int leftBehind = std::atoi(out.c_str());
  // atoi gives 0 when no id was printed, and kill(0) would hit the test's own process group.
  if (leftBehind > 0) ::kill(leftBehind, SIGKILL);
  // With the id 1234 the newline is at 4, so the size must be 4 + 1 + 100000 = 100005.
  EXPECT_EQ(out.size(), out.find('\n') + 1 + 100000);
}

TEST(Child, StopAsksFirstThenKills) {
  struct Case {
    const char* what;
    const char* trap;
    std::chrono::milliseconds grace;
    // Empty when a signal ended the child, since there is then no exit code.
    std::optional<int> status;
  };
  const std::vector<Case> cases{
      {"ends by itself on the request", "trap 'exit 7' TERM", 10s, 7},
      {"ends by the signal", "true", 10s, std::nullopt},
      {"ignores the request and is killed", "trap '' TERM", 300ms, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Child child;
    // The shell runs a trap only between commands, so the short sleeps let it react within about
    // 0.1 s. 300 rounds end the script after some 30 s if nothing stops it.
    ASSERT_FALSE(child.start(shell(std::string(c.trap) +
                                   "; echo ready; i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done")));
    // "ready" is printed after the trap is set; a stop sent earlier could meet the shell without
    // it.
    ASSERT_TRUE(child.waitOutput("ready", 10s));
    EXPECT_EQ(child.stop(c.grace), c.status);
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.signal(SIGTERM));
  }
}

TEST(Child, WaitLineWaitsForTheWholeLine) {
  Child child;
  ASSERT_FALSE(child.start(shell("printf 'one\\nsays listening'; sleep 0.3; printf ' on 127.0.0.1:4\\r\\nthree\\n'")));
  // The first piece ends at "listening", so the match needs the second, 0.3 s later. The line
  // comes back without its \r\n.
  EXPECT_EQ(child.waitLine("listening on", 10s), "says listening on 127.0.0.1:4");
  EXPECT_EQ(child.waitLine("not said", 10s), std::nullopt);  // returns once the child ended
}

TEST(Fixtures, FilesFoldersAndEnvironmentArePutBack) {
  fs::path kept;
  {
    TempDir tmp("tvn-harness");
    kept = tmp.path;
    EXPECT_EQ(tmp.path.filename().string().rfind("tvn-harness-", 0), 0u);
    ASSERT_FALSE(putFile(tmp.path / "a" / "b" / "c.txt", "bytes\r\n"));
    EXPECT_EQ(fileText(tmp.path / "a" / "b" / "c.txt"), "bytes\r\n");
    // A missing file reads as empty text, not as an error.
    EXPECT_EQ(fileText(tmp.path / "none.txt"), "");
    EXPECT_TRUE(putFile(tmp.path / "a" / "b" / "c.txt" / "d.txt", "x"));  // below a file
  }
  EXPECT_FALSE(fs::exists(kept));

  ::setenv("TVN_HARNESS_SET", "before", 1);
  ::unsetenv("TVN_HARNESS_UNSET");
  {
    // nullopt removes the variable for the guard's lifetime; afterwards "before" returns, and the
    // variable that was unset is unset again, not left empty.
    EnvGuard changed("TVN_HARNESS_SET", std::nullopt);
    EnvGuard added("TVN_HARNESS_UNSET", "during");
    EXPECT_EQ(std::getenv("TVN_HARNESS_SET"), nullptr);
    EXPECT_STREQ(std::getenv("TVN_HARNESS_UNSET"), "during");
  }
  EXPECT_STREQ(std::getenv("TVN_HARNESS_SET"), "before");
  EXPECT_EQ(std::getenv("TVN_HARNESS_UNSET"), nullptr);
  ::unsetenv("TVN_HARNESS_SET");
}

TEST(SimProcess, AFolderThatCannotBeMadeIsReported) {
  TempDir tmp;
  // A plain file where a parent folder is needed makes creating the folder fail, even for root,
  // which missing permissions would not.
  ASSERT_FALSE(putFile(tmp.path / "file", "x"));
  SimProcess sim(tmp.path / "file" / "game", SimFolder{});
  EXPECT_TRUE(sim.startErr);
  EXPECT_FALSE(sim.waitListening(10s));
  // The reason is part of output(), so tests that print it on a failed wait show why.
  EXPECT_NE(sim.output().find("the simulator did not start: "), std::string::npos) << sim.output();
}

}  // namespace
}  // namespace tvn::harness
