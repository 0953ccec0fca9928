// The game's program file in any letter case: Linux names are case-sensitive, and a game copied
// from a CD or another system is often spelled JOINTOPS.EXE or jointops.exe. The folder search
// offers such a folder, so the start must take it as it is spelled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gameproc/process.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits (bounded) until the file holds a whole line; its text.
std::string waitLine(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = harness::fileText(file);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(GameProgram, FindsTheNameInAnyLetterCase) {
  struct Case {
    const char* what;
    std::vector<std::string> files;    // "name/" is a folder
    std::string want;                  // the name found in the folder
  };
  const Case cases[] = {
      {"nothing there: the usual spelling", {}, "JointOps.exe"},
      {"the usual spelling", {"JointOps.exe"}, "JointOps.exe"},
      {"lower case", {"jointops.exe"}, "jointops.exe"},
      {"upper case", {"JOINTOPS.EXE"}, "JOINTOPS.EXE"},
      {"the usual spelling wins", {"jointops.exe", "JointOps.exe", "JOINTOPS.EXE"}, "JointOps.exe"},
      {"otherwise byte order", {"jointops.exe", "JointOps.EXE"}, "JointOps.EXE"},
      {"a folder is no program", {"JOINTOPS.EXE/", "jointops.exe"}, "jointops.exe"},
      {"only the whole name counts", {"jointops.exe.bak", "xjointops.exe", "jointops.ex"}, "JointOps.exe"},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    for (const std::string& f : c.files) {
      if (f.back() == '/') fs::create_directories(tmp.path / f);
      else ASSERT_FALSE(harness::putFile(tmp.path / f, "MZ"));
    }
    EXPECT_EQ(platform::gameProgram(tmp.path), tmp.path / c.want) << c.what;
  }
  // A folder that cannot be read: the usual spelling.
  EXPECT_EQ(platform::gameProgram("/nonexistent/tvn-game"), fs::path("/nonexistent/tvn-game/JointOps.exe"));
}

TEST(StartJO, StartsTheProgramAsItIsSpelled) {
  test::TempDir tmp;
  // The settings folder is the test's own, and a Wine game has a screen to open its window on
  // (the stand-in below opens none).
  test::EnvGuard appdata("APPDATA", (tmp.path / "appdata").string());
  test::EnvGuard display("DISPLAY", ":9");
  // A native game: it runs in its folder with its switches.
  const fs::path native = tmp.path / "native";
  ASSERT_FALSE(harness::putFile(native / "jointops.exe",
                                "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > args.tmp && mv args.tmp args.txt\n"));
  fs::permissions(native / "jointops.exe", fs::perms::owner_all);
  ASSERT_FALSE(startJO(native.string()));
  EXPECT_EQ(waitLine(native / "args.txt"), native.string() + "\n/w\n/serveonly\n");

  // A Windows game: wine is given the file's own spelling.
  const fs::path bin = tmp.path / "bin";
  const fs::path windows = tmp.path / "windows";
  ASSERT_FALSE(harness::putFile(bin / "wine", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.tmp && mv args.tmp args.txt\n"));
  fs::permissions(bin / "wine", fs::perms::owner_all);
  ASSERT_FALSE(harness::putFile(windows / "JOINTOPS.EXE", "MZ\x90"));
  test::EnvGuard path("PATH", bin.string() + ":/usr/bin:/bin");
  ASSERT_FALSE(startJO(windows.string()));
  EXPECT_EQ(waitLine(windows / "args.txt"), (windows / "JOINTOPS.EXE").string() + "\n/w\n/serveonly\n");
}

}  // namespace
}  // namespace tvn
