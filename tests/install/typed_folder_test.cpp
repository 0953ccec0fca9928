// The game folder as a Linux host types it into the setup: "~" for the home folder, and a hint
// for a Windows-style path (Wine shows the game's folder as C:\...).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config.h"
#include "install/setup.h"
#include "server/api.h"
#include "server/api_live.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

const std::string linuxHint = "Enter the Linux path of the folder, for example ~/.wine/drive_c/\u2026";

TEST(TypedFolder, TheHomeFolderAndWindowsStylePaths) {
  struct Case {
    const char* home;  // nullptr: HOME is not set
    std::string typed;
    std::string want;  // the folder, or the error's text when refused
    bool refused = false;
  };
  const Case cases[] = {
      {"/home/ann", "~", "/home/ann"},
      {"/home/ann", "~/", "/home/ann/"},
      {"/home/ann", "~/Games/jo/drive_c/JO", "/home/ann/Games/jo/drive_c/JO"},
      {"/home/ann/", "~/jo", "/home/ann/jo"},  // a trailing '/' of HOME is not doubled
      {"/", "~/jo", "/jo"},
      {"/", "~", "/"},
      {"/home/ann", "~ann/jo", "~ann/jo"},  // another user's home: not ours to guess
      {"/home/ann", "/srv/~/jo", "/srv/~/jo"},
      {"/home/ann", "/srv/jo", "/srv/jo"},
      {"/home/ann", "jo", "jo"},  // relative: refused later as not a full path
      {nullptr, "~/jo", "~/jo"},
      {"", "~/jo", "~/jo"},
      {"/home/ann", "C:\\Games\\Joint Operations", linuxHint, true},
      {"/home/ann", "d:/games/jo", linuxHint, true},
      {"/home/ann", "Z:", linuxHint, true},
      {"/home/ann", "\\\\server\\games\\jo", linuxHint, true},
      {"/home/ann", "C:x", "C:x"},  // a Linux name that happens to hold a colon
      {"/home/ann", "/mnt/c:/jo", "/mnt/c:/jo"},
  };
  for (const Case& c : cases) {
    test::EnvGuard home("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    Result<std::string> got = typedFolder(c.typed);
    if (c.refused) {
      EXPECT_EQ(got.err.text, c.want) << c.typed;
      EXPECT_EQ(httpStatus(got.err.kind), 400) << c.typed;
    } else {
      EXPECT_FALSE(got.err) << c.typed << ": " << got.err.text;
      EXPECT_EQ(got.value, c.want) << c.typed;
    }
  }
}

// Both setup routes take the folder as typed: the check answers the folder it means, and the save
// keeps that folder.
TEST(TypedFolder, TheSetupCheckAndSaveTakeTheHomeFolder) {
  test::TempDir tmp;
  test::EnvGuard appdata("APPDATA", (tmp.path / "appdata").string());
  test::EnvGuard home("HOME", tmp.path.string());
  test::EnvGuard xdg("XDG_CONFIG_HOME", (tmp.path / "config").string());
  const fs::path game = tmp.path / "Games/jo/drive_c/Joint Operations";
  ASSERT_FALSE(harness::putFile(game / "JointOps.exe", "MZ"));
  ASSERT_FALSE(harness::putFile(game / "game.cfg", "remote_admin_port = 40000\r\n"));
  ASSERT_FALSE(harness::putFile(game / "admin.cfg", "admin secret1 FF\r\n"));
  auto call = [](const char* path, const Json& body) {
    HttpRequest req;
    req.method = "POST";
    req.target = req.path = path;
    req.remoteAddr = "127.0.0.1:1";
    req.body = body.dump();
    return req;
  };

  HttpRequest check = call("/api/setup/check", {{"dir", " \"~/Games/jo/drive_c/Joint Operations\" "}});
  Result<Json> checked = postSetupCheck(ApiCall{check, {}});
  ASSERT_FALSE(checked.err) << checked.err.text;
  EXPECT_EQ(checked.value["dir"], game.string());
  EXPECT_EQ(checked.value["info"]["has_exe"], true);

  HttpRequest windows = call("/api/setup/check", {{"dir", "C:\\Program Files\\Joint Operations"}});
  EXPECT_EQ(postSetupCheck(ApiCall{windows, {}}).err.text, linuxHint);

  HttpRequest save = call("/api/setup/save", {{"dir", "~/Games/jo/drive_c/Joint Operations"},
                                              {"rat_host", "127.0.0.1"},
                                              {"rat_user", "admin"},
                                              {"web_port", getConf().WebPort}});
  Result<Json> saved = postSetupSave(ApiCall{save, {}});
  ASSERT_FALSE(saved.err) << saved.err.text;
  EXPECT_EQ(getConf().JODir, game.string());
}

}  // namespace
}  // namespace tvn
