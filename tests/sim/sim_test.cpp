// The real Remote Admin client against the simulated game server (jo-sim, started by the
// harness as a child process in a temporary game folder on a free loopback port).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "gameproc/process.h"
#include "platform/platform.h"
#include "rat/conn.h"
#include "rat/parse.h"
#include "rat/wire.h"
#include "support/support.h"
#include "tools/harness/harness.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harness::SimFolder;
using harness::SimProcess;

constexpr const char* password = "sim-pass1";

// The game folder of these tests: two accounts (one without chat rights), three map files (one
// with a name the game cannot load) and a world that changes only when asked.
SimFolder gameFolder() {
  SimFolder game;
  game.gameCfg = "game_name = \"Sim Test Server\"\r\nmpmaxplayers = 24\r\navail_wpn_M4 = 2\r\n";
  game.adminCfg = std::string("// accounts\r\nAdmin\t") + password + "\tFF\r\nviewer\tview-pass1\t7F\r\n";
  game.maps = {"Desert_Fox.bms", "Jungle_Run.bms", "My Map!.bms"};
  game.args = {"--no-life", "--seed", "7"};
  return game;
}

// A fresh simulator and settings that point the shared connection at it. APPDATA points into
// the temporary folder, so the test never touches real settings.
class SimTest : public ::testing::Test {
 protected:
  void start(const SimFolder& game = gameFolder()) {
    sim.emplace(tmp.path / "game", game);
    ASSERT_TRUE(sim->waitListening()) << sim->output();
    // The simulator runs under its own name, not as JointOps.exe: it stands in for the game.
    ratShared.gameProcesses = side.gameProcesses = [pid = sim->child.pid] { return std::vector<int>{pid}; };
    ASSERT_FALSE(updateConf([&](Config& c) {
      c.JODir = (tmp.path / "game").string();
      c.RATHost = "127.0.0.1";
      c.RATPort = sim->port;
      c.RATUser = "admin";
    }));
  }

  void TearDown() override {
    // The shared connection must not outlive its server into the next test.
    std::lock_guard lock(ratShared.mu);
    ratShared.abort();
    ratShared.gameProcesses = platform::gameProcesses;
  }

  // One command on a second connection of its own, without the probe, for steering the
  // simulator while the shared connection would see "menu".
  std::string steer(const std::string& command) {
    std::lock_guard lock(side.mu);
    if (!side.conn) {
      if (Err e = side.connect("127.0.0.1", sim->port, "admin", password)) return "connect failed: " + e.text;
    }
    auto r = side.send(command);
    return r ? r.value : "send failed: " + r.err.text;
  }

  std::string one(const std::string& command) {
    auto r = rat(password, {command});
    EXPECT_FALSE(r.err) << command << ": " << r.err.text;
    return r && r.value.size() == 1 ? r.value[0] : std::string();
  }

  // The value of "name = n" in the SIM STATS answer.
  int64_t stat(const std::string& name) {
    for (auto line : splitLines(steer("SIM STATS"))) {
      if (line.rfind(name + " = ", 0) == 0) return std::stoll(line.substr(name.size() + 3));
    }
    return -1;
  }

  static std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
  }

  test::TempDir tmp;
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  std::optional<SimProcess> sim;
  ratConn side;
};

// ---- Login -------------------------------------------------------------------------------

TEST_F(SimTest, LoginAcceptsTheAccountInAnySpellingOfItsName) {
  start();
  for (const char* user : {"admin", "Admin", "ADMIN"}) {
    ASSERT_FALSE(updateConf([&](Config& c) { c.RATUser = user; }));
    auto r = rat(password, {"GET GAMESTATE"});
    ASSERT_FALSE(r.err) << user << ": " << r.err.text;
    EXPECT_EQ(stateWord(r.value.at(0)), "Playing") << user;
  }
  EXPECT_EQ(stat("logins"), 4);  // three spellings, and the steering connection
  EXPECT_EQ(stat("refused"), 0);
}

struct RefusedCase {
  const char* what;
  const char* user;
  const char* password;
  std::string adminCfg;
};

TEST_F(SimTest, LoginIsRefusedWithTheRefusedText) {
  const std::string accounts = std::string("admin\t") + password + "\tFF\r\n";
  const std::vector<RefusedCase> cases{
      {"wrong password", "admin", "sim-pass2", accounts},
      {"password in another case", "admin", "SIM-PASS1", accounts},
      {"unknown user", "root", password, accounts},
      {"empty password", "admin", "", accounts},
      {"address not in ip_restrict", "admin", password, accounts + "ip_restrict = 10.0.0.*\r\n"},
      {"no admin.cfg accounts", "admin", password, "// nobody\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimFolder game = gameFolder();
    game.adminCfg = c.adminCfg;
    sim.reset();
    fs::remove_all(tmp.path / "game");
    start(game);
    ASSERT_FALSE(updateConf([&](Config& conf) { conf.RATUser = c.user; }));
    auto r = rat(c.password, {"PLAYER LIST"});
    EXPECT_TRUE(sameErr(r.err, errLoginRefused)) << r.err.text;
    EXPECT_EQ(r.err.text,
              "Remote Admin refused the login: wrong user or password, this PC's address is not allowed in admin.cfg, "
              "or the map is changing");
  }
}

TEST_F(SimTest, LoginPassesAnIpRestrictionThatAllowsLoopback) {
  SimFolder game = gameFolder();
  game.adminCfg = std::string("admin\t") + password + "\tFF\r\nip_restrict = 192.168.1.*\r\nip_restrict = 127.0.0.*\r\n";
  start(game);
  EXPECT_EQ(stateWord(one("GET GAMESTATE")), "Playing");
}

TEST_F(SimTest, AShortChallengeFailsWithTheNoChallengeText) {
  SimFolder game = gameFolder();
  game.args.insert(game.args.end(), {"--challenge-bytes", "31"});
  start(game);
  auto r = rat(password, {"GET GAMESTATE"});
  EXPECT_EQ(r.err.text, "no login challenge from Remote Admin. Is the server hosted?");
}

// ---- Map change, dropped connections, slow answers ---------------------------------------

TEST_F(SimTest, AMapChangeAnswersMenuUntilTheNextMissionRuns) {
  SimFolder game = gameFolder();
  game.args.insert(game.args.end(), {"--menu-seconds", "2"});
  start(game);
  EXPECT_EQ(parseMissions(one("MISSION LIST")).at(0).Current, true);

  EXPECT_EQ(firstLine(one("MISSION CYCLE")), "Mission cycled. Loading Jungle_Run.bms");
  auto r = rat(password, {"PLAYER LIST"});
  EXPECT_TRUE(sameErr(r.err, errMapChanging)) << r.err.text;
  EXPECT_EQ(r.err.text, "the server is changing map; try again in a moment");
  EXPECT_EQ(stateWord(one("GET GAMESTATE")), "Menu");  // alone, it is sent without the probe

  // The menu ends by itself; the connection stayed open all along.
  const auto deadline = Clock::now() + 10s;
  Result<std::vector<std::string>> after;
  do {
    std::this_thread::sleep_for(200ms);
    after = rat(password, {"MISSION LIST"});
  } while (sameErr(after.err, errMapChanging) && Clock::now() < deadline);
  ASSERT_FALSE(after.err) << after.err.text;
  auto missions = parseMissions(after.value.at(0));
  ASSERT_GE(missions.size(), 2u);
  EXPECT_FALSE(missions[0].Current);
  EXPECT_TRUE(missions[1].Current);
  EXPECT_EQ(missions[1].File, "Jungle_Run.bms");
  EXPECT_EQ(stat("logins"), 2);  // the shared connection once, the steering connection once
}

TEST_F(SimTest, SimMenuHoldsTheProbeBackUntilItIsEnded) {
  start();
  EXPECT_EQ(steer("SIM MENU 600"), "Menu for 600 seconds");
  EXPECT_TRUE(sameErr(rat(password, {"PLAYER LIST"}).err, errMapChanging));
  EXPECT_TRUE(sameErr(rat(password, {}).err, errMapChanging));  // an empty list is probed too
  steer("SIM MENU 0");
  auto r = rat(password, {});
  EXPECT_FALSE(r.err) << r.err.text;
  EXPECT_TRUE(r.value.empty());
}

TEST_F(SimTest, AConnectionTheServerDroppedIsReopenedOnce) {
  start();
  EXPECT_EQ(one("SIM DROP"), "Dropping the connection");
  // The next list finds the connection closed, logs in again and runs as if nothing happened.
  auto r = rat(password, {"PLAYER LIST", "MISSION LIST"});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value.size(), 2u);
  EXPECT_EQ(stat("logins"), 3);  // twice the shared connection, once the steering one

  // What the server received: the probe of the second list went to the new connection.
  auto log = splitLines(steer("SIM LOG"));
  std::vector<std::string> expected{"1: GET GAMESTATE", "1: SIM DROP", "2: GET GAMESTATE", "2: PLAYER LIST",
                                    "2: MISSION LIST", "3: SIM STATS"};
  EXPECT_EQ(log, expected);
}

TEST_F(SimTest, ASlowAnswerIsNotRetriedAndTheNextCallLogsInAgain) {
  start();
  one("SIM DELAY 1500 1");  // the next answer on this connection comes 1.5 s late
  const auto oldLimit = ratShared.readLimit;
  ratShared.readLimit = 500ms;
  auto r = rat(password, {"GET GAMESTATE"});
  ratShared.readLimit = oldLimit;
  EXPECT_EQ(r.err.text.rfind("lost the connection to Remote Admin (", 0), 0u) << r.err.text;
  EXPECT_EQ(stateWord(one("GET GAMESTATE")), "Playing");
  EXPECT_EQ(stat("logins"), 3);
}

// ---- Commands and what the parsers read from them ----------------------------------------

TEST_F(SimTest, MissionAddKnowsTheFolderAndStockMapsOnly) {
  start();
  struct Case {
    std::string file;
    const char* answer;
  };
  const std::vector<Case> cases{
      {"Desert_Fox.bms", "Entry Added"},    // a file of the folder
      {"desert_fox.BMS", "Entry Added"},    // in another letter case
      {"Harbor_Siege.bms", "Entry Added"},  // a stock map
      {"Nowhere_To_Be_Found.bms", "Not Found"},
      {"My Map!.bms", "Not Found"},  // in the folder, but a name the game cannot load
  };
  std::vector<std::string> commands;
  for (const auto& c : cases) commands.push_back("MISSION ADD " + c.file);
  auto r = rat(password, commands);
  ASSERT_FALSE(r.err) << r.err.text;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NE(r.value[i].find(cases[i].answer), std::string::npos) << cases[i].file << ": " << r.value[i];
  }
  // A file copied in while the server runs can be added too.
  ASSERT_FALSE(harness::putFile(tmp.path / "game" / "Fresh_Map.bms", "map\n"));
  std::this_thread::sleep_for(1100ms);  // the folder is looked at again at most once a second
  EXPECT_EQ(firstLine(one("MISSION ADD Fresh_Map.bms")), "Entry Added: Fresh_Map.bms");

  auto missions = parseMissions(one("MISSION LIST"));
  std::vector<std::string> files;
  for (const auto& m : missions) files.push_back(m.File);
  std::vector<std::string> tail(files.end() - 4, files.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Desert_Fox.bms", "desert_fox.BMS", "Harbor_Siege.bms", "Fresh_Map.bms"}));
}

TEST_F(SimTest, MissionRemoveSetNextAndCycleChangeTheRotation) {
  start();
  auto before = parseMissions(one("MISSION LIST"));
  ASSERT_GE(before.size(), 4u);
  EXPECT_EQ(firstLine(one("MISSION REMOVE 1")), "ERROR - cannot remove the current mission");
  EXPECT_EQ(firstLine(one("MISSION REMOVE 2")), "Entry Removed: " + before[1].File);
  EXPECT_EQ(firstLine(one("MISSION SETNEXT 3")), "Next mission: " + before[3].File);
  EXPECT_EQ(firstLine(one("MISSION SETNEXT 99")), "ERROR - no mission 99");
  one("MISSION CYCLE");
  steer("SIM MENU 0");
  auto after = parseMissions(one("MISSION LIST"));
  ASSERT_EQ(after.size(), before.size() - 1);
  EXPECT_TRUE(after[2].Current);
  EXPECT_EQ(after[2].File, before[3].File);
}

TEST_F(SimTest, ChatSendShowsUpInChatGet) {
  start();
  EXPECT_NE(one("CHAT SEND Server restarts in 5 minutes").find("Chat sent"), std::string::npos);
  steer("SIM SAY Viper gg all");
  auto lines = splitLines(one("CHAT GET"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("OK - ", 0), 0u);  // the status line the chat parser skips
  EXPECT_EQ(lines[1], "Server restarts in 5 minutes");
  EXPECT_EQ(lines[2], "Viper: gg all");
}

TEST_F(SimTest, ChatNeedsTheFFRights) {
  start();
  ASSERT_FALSE(updateConf([&](Config& c) { c.RATUser = "viewer"; }));
  auto r = rat("view-pass1", {"CHAT SEND hello", "CHAT GET", "PLAYER LIST"});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value[0].find("Chat sent"), std::string::npos);
  EXPECT_EQ(firstLine(r.value[0]).rfind("ERROR", 0), 0u);
  EXPECT_EQ(firstLine(r.value[1]).rfind("ERROR", 0), 0u);
  EXPECT_NE(r.value[2].find("NAME"), std::string::npos);  // everything else works as before
}

TEST_F(SimTest, PlayersParseWithScoresAndWithoutTheHostRow) {
  start();
  for (const char* cmd : {"SIM JOIN Viper", "SIM JOIN Big Tony", "SIM JOIN host", "SIM SCORE Big Tony 12 3",
                          "SIM PING Viper 77"}) {
    EXPECT_EQ(firstLine(steer(cmd)).rfind("ERROR", 0), std::string::npos) << cmd;
  }
  auto answer = one("PLAYER LIST");
  EXPECT_NE(answer.find("Host "), std::string::npos);
  auto players = parsePlayers(answer);
  ASSERT_EQ(players.size(), 3u) << answer;
  EXPECT_EQ(players[0].Name, "Viper");
  EXPECT_EQ(players[0].Index, 1);
  EXPECT_EQ(players[0].Ping, 77);
  EXPECT_EQ(players[1].Name, "Big Tony");
  EXPECT_EQ(players[1].Kills, 12);
  EXPECT_EQ(players[1].Deaths, 3);
  EXPECT_EQ(players[2].Name, "host");  // a player called host in a real slot is listed
  EXPECT_EQ(players[2].Index, 3);
  EXPECT_NE(players[0].Team, players[1].Team);  // joins fill the smaller team
}

TEST_F(SimTest, PlayerCommandsActOnTheIndexedPlayer) {
  start();
  steer("SIM JOIN Viper");
  steer("SIM JOIN Nomad");
  steer("SIM SCORE Nomad 9 4");
  auto team = [&](const std::string& name) {
    for (const auto& p : parsePlayers(one("PLAYER LIST"))) {
      if (p.Name == name) return p.Team;
    }
    return int64_t{-1};
  };
  const int64_t nomadTeam = team("Nomad");
  EXPECT_EQ(firstLine(one("PLAYER SWAPTEAM 2")), "Nomad moved to team " + std::to_string(3 - nomadTeam));
  EXPECT_EQ(firstLine(one("PLAYER KILL 2")), "Killed Nomad");
  auto players = parsePlayers(one("PLAYER LIST"));
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[1].Deaths, 5);
  EXPECT_EQ(firstLine(one("PLAYER ZEROSCORE 2")), "Score of Nomad set to zero");
  EXPECT_EQ(parsePlayers(one("PLAYER LIST"))[1].Kills, 0);
  EXPECT_EQ(firstLine(one("PLAYER PUNT 1")), "Punted Viper");
  EXPECT_EQ(firstLine(one("PLAYER BAN 2")), "Banned Nomad");
  EXPECT_TRUE(parsePlayers(one("PLAYER LIST")).empty());
  EXPECT_EQ(steer("SIM JOIN Viper"), "Joined: Viper at index 1");  // punted may come back
  EXPECT_EQ(steer("SIM JOIN nomad"), "ERROR - nomad is banned");  // banned may not
  EXPECT_EQ(firstLine(one("PLAYER PUNT 7")), "ERROR - no player at index 7");
}

TEST_F(SimTest, SettingsComeFromGameCfgAndChangeWithSet) {
  start();
  auto settings = parseSettings(one("GET GAMESETTINGS"));
  EXPECT_EQ(settings["ServerName"], "Sim Test Server");
  EXPECT_EQ(settings["MaxPlayers"], "24");
  EXPECT_EQ(settings["FriendlyFire"], "1");
  EXPECT_EQ(settings["VotePercent"], "0.66");

  EXPECT_EQ(firstLine(one("SET FriendlyFire 0")), "Setting FriendlyFire changed to 0");
  EXPECT_EQ(firstLine(one("SET VotePercent 0.75")), "Setting VotePercent changed to 0.75");
  EXPECT_EQ(firstLine(one("SET FriendlyFire 2")), "ERROR - FriendlyFire must be 0 or 1");
  EXPECT_EQ(firstLine(one("SET NoSuchThing 1")), "ERROR - unknown setting NoSuchThing");
  settings = parseSettings(one("GET GAMESETTINGS"));
  EXPECT_EQ(settings["FriendlyFire"], "0");
  EXPECT_EQ(settings["VotePercent"], "0.75");
}

TEST_F(SimTest, WeaponsParseAndChangeWithWeaponSet) {
  start();
  auto weapons = parseWeapons(one("WEAPON LIST"));
  ASSERT_GE(weapons.size(), 10u);
  auto find = [](const std::vector<Weapon>& list, const std::string& name) -> const Weapon* {
    for (const auto& w : list) {
      if (w.Name == name) return &w;
    }
    return nullptr;
  };
  const Weapon* m4 = find(weapons, "M4");
  ASSERT_NE(m4, nullptr);
  EXPECT_EQ(m4->State, "ARMORY");  // avail_wpn_M4 = 2 in game.cfg
  ASSERT_NE(find(weapons, "M249 SAW"), nullptr);  // names with spaces read whole

  const int64_t index = m4->Index;
  EXPECT_EQ(firstLine(one("WEAPON SET " + std::to_string(index) + " NEVER")), "Weapon M4 set to NEVER");
  EXPECT_EQ(find(parseWeapons(one("WEAPON LIST")), "M4")->State, "NEVER");
  EXPECT_EQ(firstLine(one("WEAPON SET ALL ALWAYS")), "All weapons set to ALWAYS");
  for (const auto& w : parseWeapons(one("WEAPON LIST"))) EXPECT_EQ(w.State, "ALWAYS") << w.Name;
  EXPECT_EQ(firstLine(one("WEAPON SET 999 NEVER")), "ERROR - no weapon 999");
}

TEST_F(SimTest, ResetGoesBackToTheStartAndLogListsTheCommands) {
  start();
  const std::string missionsBefore = one("MISSION LIST");
  one("MISSION ADD Harbor_Siege.bms");
  one("SET FriendlyFire 0");
  steer("SIM JOIN Viper");
  steer("SIM RESET");
  EXPECT_EQ(one("MISSION LIST"), missionsBefore);
  EXPECT_EQ(parseSettings(one("GET GAMESETTINGS"))["FriendlyFire"], "1");
  EXPECT_TRUE(parsePlayers(one("PLAYER LIST")).empty());
  steer("SIM LOG CLEAR");
  one("PLAYER LIST");
  EXPECT_EQ(splitLines(steer("SIM LOG")), (std::vector<std::string>{"1: GET GAMESTATE", "1: PLAYER LIST"}));
}

// ---- Life, robustness, process ----------------------------------------------------------

TEST_F(SimTest, TheSameSeedGivesTheSameLife) {
  auto run = [&](const char* folder) {
    SimFolder game = gameFolder();
    game.args = {"--no-life", "--seed", "42", "--players", "8"};  // steps only when asked
    SimProcess p(tmp.path / folder, game);
    EXPECT_TRUE(p.waitListening()) << p.output();
    ratConn c{[pid = p.child.pid] { return std::vector<int>{pid}; }};
    std::lock_guard lock(c.mu);
    EXPECT_FALSE(c.connect("127.0.0.1", p.port, "admin", password));
    std::string seen;
    for (int i = 0; i < 25; ++i) {
      c.send("SIM LIFE STEP");
      seen += c.send("PLAYER LIST").value + c.send("CHAT GET").value;
    }
    c.abort();
    return seen;
  };
  const std::string first = run("life1");
  EXPECT_EQ(first, run("life2"));
  EXPECT_FALSE(parsePlayers(first).empty());
}

TEST_F(SimTest, GarbageFromOneClientDoesNotDisturbTheOthers) {
  start();
  EXPECT_EQ(stateWord(one("GET GAMESTATE")), "Playing");

  // A length field below 8: the client is dropped.
  test::RawConn bad(sim->port);
  ASSERT_TRUE(bad.connected());
  bad.readUntil("", 2s);  // the challenge
  bad.send(std::string("\x00\x00\x0D\x0A\x03\x00\x00\x00", 8));
  bool closed = false;
  bad.readUntilClosed(5s, closed);
  EXPECT_TRUE(closed);

  // A login block of garbage: refused, then closed.
  test::RawConn wrong(sim->port);
  wrong.readUntil("", 2s);
  wrong.send(encodeFrame(std::string(65, '\xff')));
  EXPECT_NE(wrong.readUntilClosed(5s, closed).find("Login Failed"), std::string::npos);
  EXPECT_TRUE(closed);

  // A client that connects and says nothing holds no one up.
  test::RawConn silent(sim->port);
  EXPECT_TRUE(silent.connected());

  EXPECT_EQ(stateWord(one("GET GAMESTATE")), "Playing");  // the shared connection is still served
  EXPECT_EQ(stat("refused"), 1);
}

TEST_F(SimTest, AsJointOpsExeItCountsAsTheGameAndEndsCleanlyOnSigterm) {
  SimFolder setup = gameFolder();
  setup.asGame = true;
  SimProcess game(tmp.path / "game", setup);
  ASSERT_TRUE(game.waitListening()) << game.output();
  EXPECT_TRUE(joRunning());
  {
    // The system's own check finds the game behind the port and lets the login through.
    ratConn c;
    std::lock_guard lock(c.mu);
    EXPECT_FALSE(c.connect("127.0.0.1", game.port, "admin", password));
    c.abort();
  }
  ASSERT_TRUE(game.child.signal(SIGTERM));
  EXPECT_EQ(game.child.waitExit(10s), 0) << game.output();
}

TEST_F(SimTest, UnknownArgumentsAndAMissingPortAreReported) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string gameCfg;
    int status;
    const char* text;
  };
  const std::vector<Case> cases{
      {"unknown flag", {"--frobnicate"}, "remote_admin_port = 40000\r\n", 2, "unknown argument --frobnicate"},
      {"bad number", {"--pace", "fast"}, "remote_admin_port = 40000\r\n", 2, "--pace: missing or invalid value"},
      {"no port", {}, "game_name = x\r\n", 1, "no usable remote_admin_port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp.path / "bad";
    ASSERT_FALSE(harness::putFile(dir / "game.cfg", c.gameCfg));
    harness::Launch launch;
    launch.args = {harness::simulatorPath().string(), "--dir", dir.string()};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    harness::Child child;
    ASSERT_FALSE(child.start(std::move(launch)));
    EXPECT_EQ(child.waitExit(10s), c.status);
    EXPECT_NE(child.err().find(c.text), std::string::npos) << child.err();
  }
}

}  // namespace
}  // namespace tvn
