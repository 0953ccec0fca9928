// The console command rules, and the console and the weapon cache against the simulated server.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "sim_log.h"
#include "config/config.h"
#include "core/text.h"
#include "maps/console.h"
#include "maps/weapons.h"
#include "platform/platform.h"
#include "rat/conn.h"
#include "support/support.h"

namespace tvn::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ConsoleCommand, CleansAndRefuses) {
  const std::string empty = "Type a command, for example PLAYER LIST";
  const std::string managed = "The connection is managed by Tolvane; QUIT and OPEN are not needed here";
  struct {
    std::string typed, sent, error;
  } cases[] = {
      {"PLAYER LIST", "PLAYER LIST", ""},
      {"QUITE", "QUITE", ""},
      {"OPENING x", "OPENING x", ""},
      {"  SET\tgame_name\nx\x7f ", "SET game_name x", ""},
      {std::string(200, 'x'), std::string(200, 'x'), ""},
      {std::string(201, 'x'), "", empty},
      {" \t\r\n", "", empty},
      {"", "", empty},
      {"quit", "", managed},
      {"   Open 127.0.0.1:40000", "", managed},
      {"CLOSE", "", managed},
      {"\tquit;", "", managed},
  };
  for (const auto& c : cases) {
    Result<std::string> r = consoleCommand(c.typed);
    EXPECT_EQ(r.err.text, c.error) << c.typed;
    if (c.error.empty()) {
      EXPECT_EQ(r.value, c.sent);
    }
  }
}

constexpr const char* password = "maps-pass1";

// A simulator the shared connection is pointed at, and a second connection to read its log.
class LiveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::SimFolder game;
    game.adminCfg = std::string("admin\t") + password + "\tFF\r\n";
    game.gameCfg = "avail_wpn_M4 = 2\r\n";
    sim.emplace(tmp.path / "game", game);
    ASSERT_TRUE(sim->waitListening()) << sim->output();
    // The simulator runs under its own name, not as JointOps.exe: it stands in for the game.
    ratShared.gameProcesses = side.gameProcesses = [pid = sim->child.pid] { return std::vector<int>{pid}; };
    ASSERT_FALSE(updateConf([&](Config& c) {
      c = Config{};
      c.JODir = (tmp.path / "game").string();
      c.RATHost = "127.0.0.1";
      c.RATPort = sim->port;
    }));
    setWeaponClock([this] { return now; });
    resetWeaponCache();
  }

  void TearDown() override {
    setWeaponClock({});
    resetWeaponCache();
    std::lock_guard lock(ratShared.mu);
    ratShared.abort();
    ratShared.gameProcesses = platform::gameProcesses;
  }

  // How many commands the simulator received that equal command.
  int received(const std::string& command) { return simReceived(side, sim->port, password, command); }

  TempDir tmp;
  EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  std::optional<harness::SimProcess> sim;
  ratConn side;
  Clock::time_point now = Clock::now();
};

TEST_F(LiveServer, ConsoleSendsOneCommand) {
  Result<std::string> r = consoleSend(password, "WEAPON LIST");
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_NE(r.value.find("M4"), std::string::npos) << r.value;
  EXPECT_EQ(received("WEAPON LIST"), 1);
  EXPECT_TRUE(consoleSend("wrong", "PLAYER LIST").err);
}

TEST_F(LiveServer, WeaponListIsKeptForThreeSeconds) {
  Result<WeaponList> first = weaponList(password);
  ASSERT_FALSE(first.err) << first.err.text;
  ASSERT_FALSE(first.value.weapons.empty()) << first.value.raw;
  Json j = toJson(first.value);
  EXPECT_TRUE(j["weapons"].is_array());
  EXPECT_EQ(j["raw"], first.value.raw);

  now += std::chrono::milliseconds(2999);
  Result<WeaponList> second = weaponList(password);
  ASSERT_FALSE(second.err);
  EXPECT_EQ(second.value.raw, first.value.raw);
  EXPECT_EQ(received("WEAPON LIST"), 1);

  now += std::chrono::milliseconds(1);
  ASSERT_FALSE(weaponList(password).err);
  EXPECT_EQ(received("WEAPON LIST"), 2);

  // A change of the weapons makes the next request fetch.
  resetWeaponCache();
  ASSERT_FALSE(weaponList(password).err);
  EXPECT_EQ(received("WEAPON LIST"), 3);

  // A refused fetch is an error and does not count as fresh.
  now += std::chrono::seconds(3);
  EXPECT_TRUE(weaponList("wrong").err);
  ASSERT_FALSE(weaponList(password).err);
  EXPECT_EQ(received("WEAPON LIST"), 4);
}

TEST_F(LiveServer, TheCacheIsFreeWhileAFetchWaitsForTheServer) {
  std::future<Result<WeaponList>> fetch;  // declared first: on a failed assertion the lock goes before it
  std::unique_lock stall(ratShared.mu);   // the connection is busy, as with a long job
  fetch = std::async(std::launch::async, [] { return weaponList(password); });
  ASSERT_EQ(fetch.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The "weaponset" action must not wait for that exchange.
  std::future<void> reset = std::async(std::launch::async, [] { resetWeaponCache(); });
  EXPECT_EQ(reset.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  stall.unlock();
  ASSERT_EQ(fetch.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_FALSE(fetch.get().err);
  // That fetch began before the reset, so it does not count as fresh.
  ASSERT_FALSE(weaponList(password).err);
  EXPECT_EQ(received("WEAPON LIST"), 2);
}

TEST(WeaponJson, NothingParsedIsNull) {
  EXPECT_EQ(dumpJson(toJson(WeaponList{"ERROR - something", {}})), R"({"weapons":null,"raw":"ERROR - something"})");
}

}  // namespace
}  // namespace tvn::test
