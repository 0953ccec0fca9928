// The game-folder search over small folder trees of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "gameproc/process.h"
#include "platform/platform.h"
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

// A folder on a network or FUSE file system is never entered, whether reached from a root, as a
// root, or through a link; the probe is asked before anything else is asked of the folder.
TEST(FindJOCandidates, FoldersOnNetworkFileSystemsAreNotEntered) {
  Tree t;
  const fs::path local = t.game("local/jo");
  t.game("net/jo");
  t.game("net/deeper/jo");
  fs::create_directory_symlink(t.root / "net", t.root / "mnt-link");
  const fs::path netRoot = t.root / "net";
  std::vector<fs::path> asked;
  SearchOptions o;
  o.roots = {{netRoot, 3, false}, {t.root, 3, true}};
  o.remote = [&](const fs::path& dir) {
    asked.push_back(dir);
    return dir == netRoot || dir == t.root / "mnt-link";  // the stand-in for an NFS or FUSE mount
  };
  EXPECT_EQ(findJOCandidates(o), std::vector<std::string>{local.string()});
  for (const fs::path& dir : asked) {
    EXPECT_FALSE(dir.string().starts_with(netRoot.string() + "/")) << dir << " lies inside the network folder";
  }
  EXPECT_FALSE(platform::onRemoteFileSystem(t.root)) << "a local temporary folder";
}

// A probe that blocks until the test lets it go: a folder whose system calls do not answer.
struct StuckFolder {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

// One search at a time, and a caller never waits much past the deadline: a search stuck in a
// folder that does not answer holds no caller, and no second search is started beside it.
TEST(SharedSearch, OneAtATimeAndNoCallerWaitsPastTheDeadline) {
  Tree t;
  const fs::path jo = t.game("jo");
  auto stuck = std::make_shared<StuckFolder>();  // the left-alone search may outlive a failed test
  SearchOptions hung;
  hung.roots = {{t.root, 3, false}};
  hung.limit = 200ms;
  hung.remote = [stuck](const fs::path&) {
    ++stuck->calls;
    std::unique_lock lock(stuck->mu);
    stuck->cv.wait_for(lock, 10s, [&] { return stuck->released; });
    stuck->done = true;
    return true;
  };
  auto freshCalls = std::make_shared<std::atomic<int>>(0);
  SearchOptions fresh;
  fresh.roots = {{t.root, 3, false}};
  fresh.limit = 200ms;
  fresh.remote = [freshCalls](const fs::path&) {
    ++*freshCalls;
    return false;
  };

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sharedSearch(hung), std::vector<std::string>{});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // A second caller while the first search hangs: it waits for that one, starts none of its own.
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(sharedSearch(fresh), std::vector<std::string>{});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(*freshCalls, 0);
  EXPECT_EQ(stuck->calls, 1);

  // Once the stuck search has ended, the next one runs.
  stuck->release();
  fresh.limit = 5s;
  std::vector<std::string> found;
  for (int i = 0; i < 100 && found.empty(); ++i) {
    found = sharedSearch(fresh);
    if (found.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(found, std::vector<std::string>{jo.string()});
  EXPECT_TRUE(stuck->done);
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

// A Linux host's games live in the prefixes of its Wine manager, deeper below the home folder
// than the home search reaches: the roots name each prefix, and each is read 4 levels below its
// drive_c.
TEST(FindJOCandidates, TheWineManagersPrefixesBelowAFakeHome) {
  test::TempDir tmp{"tvn-home"};
  const fs::path home = tmp.path;
  test::EnvGuard env("HOME", home.string());
  auto game = [&](const std::string& rel) {
    EXPECT_FALSE(harness::putFile(home / rel / "JointOps.exe", "MZ"));
    return (home / rel).string();
  };
  const std::string games = game("Games/joint-ops/drive_c/Program Files (x86)/NovaLogic/Joint Operations");
  const std::string gamesDeepest = game("Games/other/drive_c/a/b/c/d");  // 4 below drive_c
  game("Games/other/drive_c/a/b/c/d/e");                                 // 5: too deep
  const std::string lutris = game(".local/share/lutris/prefixes/jo/drive_c/GOG Games/a/b/c");
  const std::string bottles = game(".local/share/bottles/bottles/JO/drive_c/Games/Joint Operations");
  const std::string flatpak = game(".var/app/com.usebottles.bottles/data/bottles/bottles/JO/drive_c/x/y/z/w");
  game(".var/app/org.example.Tool/data/a/b/c/d/e/JO");  // no drive_c: depth 4 of the data folder only
  fs::create_directories(home / "Games/no-prefix/files");
  fs::create_directories(home / ".var/app/org.example.Empty");

  std::vector<SearchRoot> roots;
  std::vector<std::pair<std::string, int>> named;
  for (const SearchRoot& r : defaultSearch().roots) {
    if (r.systemRoot) continue;  // the whole machine is not the test's to search
    roots.push_back(r);
    named.emplace_back(r.dir.string(), r.depth);
  }
  const std::string h = home.string();
  EXPECT_EQ(named, (std::vector<std::pair<std::string, int>>{
                       {h, 3},
                       {h + "/Games/joint-ops/drive_c", 4},
                       {h + "/Games/other/drive_c", 4},
                       {h + "/.local/share/lutris", 4},
                       {h + "/.local/share/bottles/bottles/JO/drive_c", 4},
                       {h + "/.var/app/com.usebottles.bottles/data", 4},
                       {h + "/.var/app/org.example.Tool/data", 4},
                   }));
  SearchOptions o;
  o.roots = roots;
  EXPECT_EQ(findJOCandidates(o), (std::vector<std::string>{games, gamesDeepest, lutris, bottles, flatpak}));
}

}  // namespace
}  // namespace tvn
