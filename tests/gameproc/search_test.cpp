// The game-folder search over small folder trees of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "gameproc/process.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Tree {
  test::TempDir tmp{"tvn-search"};
  fs::path root = tmp.path / "root";
  Tree() { fs::create_directories(root); }
  fs::path game(const std::string& rel, const std::string& file = "JointOps.exe") {
    fs::path dir = root / rel;
    EXPECT_FALSE(harness::putFile(dir / file, "MZ"));
    return dir;
  }
  std::vector<std::string> find(std::vector<SearchRoot> roots) {
    SearchOptions o;
    o.roots = std::move(roots);
    return findJOCandidates(o);
  }
  std::vector<std::string> findFromRoot() { return find({{root, 3, true}}); }
};

TEST(FindJOCandidates, FindsGamesByTheRulesOfNameAndDepth) {
  Tree t;
  const fs::path capital = t.game("a/JO", "JOINTOPS.EXE");
  fs::create_directories(t.root / "b/JointOps.exe");                    // a folder, not a game
  const fs::path deepest = t.game("c/d/e");                              // three levels: found
  t.game("f/g/h/i");                                                     // four levels: too deep
  const fs::path steam = t.game("SteamLibrary/steamapps/common/Joint Operations/x");  // free levels
  t.game("usr/games/jo");                                                // system folder below /
  t.game("opt/Windows/jo");                                              // skipped everywhere
  const fs::path notSystem = t.game("opt/usr");                          // "usr" only counts below /
  EXPECT_EQ(t.findFromRoot(),
            (std::vector<std::string>{steam.string(), capital.string(), deepest.string(), notSystem.string()}));
}

TEST(FindJOCandidates, AGameReachedFromTwoRootsIsListedOnce) {
  Tree t;
  const fs::path home = t.root / "srv";
  const fs::path jo = t.game("srv/jo");
  // First from the inner root with more depth, then again from the outer one.
  EXPECT_EQ(t.find({{home, 3, false}, {t.root, 3, true}}), std::vector<std::string>{jo.string()});
  // The other way round the outer root finds it first; the inner root adds nothing.
  EXPECT_EQ(t.find({{t.root, 3, true}, {home, 3, false}}), std::vector<std::string>{jo.string()});
  // A second spelling of the same folder (a link) is not a second game.
  fs::create_directory_symlink(jo, t.root / "zlink");
  EXPECT_EQ(t.findFromRoot(), std::vector<std::string>{jo.string()});
}

TEST(FindJOCandidates, StopsAfterTheThirteenthFind) {
  Tree t;
  std::vector<std::string> want;
  for (int i = 1; i <= 16; ++i) {
    std::string name = (i < 10 ? "g0" : "g") + std::to_string(i);
    fs::path dir = t.game(name);
    if (i <= 13) want.push_back(dir.string());
  }
  EXPECT_EQ(t.findFromRoot(), want);
}

TEST(FindJOCandidates, ALinkLoopEndsQuickly) {
  Tree t;
  // Names with "steam" cost no depth, so only the loop rule can end this.
  fs::create_directories(t.root / "SteamLibrary");
  fs::create_directory_symlink(t.root / "SteamLibrary", t.root / "SteamLibrary/steamloop");
  fs::create_directory_symlink(t.root, t.root / "SteamLibrary/steamup");
  const fs::path jo = t.game("SteamLibrary/steamapps/common/jo");
  int visits = 0;
  SearchOptions o;
  o.roots = {{t.root, 3, true}};
  o.now = [&] {
    ++visits;
    return std::chrono::steady_clock::time_point{};
  };
  EXPECT_EQ(findJOCandidates(o), std::vector<std::string>{jo.string()});
  EXPECT_LT(visits, 20);
}

TEST(FindJOCandidates, TheDeadlineEndsTheSearchWithWhatWasFound) {
  Tree t;
  const fs::path a = t.game("a");
  const fs::path b = t.game("b");
  t.game("c");
  // Every look at the clock costs 6 s of the 20: the root, "a" and "b" fit, "c" does not.
  std::chrono::steady_clock::time_point clock{};
  SearchOptions o;
  o.roots = {{t.root, 3, true}};
  o.now = [&] { return clock += 6s; };
  EXPECT_EQ(findJOCandidates(o), (std::vector<std::string>{a.string(), b.string()}));
}

TEST(FindJOCandidates, TheDefaultRootsAreHomeItsWineDriveAndTheSystemRoot) {
  test::TempDir home;
  test::EnvGuard env("HOME", home.path.string() + "/");
  auto roots = defaultSearch().roots;
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].dir, home.path);
  EXPECT_EQ(roots[1].dir, "/");
  EXPECT_TRUE(roots[1].systemRoot);
  fs::create_directories(home.path / ".wine/drive_c");
  roots = defaultSearch().roots;
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[1].dir, home.path / ".wine/drive_c");
  for (const auto& r : roots) EXPECT_EQ(r.depth, 3);
}

}  // namespace
}  // namespace tvn
