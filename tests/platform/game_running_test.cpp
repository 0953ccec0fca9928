#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

struct FakeProc {
  test::TempDir dir;
  fs::path root = dir.path;
  void add(const std::string& pid, const std::string& comm, const std::string& argv0, char state) {
    fs::create_directories(root / pid);
    std::ofstream(root / pid / "comm") << comm << "\n";
    std::ofstream(root / pid / "cmdline", std::ios::binary) << argv0 << std::string(1, '\0') << "/w" << std::string(1, '\0');
    std::ofstream(root / pid / "stat") << pid << " (" << comm << ") " << state << " 1 1 1";
  }
};

TEST(GameRunning, RecognisesTheGameByNameOrArgumentZero) {
  struct Case {
    const char* what;
    std::string comm, argv0;
    char state;
    bool running;
  };
  const Case cases[] = {
      {"comm, any case", "JOINTOPS.EXE", "/x/other", 'S', true},
      {"wine path in argv0", "wine-preloader", R"(C:\Games\JO\JointOps.exe)", 'R', true},
      {"unix path in argv0", "sh", "/games/jo/jointops.exe", 'S', true},
      {"zombie", "JointOps.exe", "JointOps.exe", 'Z', false},
      {"other program", "bash", "/bin/bash", 'S', false},
      {"name only as a prefix", "JointOps.exe.bak", "/x/JointOps.exe2", 'S', false},
      {"name only as a suffix", "xJointOps.exe", "/x/MyJointOps.exe", 'S', false},
      {"argv0 longer than one read", "wine", std::string(5000, 'd') + "\\JointOps.exe", 'S', true},
      {"parenthesis in comm", "a) (JointOps.exe", "/bin/a", 'S', false},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    proc.add("42", c.comm, c.argv0, c.state);
    fs::create_directories(proc.root / "self");  // not a process number: skipped
    EXPECT_EQ(platform::gameRunningIn(proc.root), c.running) << c.what;
  }
}

TEST(GameRunning, AnUnreadableTableMeansNotRunning) {
  EXPECT_FALSE(platform::gameRunningIn("/nonexistent/proc"));
}

// A process that ends mid-scan leaves files that open but fail to read; the scan
// skips it and still finds the game.
TEST(GameRunning, AFileThatFailsToReadSkipsOnlyThatProcess) {
  FakeProc proc;
  fs::create_directories(proc.root / "7" / "stat");  // reading a folder fails with EISDIR
  fs::create_directories(proc.root / "7" / "comm");
  fs::create_directories(proc.root / "7" / "cmdline");
  EXPECT_FALSE(platform::gameRunningIn(proc.root));
  proc.add("8", "JointOps.exe", "JointOps.exe", 'S');
  EXPECT_TRUE(platform::gameRunningIn(proc.root));
}

}  // namespace
}  // namespace tvn
