// A game folder whose name is not ASCII: the files inside it are the ones its UTF-8 text names,
// on Linux and on Windows (where a path made straight from narrow text would take the ANSI code
// page instead). Needs no sockets or child programs, so it also runs in the Windows unit tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config.h"
#include "gamefiles/kvfile.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

TEST(GameFolderPaths, AFolderNamedInUnicodeHoldsTheFilesItsTextNames) {
  test::TempDir tmp;
  const fs::path root = tmp.path;
  const std::string folderText = platform::pathText(root) + "/Spiele \xC3\xBC\xC3\x9F \xE6\xB8\xB8\xE6\x88\x8F \xF0\x9F\x8E\xAE";
  const fs::path dir = platform::pathFromText(folderText);
  ASSERT_TRUE(fs::create_directories(dir));
  ASSERT_TRUE(fs::create_directories(root / "appdata"));
  test::EnvGuard appdata{"APPDATA", platform::pathText(root / "appdata")};
  ASSERT_FALSE(updateConf([&](Config& c) { c.JODir = folderText; }));

  EXPECT_EQ(gameCfgPath(), dir / "game.cfg");
  EXPECT_EQ(adminCfgPath(), dir / "admin.cfg");
  ASSERT_FALSE(platform::writeFile(dir / "game.cfg", "remote_admin_port = 4711\r\n", 0644));
  Result<std::string> read = platform::readFile(gameCfgPath());
  ASSERT_FALSE(read.err) << read.err.text;
  EXPECT_EQ(kvValues(read.value).at("remote_admin_port"), "4711");

  // A change: the backup beside it, the new value in the file itself.
  Result<std::string> backup = kvWrite(gameCfgPath(), {{"remote_admin_port", "4712"}});
  ASSERT_FALSE(backup.err) << backup.err.text;
  EXPECT_TRUE(fs::exists(dir / backup.value)) << backup.value;
  EXPECT_EQ(platform::readFile(dir / "game.cfg").value, "remote_admin_port = 4712\r\n");
}

}  // namespace
}  // namespace tvn
