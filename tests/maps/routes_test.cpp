// The map, rotation, preset, console and weapon routes, called as the server calls them.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "sim_log.h"
#include "core/text.h"
#include "fixture.h"
#include "gameproc/process.h"
#include "activity/log.h"
#include "maps/names.h"
#include "maps/weapons.h"
#include "rat/conn.h"
#include "server/api_maps.h"

namespace tvn::test {
namespace {

// Runs the route handlers without a network: answer builds a request, calls the handler and turns
// its result into a response. The tests then compare that response with what changed in the
// settings, the map folder and the activity log. StoppedGame covers the routes while no game runs.
// RunningGame starts a simulator that counts as the game and asks it which commands arrived. Both
// skip when a real game process is found, because the process check covers the whole machine. This
// password goes into the simulator's admin.cfg and is used again when the received commands are
// counted.
constexpr const char* password = "maps-pass1";

using ApiFn = Result<Json> (*)(const ApiCall&);

// Calls the handler as the dispatcher does, with a session, and writes its result.
HttpResponse answer(ApiFn handle, const std::string& body) {
  HttpRequest req;
  req.method = "POST";
  // The path plays no part in choosing the handler here, since the caller passes the handler
  // itself.
  req.path = req.target = "/";
  req.body = body;
  HttpResponse res;
  // Values and errors both go through writeResult, so the tests see real status codes and bodies.
  // The session is a default one.
  writeResult(res, handle(ApiCall{req, session{}}));
  return res;
}


Json bodyOf(const HttpResponse& res) {
  Result<Json> j = parseFirstJson(res.body);
  EXPECT_FALSE(j.err) << res.body;
  return j.value;
}

// Without an "error" field the whole body is returned behind a marker, so a failed comparison
// shows what the route answered.
std::string errorOf(const HttpResponse& res) {
  Json j = bodyOf(res);
  return j.contains("error") ? j["error"].get<std::string>() : std::string("(no error) ") + res.body;
}

// Gives the newest entry as kind and text, such as "ok Rotation list saved (2 maps)", or an empty
// string when the log is empty.
std::string lastLog() {
  std::vector<LogEntry> tail = logTail(1);
  return tail.empty() ? std::string() : tail[0].Kind + " " + tail[0].Text;
}

// Routes that need the game stopped: skipped when another program on this machine runs as the game.
struct StoppedGame : MapFolder {
  void SetUp() override {
    MapFolder::SetUp();
    if (joRunning()) GTEST_SKIP() << "a JointOps.exe process is running on this machine";
  }
  HttpResponse call(ApiFn handle, const std::string& body = "") { return answer(handle, body); }
  HttpResponse callWithSession(ApiFn handle, const std::string& body = "") { return answer(handle, body); }
};

TEST_F(StoppedGame, MapsListsFilesAndRotation) {
  put({"My Map!.bms", "Good_Map.bms"});
  ASSERT_FALSE(updateConf([](Config& c) { c.Rotation = std::vector<std::string>{"Good_Map.bms"}; }));
  HttpResponse res = call(getMaps);
  EXPECT_EQ(res.status, 200);
  // The body is compared as text, so key order and the final line break count too. "shuffle" is
  // true because the settings are at their defaults.
  EXPECT_EQ(res.body,
            R"({"maps":[{"base":"Good_Map","file":"Good_Map.bms","fixed":"Good_Map.bms","need_fix":false,"clash":false},)"
            R"({"base":"My Map!","file":"My Map!.bms","fixed":"My_Map.bms","need_fix":true,"clash":false}],)"
            R"("rotation":["Good_Map.bms"],"shuffle":true,"running":false})"
            "\n");

  // With the folder gone the route must fail with 500. Once it is back but empty, and the rotation
  // is unset, both lists must be [] and not null.
  fs::remove_all(dir);
  ASSERT_FALSE(updateConf([](Config& c) { c.Rotation.reset(); }));
  res = call(getMaps);
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(errorOf(res).starts_with("Cannot read the JO folder: ")) << res.body;
  fs::create_directories(dir);
  EXPECT_EQ(call(getMaps).body, R"({"maps":[],"rotation":[],"shuffle":true,"running":false})" "\n");
}

TEST_F(StoppedGame, RotationIsCheckedAndSaved) {
  struct {
    std::string body;
    int status;
    std::string error;
  } refused[] = {
      {"", 400, "Invalid request"},
      {"[]", 400, "Invalid request"},
      {R"({"rotation": "a.bms"})", 400, "Invalid request"},
      {R"({"rotation": ["a.bms", 1]})", 400, "Invalid request"},
      {R"({"rotation": ["a.bms", "Good Map.bms"]})", 400,
       "\"Good Map.bms\" is not a valid map file name. Use names like Vex_CQB_TR.bms, without spaces."},
  };
  for (const auto& c : refused) {
    HttpResponse res = call(postRotation, c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(errorOf(res), c.error) << c.body;
  }
  // None of the refused bodies may have stored anything, including the one whose first entry was
  // valid.
  EXPECT_FALSE(getConf().Rotation);

  // The key is also accepted as "Rotation". Three entries come in, the blank one is dropped, and
  // the log counts the 2 that were saved.
  HttpResponse res = call(postRotation, R"({"Rotation": [" #Desert_Storm.bms", "", "Good_Map.bms "]})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
  EXPECT_EQ(*getConf().Rotation, (std::vector<std::string>{"#Desert_Storm.bms", "Good_Map.bms"}));
  EXPECT_EQ(lastLog(), "ok Rotation list saved (2 maps)");
}

TEST_F(StoppedGame, FixNamesAnswersWhatHappened) {
  // "Night Raid TDM" would become Night_Raid_TDM, which exists, so it is skipped. "My Map!" is
  // free to become My_Map and takes its .txt along.
  put({"Night Raid TDM.bms", "Night_Raid_TDM.bms", "My Map!.bms", "My Map!.txt"});
  HttpResponse res = call(postFixNames);
  EXPECT_EQ(res.status, 200);
  const std::string message =
      "Renamed 1 map(s). A list is saved in renamed-maps.txt in your JO folder. Skipped 1 because a file with the "
      "new name already exists: Night Raid TDM";
  // Each name left as it was comes with its reason, for the page's list under the button.
  const Json skipped = Json::array({Json{{"name", "Night Raid TDM"}, {"reason", "a file with the new name already exists"}}});
  EXPECT_EQ(bodyOf(res), (Json{{"ok", true}, {"message", message}, {"skipped", skipped}}));
  EXPECT_EQ(lastLog(), "ok " + message);
  EXPECT_EQ(names(), (std::set<std::string>{"Night Raid TDM.bms", "Night_Raid_TDM.bms", "My_Map.bms", "My_Map.txt",
                                            renameLogName}));
}

// The renames are done and logged when the rotation list cannot be saved: the answer still says
// what was renamed and skipped, with the save's error beside it.
TEST_F(StoppedGame, FixNamesWhoseRotationCannotBeSavedStillAnswersWhatHappened) {
  put({"Night Raid TDM.bms", "Night_Raid_TDM.bms", "My Map!.bms", "My Map!.txt"});
  // The rotation names the map that will be renamed, so the run has a changed list to save. This
  // must be stored before APPDATA is switched below, while saving still works.
  ASSERT_FALSE(updateConf([](Config& c) { c.Rotation = std::vector<std::string>{"My Map!.bms"}; }));
  // A plain file stands where the settings folder belongs, so the folder cannot be created and the
  // save fails.
  ASSERT_FALSE(harness::putFile(tmp.path / "blocked" / "Tolvane", "a file where the settings folder should be"));
  EnvGuard blocked{"APPDATA", (tmp.path / "blocked").string()};
  HttpResponse res = call(postFixNames);
  EXPECT_EQ(res.status, 500);
  const std::string message =
      "Renamed 1 map(s). A list is saved in renamed-maps.txt in your JO folder. Skipped 1 because a file with the "
      "new name already exists: Night Raid TDM";
  const Json body = bodyOf(res);
  EXPECT_EQ(body.value("message", ""), message) << res.body;
  const std::string error = errorOf(res);
  // Only the start and the end are compared, because the cause between them comes from the failed
  // save and can differ by system.
  EXPECT_TRUE(error.starts_with("The maps were renamed, but the rotation list could not be saved: ")) << error;
  EXPECT_TRUE(error.ends_with(". " + message)) << error;
  EXPECT_EQ(names(), (std::set<std::string>{"Night Raid TDM.bms", "Night_Raid_TDM.bms", "My_Map.bms", "My_Map.txt",
                                            renameLogName}));
  // The activity log has the summary and the failed save.
  std::vector<LogEntry> tail = logTail(2);
  // The summary comes first and the failed save second: logTail gives the older entry first.
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].Kind + " " + tail[0].Text, "ok " + message);
  EXPECT_EQ(tail[1].Kind, "err");
  EXPECT_TRUE(tail[1].Text.starts_with("The maps were renamed, but the rotation list could not be saved: "))
      << tail[1].Text;
}

TEST_F(StoppedGame, PresetsSaveAndDelete) {
  struct {
    std::string body;
    std::string error;
  } refused[] = {
      {"{}", "Give the preset a name (up to 40 letters)"},
      {R"({"action": "bogus", "name": "<>", "rotation": ["a.bms"]})", "Give the preset a name (up to 40 letters)"},
      {R"({"action": "bogus", "name": "x"})", "Invalid request"},
      {R"({"action": "save", "name": 5})", "Invalid request"},
      {R"({"action": "save", "name": "x", "rotation": ["", " "]})", "A preset holds 1 to 400 maps"},
      {R"({"action": "save", "name": "x", "rotation": ["a b.bms"]})", "a b.bms is not a valid map file name"},
  };
  // The cases also fix the order of the checks. A bogus action with the name "<>" gets the name
  // error, and the same action with the usable name "x" gets "Invalid request".
  for (const auto& c : refused) {
    HttpResponse res = call(postPresets, c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(errorOf(res), c.error) << c.body;
  }

  HttpResponse res = call(postPresets, R"({"action": "save", "name": "My <Best> Rotation!", "rotation": ["a.bms", " #b.bms"]})");
  EXPECT_EQ(res.status, 200) << res.body;
  // The cleaned name is used for the log and as the key in the settings, so "<" and ">" are gone
  // from both.
  EXPECT_EQ(lastLog(), "ok Preset saved: My Best Rotation! (2 maps)");
  EXPECT_EQ(*getConf().Presets.at("My Best Rotation!"), (std::vector<std::string>{"a.bms", "#b.bms"}));

  // One preset is already stored, so p1 to p29 bring the total to 30.
  for (int i = 1; i < 30; ++i) {
    ASSERT_EQ(call(postPresets, fmt::format(R"({{"action":"save","name":"p{}","rotation":["a.bms"]}})", i)).status,
              200);
  }
  res = call(postPresets, R"({"action": "save", "name": "one more", "rotation": ["a.bms"]})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(errorOf(res), "You can keep up to 30 presets. Delete one first.");
  // A refused save writes no log entry, so the last one is still that of p29.
  EXPECT_EQ(lastLog(), "ok Preset saved: p29 (1 maps)");

  res = call(postPresets, R"({"action": "delete", "name": "My Best Rotation!"})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(lastLog(), "ok Preset deleted: My Best Rotation!");
  EXPECT_EQ(getConf().Presets.size(), 29u);
}

TEST_F(StoppedGame, ConsoleAndWeaponsNeedTheGame) {
  // QUIT is refused in lower case too, and with 400 although no game runs: the command is checked
  // before the game is looked for. A valid command gets as far as the 409.
  HttpResponse res = callWithSession(postConsole, R"({"cmd": "quit"})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(errorOf(res), "The connection is managed by Tolvane; QUIT and OPEN are not needed here");
  EXPECT_EQ(callWithSession(postConsole, R"({"cmd": 1})").status, 400);
  res = callWithSession(postConsole, R"({"cmd": "PLAYER LIST"})");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(errorOf(res), "Joint Operations is not running. Start the server first.");
  res = callWithSession(getWeapons);
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(errorOf(res), "Joint Operations is not running.");
}

// The simulator started as the game, in the game folder the settings name.
struct RunningGame : MapFolder {
  void SetUp() override {
    MapFolder::SetUp();
    // This must come before the simulator starts, because from then on joRunning is expected to be
    // true.
    if (joRunning()) GTEST_SKIP() << "a JointOps.exe process is running on this machine";
    harness::SimFolder game;
    game.adminCfg = std::string("admin\t") + password + "\tFF\r\n";
    game.asGame = true;
    game.maps = {"My Map.bms"};
    sim.emplace(dir, game);
    ASSERT_TRUE(sim->waitListening()) << sim->output();
    ASSERT_FALSE(updateConf([&](Config& c) {
      c.RATHost = "127.0.0.1";
      c.RATPort = sim->port;
    }));
    // The process may not be visible at once, so it is polled every 20 ms for up to 10 seconds.
    // The steady clock keeps the limit right if the system time changes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!joRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(joRunning());
    // The weapon cache is shared by all tests in the process, so a list from an earlier simulator
    // could otherwise be served here.
    resetWeaponCache();
  }

  // Also runs when SetUp skipped the test, so it must not touch sim, which may be empty. The
  // shared connection is dropped under its lock, so the next test does not go on using one to this
  // simulator.
  void TearDown() override {
    resetWeaponCache();
    std::lock_guard lock(ratShared.mu);
    ratShared.abort();
  }

  HttpResponse call(ApiFn handle, const std::string& body = "") { return answer(handle, body); }

  // How many commands equal to command the simulator received.
  int received(const std::string& command) { return simReceived(side, sim->port, password, command); }

  // Optional, so that nothing starts until SetUp has ruled out a running game. Members are
  // destroyed in reverse order, so the connection below goes before the simulator.
  std::optional<harness::SimProcess> sim;
  ratConn side;
};

TEST_F(RunningGame, ConsoleSendsOneCommand) {
  // The tab becomes a space and the outer blanks and line break go, so the simulator gets exactly
  // "PLAYER LIST".
  HttpResponse res = call(postConsole, R"({"cmd": " PLAYER\tLIST\n"})");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(bodyOf(res)["answer"].is_string());
  EXPECT_EQ(received("PLAYER LIST"), 1);
  EXPECT_EQ(lastLog(), "info Console: PLAYER LIST");

  // A command that holds a password is logged without it.
  res = call(postConsole, R"({"cmd": "SET join_password hunter2"})");
  EXPECT_EQ(res.status, 200) << res.body;
  // Only the log hides the password; the simulator must still receive the full command.
  EXPECT_EQ(received("SET join_password hunter2"), 1);
  EXPECT_EQ(lastLog(), "info Console: SET join_password ***");

  // The password comes from admin.cfg: a user it does not list has none, and the server refuses.
  ASSERT_FALSE(updateConf([](Config& c) { c.RATUser = "nobody"; }));
  res = call(postConsole, R"({"cmd": "PLAYER LIST"})");
  EXPECT_EQ(res.status, 502);
  EXPECT_FALSE(errorOf(res).empty());
}

TEST_F(RunningGame, WeaponsComeFromTheCacheWithinThreeSeconds) {
  HttpResponse first = call(getWeapons);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(bodyOf(first)["weapons"].is_array()) << first.body;
  HttpResponse second = call(getWeapons);
  EXPECT_EQ(second.body, first.body);
  // Equal bodies alone would not prove that the cache was used. The count does: two requests led
  // to one command.
  EXPECT_EQ(received("WEAPON LIST"), 1);

  resetWeaponCache();  // what the "weaponset" job action does
  EXPECT_EQ(call(getWeapons).status, 200);
  EXPECT_EQ(received("WEAPON LIST"), 2);
}

TEST_F(RunningGame, FixNamesIsRefused) {
  HttpResponse res = call(postFixNames);
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(errorOf(res), "Stop the server first, so no map files are in use.");
  // "My Map.bms" needs a fix because of its space, so its old name still being there shows that
  // the refusal came before any rename.
  EXPECT_TRUE(fs::exists(dir / "My Map.bms"));
}

}  // namespace
}  // namespace tvn::test
