// Saves killed at random moments: every file still reads whole, no account is lost, and a
// temporary file left by a kill is cleared by the next save of that file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "config/config.h"
#include "core/json.h"
#include "gamefiles/admin.h"
#include "gamefiles/kvfile.h"
#include "gamefiles/options.h"
#include "fixture.h"

namespace tvn::test {
namespace {

struct KilledSaves : GameFolder {
  fs::path configFile = root / "appdata" / "Tolvane" / "config.json";

  // The saves a user can cause, round after round, until the process is killed (bounded, so a
  // child that is never killed still ends).
  [[noreturn]] void saveForever() {
    for (int i = 0; i < 5000; ++i) {
      const std::string n = std::to_string(i);
      (void)updateConf([&](Config& c) {
        c.Messages = std::vector<std::string>(1 + i % 7, "message " + n);
        c.WebPort = 8000 + i % 100;
      });
      (void)saveOptions({{"cfg:game_name", i % 2 ? "Name " + n : "N" + n}, {"ini:SendRate", i % 2 ? "32" : "64"}});
      (void)enableRAT(dir, 40000, "admin", i % 2 ? "short1" : "a-much-longer-password-" + n, "");
      (void)setChatRights("admin");
    }
    ::_exit(0);
  }

  void checkFiles(const std::string& when) {
    SCOPED_TRACE(when);
    Result<std::string> cfg = platform::readFile(configFile);
    ASSERT_FALSE(cfg.err) << cfg.err.text;
    Config c;
    EXPECT_TRUE(decodeConfig(cfg.value, c)) << "config.json: " << cfg.value;
    EXPECT_GE(c.WebPort, 8000);

    std::map<std::string, std::string> game = kvValues(get("game.cfg"));
    EXPECT_EQ(game["remote_admin_port"], "40000");
    EXPECT_EQ(game["mp_wind"], "0");
    // The old name when the kill came before the first save ended, else one of the saved names.
    EXPECT_TRUE(game["game_name"] == "Old name" || game["game_name"].starts_with("N")) << game["game_name"];
    EXPECT_EQ(kvValues(get("NHQHeartbeat.ini")).count("SendRate"), 1u);

    AdminUsers accounts = adminUsers(get("admin.cfg"));
    EXPECT_EQ(accounts.users["mod"], "modpass1");
    EXPECT_EQ(accounts.users["guest"], "guestpass");
    EXPECT_TRUE(accounts.users.contains("admin"));
    EXPECT_EQ(accounts.restrict, (std::vector<std::string>{"127.0.0.*"}));
  }
};

TEST_F(KilledSaves, EveryFileReadsWholeAfterAKill) {
  put("game.cfg", "// server\r\ngame_name = \"Old name\"\r\nmp_wind = 0\r\nremote_admin_port = 40000\r\n");
  put("NHQHeartbeat.ini", "[NovaHQ]\nSendRate=32\nCacheFix=1\n");
  put("admin.cfg", "mod\tmodpass1\t1F\r\nadmin\tfirstpass\t7F\r\nguest\tguestpass\t1\r\nip_restrict = 127.0.0.*\r\n");
  ASSERT_FALSE(updateConf([](Config& c) { c.SetupDone = true; }));

  std::mt19937 rng(7);
  for (int round = 0; round < 15; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) saveForever();
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 40000)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    checkFiles("after kill " + std::to_string(round));
  }

  // Temporary files such as a kill leaves behind go with the next save of their file.
  for (const fs::path& f : {configFile, dir / "game.cfg", dir / "NHQHeartbeat.ini"}) {
    fs::path leftover = f;
    leftover += ".tmp";
    ASSERT_FALSE(platform::writeFile(leftover, "{\"half", 0666));
  }
  ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 8080; }));
  Result<std::string> saved = saveOptions({{"cfg:game_name", "Next"}, {"ini:SendRate", "125"}});
  ASSERT_FALSE(saved.err) << saved.err.text;
  EXPECT_FALSE(fs::exists(configFile.string() + ".tmp"));
  EXPECT_FALSE(has("game.cfg.tmp"));
  EXPECT_FALSE(has("NHQHeartbeat.ini.tmp"));
  checkFiles("after the next saves");
}

}  // namespace
}  // namespace tvn::test
