// File stamps, reading in pieces, the start-at-log-in entry and what runs natively: the OS layer's
// Linux backend.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

TEST(FileStamp, ChangesWithTheTimeOrTheSizeAndIsNothingForAFolderOrAMissingFile) {
  test::TempDir dir;
  const fs::path file = dir.path / "dinput8.dll";
  EXPECT_FALSE(platform::fileStamp(file));
  EXPECT_FALSE(platform::fileStamp(dir.path));
  harness::putFile(file, "abc");
  const auto first = platform::fileStamp(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 3u);

  const auto t = fs::last_write_time(file);
  fs::last_write_time(file, t + std::chrono::seconds(5));
  const auto later = platform::fileStamp(file);
  ASSERT_TRUE(later);
  EXPECT_NE(later->modified, first->modified);
  EXPECT_EQ(later->size, 3u);
  fs::last_write_time(file, t);
  EXPECT_EQ(platform::fileStamp(file), first);

  // A link is followed to its file.
  fs::create_symlink(file, dir.path / "link.dll");
  EXPECT_EQ(platform::fileStamp(dir.path / "link.dll"), first);
}

TEST(ReadFilePieces, GivesThePiecesInOrderStopsWhenAskedAndReportsAMissingFile) {
  test::TempDir dir;
  const fs::path file = dir.path / "data";
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  harness::putFile(file, bytes);

  struct Case {
    size_t piece;
    size_t stopAfter;  // pieces before each answers false; 0: never
    std::string want;
    size_t calls;
  };
  const Case cases[] = {
      {1000, 0, bytes, 1},
      {300, 0, bytes, 4},
      {1, 0, bytes, 1000},
      {4096, 0, bytes, 1},
      {300, 2, bytes.substr(0, 600), 2},
  };
  for (const Case& c : cases) {
    std::string got;
    size_t calls = 0;
    const Err err = platform::readFilePieces(file, c.piece, [&](std::string_view piece) {
      EXPECT_LE(piece.size(), c.piece);
      got += piece;
      return ++calls != c.stopAfter;
    });
    EXPECT_FALSE(err) << err.text;
    EXPECT_EQ(got, c.want) << "piece " << c.piece;
    EXPECT_EQ(calls, c.calls) << "piece " << c.piece;
  }

  bool called = false;
  const Err missing = platform::readFilePieces(dir.path / "none", 64, [&](std::string_view) { return called = true; });
  EXPECT_TRUE(platform::isMissing(missing)) << missing.text;
  EXPECT_FALSE(called);
  // An empty file is no error and gives no piece.
  harness::putFile(dir.path / "empty", "");
  EXPECT_FALSE(platform::readFilePieces(dir.path / "empty", 64, [&](std::string_view) { return called = true; }));
  EXPECT_FALSE(called);
}

TEST(PathText, RoundTripsUtf8AndOtherBytes) {
  for (const std::string text : {"/games/Joint Ops", "/spiele/\xc3\xa9t\xc3\xa9/\xe2\x82\xac", "relative/x.bms"}) {
    EXPECT_EQ(platform::pathText(platform::pathFromText(text)), text);
  }
}

// Whatever stands in the link's place (a plain file, a link to another unit) is replaced by the
// link to our unit; a dangling link still counts as on, and off removes it.
TEST(AutostartEntry, AnythingInTheLinksPlaceIsReplacedAndADanglingLinkCounts) {
  test::TempDir cfg;
  const fs::path dir = cfg.path / "systemd/user";
  const fs::path link = dir / "graphical-session.target.wants/tolvane.service";
  const fs::path earlierLink = dir / "default.target.wants/tolvane.service";  // of units written before
  fs::create_directories(link.parent_path());
  harness::putFile(link, "a stale copy of the unit");
  EXPECT_TRUE(platform::autostartEnabledIn(dir));
  harness::putFile(earlierLink, "a stale copy of the unit");
  ASSERT_FALSE(platform::setAutostartIn("/opt/t/tolvane", true, dir, false));
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), dir / "tolvane.service");
  EXPECT_FALSE(fs::exists(earlierLink));

  fs::remove(link);
  fs::create_symlink(cfg.path / "elsewhere.service", link);
  ASSERT_FALSE(platform::setAutostartIn("/opt/t/tolvane", true, dir, false));
  EXPECT_EQ(fs::read_symlink(link), dir / "tolvane.service");

  fs::remove(dir / "tolvane.service");  // the link now dangles
  EXPECT_TRUE(platform::autostartEnabledIn(dir));
  ASSERT_FALSE(platform::setAutostartIn("/opt/t/tolvane", false, dir, false));
  EXPECT_FALSE(platform::autostartEnabledIn(dir));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(platform::setAutostartIn("/opt/t/tolvane", true, {}, false));  // no place: an error
}

TEST(GameSearchStarts, HomeThenItsWinePrefixThenTheSystemRoot) {
  test::TempDir home;
  struct Case {
    std::string home;
    bool winePrefix;
    std::vector<std::string> want;
  };
  const std::string h = home.path.string();
  const Case cases[] = {
      {h, false, {h, "/"}},
      {h + "//", false, {h, "/"}},
      {h, true, {h, h + "/.wine/drive_c", "/"}},
  };
  for (const Case& c : cases) {
    if (c.winePrefix) fs::create_directories(home.path / ".wine/drive_c");
    test::EnvGuard env("HOME", c.home);
    std::vector<std::string> got;
    for (const platform::SearchStart& s : platform::gameSearchStarts()) {
      got.push_back(s.dir.string());
      EXPECT_EQ(s.depth, 3);
      EXPECT_EQ(s.systemRoot, s.dir == "/");
    }
    EXPECT_EQ(got, c.want) << c.home;
  }
  test::EnvGuard none("HOME", std::nullopt);
  ASSERT_EQ(platform::gameSearchStarts().size(), 1u);
}

// What startJO runs directly here: a Linux program or a script, never a Windows program (that
// one goes to wine).
TEST(RunsNatively, ElfAndInterpreterLinesButNotWindowsPrograms) {
  const struct {
    std::string head;
    bool native;
  } cases[] = {{"\x7f" "ELF", true}, {"#!/bin/sh", true}, {"#!", true}, {"MZ\x90", false},
               {"\x7f" "EL", false}, {"# x", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::runsNatively(c.head), c.native) << c.head;
}

}  // namespace
}  // namespace tvn
