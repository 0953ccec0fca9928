// The setup's game-folder refusals: a folder that is not there is told apart from a folder that
// is there without the game in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/setup.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

TEST(SetupFolder, AFolderThatIsNotThereHasItsOwnRefusal) {
  test::TempDir tmp;
  ASSERT_FALSE(harness::putFile(tmp.path / "a file", "x"));
  fs::create_directories(tmp.path / "empty");
  struct Case {
    fs::path dir;
    bool missing;
  };
  const Case cases[] = {
      {tmp.path / "gone", true},            // the folder itself
      {tmp.path / "gone" / "deeper", true},  // a folder on its path
      {tmp.path / "empty", false},
      {tmp.path, false},
      {tmp.path / "a file", false},  // there, only not a folder: the other texts say what is wrong
  };
  for (const Case& c : cases) {
    Err e = folderMissing(c.dir.string());
    EXPECT_EQ(e.text, c.missing ? "That folder does not exist." : "") << c.dir;
    EXPECT_EQ(e.kind, c.missing ? ErrKind::badInput : ErrKind::failed) << c.dir;
  }
}

TEST(SetupFolder, TheSaveRefusesAMissingFolderAsMissingAndAnEmptyOneAsBefore) {
  test::TempDir tmp;
  fs::create_directories(tmp.path / "empty");
  SetupChoice choice;
  choice.ratHost = "127.0.0.1";
  choice.ratUser = "admin";
  choice.webPort = 8787;
  choice.dir = (tmp.path / "gone").string();
  Result<SetupOutcome> r = applySetup(choice);
  EXPECT_EQ(r.err.text, "That folder does not exist.");
  EXPECT_EQ(r.err.kind, ErrKind::badInput);
  choice.dir = (tmp.path / "empty").string();
  r = applySetup(choice);
  EXPECT_EQ(r.err.text, "JointOps.exe or game.cfg was not found in that folder.");
}

}  // namespace
}  // namespace tvn
