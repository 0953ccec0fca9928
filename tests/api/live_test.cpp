// Live control through the real program against the simulated game: setup, sign-in, the state,
// actions and quit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "gameproc/process.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

// The shape of a JSON value: an object's members by name with their shapes, an array's first
// element, and a scalar's type. The page tests' stand-in API is checked against the same shape
// of tests/web/golden/state.json (tests/web/golden.test.js), so neither side can drift.
Json shapeOf(const Json& v) {
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = shapeOf(it.value());
    return out;
  }
  if (v.is_array()) return v.empty() ? Json::array() : Json::array({shapeOf(v[0])});
  if (v.is_null()) return nullptr;
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  return "string";
}

// The differences between two shapes, one line each; null and an empty array match anything.
void shapeDiff(const Json& got, const Json& want, const std::string& at, std::vector<std::string>& out) {
  if (got.is_null() || want.is_null() || (got.is_array() && got.empty()) || (want.is_array() && want.empty())) return;
  if (got.is_object() && want.is_object()) {
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key())) out.push_back(at + "." + it.key() + " is missing");
      else shapeDiff(got[it.key()], it.value(), at + "." + it.key(), out);
    }
    for (auto it = got.begin(); it != got.end(); ++it)
      if (!want.contains(it.key()) && it.key() != "error") out.push_back(at + "." + it.key() + " is not in the golden state");
    return;
  }
  if (got.is_array() && want.is_array()) return shapeDiff(got[0], want[0], at + "[0]", out);
  if (got != want) out.push_back(at + " is " + got.dump() + ", golden " + want.dump());
}

// Compares the signed-in state answer with the golden one, or writes it with TVN_WRITE_GOLDEN=1
// (lists cut to their first entry).
void checkGoldenState(Json s) {
  const std::filesystem::path golden = std::filesystem::path(TVN_SOURCE_DIR) / "tests/web/golden/state.json";
  const char* write = std::getenv("TVN_WRITE_GOLDEN");
  if (write && std::string(write) == "1") {
    std::function<void(Json&)> cut = [&](Json& v) {
      if (v.is_array() && v.size() > 1) v.erase(v.begin() + 1, v.end());
      if (v.is_array() || v.is_object())
        for (Json& e : v) cut(e);
    };
    cut(s);
    s["conf"]["jo_dir"] = "C:\\Games\\JO";
    std::filesystem::create_directories(golden.parent_path());
    std::ofstream(golden) << s.dump(2) << "\n";
    return;
  }
  Result<Json> want = parseFirstJson(harness::fileText(golden));
  ASSERT_FALSE(want.err) << golden << ": " << want.err.text;
  std::vector<std::string> diff;
  shapeDiff(shapeOf(s), shapeOf(want.value), "state", diff);
  EXPECT_TRUE(diff.empty()) << "the state answer and " << golden
                            << " differ (rerun with TVN_WRITE_GOLDEN=1 when the change is meant):\n"
                            << [&] {
                                 std::string all;
                                 for (const std::string& d : diff) all += d + "\n";
                                 return all;
                               }();
}

struct Live : testing::Test {
  test::TempDir appdata;
  test::TempDir tmp;
  int port = test::freePort();
  std::unique_ptr<harness::SimProcess> sim;
  std::unique_ptr<test::Program> program;
  std::string cookie;
  std::string setup;  // the setup cookie, once the setup address was opened

  std::filesystem::path gameDir() const { return tmp.path / "game"; }

  void startGame(std::vector<std::string> extraArgs = {}) {
    harness::SimFolder folder;
    folder.adminCfg = "admin\tsecret1\tFF\r\n";
    folder.maps = {"Own_Map1.bms", "Own_Map2.bms"};
    folder.asGame = true;
    folder.args.insert(folder.args.end(), extraArgs.begin(), extraArgs.end());
    sim = std::make_unique<harness::SimProcess>(gameDir(), folder);
    ASSERT_TRUE(sim->waitListening()) << sim->output();
  }
  void startProgram(const Json& conf) {
    Json members = conf;
    members["web_port"] = port;
    test::writeConfig(appdata.path, members);
    program = std::make_unique<test::Program>(
        std::vector<std::string>{},
        std::map<std::string, std::string>{{"APPDATA", appdata.path.string()}, {"TVN_RAT_SPEED", "0.01"}});
    ASSERT_TRUE(program->waitListening()) << program->err();
  }
  // The Cookie header with the session and setup cookies there are.
  std::string cookies() const {
    if (cookie.empty() || setup.empty()) return cookie + setup;
    return cookie + "; " + setup;
  }
  test::HttpReply post(const std::string& path, const Json& body) {
    test::Headers h{{"X-TVN", "1"}, {"Content-Type", "application/json"}};
    if (!cookies().empty()) h.emplace_back("Cookie", cookies());
    return test::httpRequest(port, "POST", path, h, body.dump());
  }
  Json state() {
    test::Headers h;
    if (!cookie.empty()) h.emplace_back("Cookie", cookie);
    auto r = test::httpRequest(port, "GET", "/api/state", h);
    EXPECT_EQ(r.status, 200);
    return parseFirstJson(r.body).value;
  }
  void login() {
    auto r = post("/api/login", Json{{"password", "secret1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    cookie = r.header("Set-Cookie").substr(0, r.header("Set-Cookie").find(';'));
  }
  // Polls the state until pred holds (at most 10 s); the last state.
  Json waitState(const std::function<bool(const Json&)>& pred) {
    Json s;
    for (int i = 0; i < 200; ++i) {
      s = state();
      if (pred(s)) return s;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "state never matched: " << s.dump();
    return s;
  }
  // Waits for a log line of that kind beginning with prefix; its text.
  std::string waitLog(const std::string& kind, const std::string& prefix) {
    std::string found;
    waitState([&](const Json& s) {
      if (!s["log"].is_array()) return false;
      for (const Json& e : s["log"])
        if (e["kind"] == kind && e["text"].get<std::string>().rfind(prefix, 0) == 0) found = e["text"];
      return !found.empty();
    });
    return found;
  }
};

std::set<std::string> keysOf(const Json& j) {
  std::set<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
  return out;
}

TEST_F(Live, SetupSignInActionsAndQuit) {
  std::vector<std::string> rotation;
  for (int i = 0; i < 400; ++i) rotation.push_back("Missing_" + std::to_string(i) + ".bms");
  rotation.insert(rotation.begin() + 7, "Late_Map.bms");
  startGame({"--players", "3", "--menu-seconds", "0"});
  // A map copied in after the game started: the only one of the list that the server can add.
  ASSERT_FALSE(harness::putFile(gameDir() / "Late_Map.bms", "map\n"));
  startProgram(Json{{"rotation", rotation}});

  const std::set<std::string> basic{"setup_done", "version", "local", "os", "authed"};
  Json s = state();
  EXPECT_EQ(keysOf(s), basic);
  EXPECT_EQ(s["os"], "linux");

  // The setup, from the scan to the save, in the browser that opened the setup address.
  setup = test::setupCookie(port, appdata.path);
  auto scan = test::httpRequest(port, "GET", "/api/setup/scan", {{"Cookie", setup}});
  EXPECT_EQ(scan.status, 200) << scan.body;
  auto check = post("/api/setup/check", Json{{"dir", " \"" + gameDir().string() + "\" "}});
  ASSERT_EQ(check.status, 200) << check.body;
  Json checked = parseFirstJson(check.body).value;
  EXPECT_EQ(checked["dir"], gameDir().string());
  EXPECT_EQ(checked["running"], true);
  // A folder that is not there is told apart from one that is there without the game.
  for (const auto& [dir, error] : {std::pair{(tmp.path / "gone").string(), "That folder does not exist."},
                                   std::pair{tmp.path.string(), "JointOps.exe was not found in that folder."}}) {
    auto refused = post("/api/setup/check", Json{{"dir", dir}});
    EXPECT_EQ(refused.status, 400) << dir;
    EXPECT_EQ(parseFirstJson(refused.body).value.value("error", ""), error) << refused.body;
  }

  Json save{{"dir", gameDir().string()}, {"rat_host", "127.0.0.1"}, {"rat_user", "Admin"}, {"web_port", port}};
  struct Refusal {
    Json change;
    int status;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {{{"dir", "game"}}, 400, "Enter the full path of the folder where JointOps.exe is."},
      {{{"dir", tmp.path.string()}}, 400, "JointOps.exe or game.cfg was not found in that folder."},
      {{{"dir", (tmp.path / "gone").string()}}, 400, "That folder does not exist."},
      {{{"rat_host", "localhost"}}, 400, "Remote Admin address must be an IP address, for example "},
      {{{"web_port", 80}}, 400, "Web page port: choose a number between 1024 and 65535 (default 8787)."},
      {{{"enable", {{"port", 40100}, {"user", "x"}, {"pass", "y"}}}}, 409,
       "Close Joint Operations first. The game overwrites game.cfg when it exits."},
      {{{"rat_user", "nobody"}}, 400, "Choose a Remote Admin user from admin.cfg."},
      {{{"rat_user", ""}}, 400, "Choose the Remote Admin user."},
      {{{"web_port", "8787"}}, 400, "Invalid request"},
  };
  for (const Refusal& r : refusals) {
    Json body = save;
    body.update(r.change);
    auto reply = post("/api/setup/save", body);
    EXPECT_EQ(reply.status, r.status) << r.change.dump();
    EXPECT_EQ(parseFirstJson(reply.body).value.value("error", "").rfind(r.error, 0), 0u) << reply.body;
  }
  EXPECT_EQ(state()["setup_done"], false);
  auto saved = post("/api/setup/save", save);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(parseFirstJson(saved.body).value, (Json{{"ok", true}, {"restart", false}, {"web_port", port}}));
  EXPECT_FALSE(std::filesystem::exists(appdata.path / "Tolvane" / "setup-token"));

  // A cookie-less state after the setup still shows only the basic members.
  s = state();
  EXPECT_EQ(keysOf(s), basic);
  EXPECT_EQ(s["setup_done"], true);

  // Sign-in queues a refresh while the game runs: the server shows as hosted.
  login();
  // The members are gathered one at a time: wait until both show the refresh.
  s = waitState([](const Json& j) { return j["hosted"] == 1 && j["state"]["updated"] != 0; });
  const std::set<std::string> full{"setup_done", "version", "local", "os",  "state",   "job",
                                   "log",        "authed",  "running", "hosted", "setkeys", "heartbeat",
                                   "msg",        "presets", "bot",    "chat", "conf",    "now"};
  EXPECT_EQ(keysOf(s), full);
  checkGoldenState(s);
  EXPECT_EQ(s["conf"]["rat_user"], "admin");
  EXPECT_EQ(s["setkeys"]["VotePercent"], "float");
  // The action catalogue the page asks for once: the same settable keys, and the player actions.
  Json catalogue = parseFirstJson(test::httpRequest(port, "GET", "/api/actions", {{"Cookie", cookie}}).body).value;
  EXPECT_EQ(catalogue["setkeys"], s["setkeys"]);
  ASSERT_EQ(catalogue["player_actions"].size(), 5u) << catalogue.dump();
  EXPECT_EQ(catalogue["player_actions"][0], (Json{{"name", "punt"}, {"button", "Kick"}, {"effect", "{name} is removed from the server."}, {"menu", false}}));
  EXPECT_TRUE(s["chat"].is_array());
  EXPECT_EQ(s["msg"]["user"], "admin");  // the repeated messages' status
  EXPECT_TRUE(s["msg"].contains("chat_ok"));
  EXPECT_TRUE(s["bot"]["top"].is_array());  // the bot's status and best players
  EXPECT_TRUE(s["bot"].contains("config"));
  ASSERT_EQ(s["state"]["players"].size(), 3u) << s.dump();

  // Validation and the running check answer at once.
  auto bad = post("/api/action", Json{{"action", "punt"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":\"invalid number\"}\n");
  EXPECT_EQ(post("/api/action", Json{{"action", "chatround"}}).body, "{\"error\":\"unknown action\"}\n");
  EXPECT_EQ(post("/api/action", Json{{"action", 1}}).status, 400);

  EXPECT_EQ(post("/api/action", Json{{"action", "start"}}).status, 200);
  EXPECT_EQ(waitLog("ok", "JO is already running"), "JO is already running");

  EXPECT_EQ(post("/api/action", Json{{"action", "cycle"}}).status, 200);
  EXPECT_NE(waitLog("ok", "Next map: "), "");

  EXPECT_EQ(post("/api/action", Json{{"action", "set"}, {"args", {{"key", "FriendlyFire"}, {"value", " 0 "}}}}).status, 200);
  EXPECT_NE(waitLog("ok", "FriendlyFire = 0: "), "");
  EXPECT_EQ(post("/api/action", Json{{"action", "weaponset"}, {"args", {{"value", "armory"}}}}).status, 200);
  EXPECT_NE(waitLog("ok", "Weapon  set to armory: "), "");

  // Kick the first player by index and name; a stale name sends nothing.
  const Json victim = s["state"]["players"][0];
  const Json other = s["state"]["players"][1];
  EXPECT_EQ(post("/api/action", Json{{"action", "ban"}, {"args", {{"index", victim["index"]}, {"label", "Somebody Else"}}}}).status, 200);
  EXPECT_NE(waitLog("err", "Ban player failed: Somebody Else is no longer at that place"), "");
  EXPECT_EQ(post("/api/action", Json{{"action", "punt"}, {"args", {{"index", victim["index"]}, {"label", victim["name"]}}}}).status, 200);
  EXPECT_NE(waitLog("ok", "Kicked: " + victim["name"].get<std::string>()), "");
  EXPECT_EQ(post("/api/action", Json{{"action", "warn"}, {"args", {{"index", other["index"]}, {"label", other["name"]}}}}).status, 200);
  EXPECT_NE(waitLog("ok", "Warned " + other["name"].get<std::string>()), "");

  // The fill: the one loadable map is added, the rest are listed as not found.
  EXPECT_EQ(post("/api/action", Json{{"action", "fill"}, {"args", {{"shuffle", false}}}}).status, 200);
  const std::string filled = waitLog("ok", "Rotation filled: ");
  // The simulator looks at the folder's new maps at most once a second, so the late map may
  // or may not count yet; the 400 missing ones never do.
  EXPECT_NE(filled.find(" of 401 maps added; not found: Missing_0.bms, Missing_1.bms, Missing_2.bms, "
                        "Missing_3.bms, Missing_4.bms, ..."),
            std::string::npos)
      << filled;
  EXPECT_EQ(test::readConfig(appdata.path)["shuffle_fill"], false);
  s = waitState([](const Json& j) { return j["job"]["current"] == ""; });
  EXPECT_TRUE(s["job"]["progress"].is_null());

  // Quit: the answer, then the process ends with status 0.
  auto quit = post("/api/quit", Json::object());
  EXPECT_EQ(quit.body, "{\"ok\":true}\n");
  EXPECT_EQ(program->waitExit(5s), 0);
}

TEST_F(Live, ActionsNeedTheGameAndSetupMovesTheListener) {
  if (joRunning()) GTEST_SKIP() << "a JointOps.exe process runs on this machine";
  harness::SimFolder folder;
  folder.adminCfg = "admin\tsecret1\tFF\r\n";
  // The folder without the game running: the game.cfg the simulator would have written.
  ASSERT_FALSE(harness::putFile(gameDir() / "game.cfg", "remote_admin_port = 40123\r\n"));
  ASSERT_FALSE(harness::putFile(gameDir() / "admin.cfg", folder.adminCfg));
  ASSERT_FALSE(harness::putFile(gameDir() / "JointOps.exe", "not a program"));
  startProgram(Json::object());

  Json save{{"dir", gameDir().string()}, {"rat_host", "127.0.0.1"}, {"rat_user", "admin"}, {"web_port", port},
            {"lan_access", true}};
  setup = test::setupCookie(port, appdata.path);
  auto saved = post("/api/setup/save", save);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(parseFirstJson(saved.body).value["restart"], true);
  ASSERT_TRUE(program->waitOutput("listening on 0.0.0.0:" + std::to_string(port), 10s)) << program->out();

  login();
  Json s = state();
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["hosted"], 0);
  auto refused = post("/api/action", Json{{"action", "fill"}, {"args", {{"shuffle", true}}}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "{\"error\":\"Joint Operations is not running. Start the server first.\"}\n");
  EXPECT_EQ(test::readConfig(appdata.path)["shuffle_fill"], true);  // unchanged default
  EXPECT_EQ(state()["job"], (Json{{"current", ""}, {"progress", nullptr}, {"queued", Json::array()}}));
}

// The game processes whose working folder is dir (the games this test started), by pid.
std::vector<int> gamesIn(const std::filesystem::path& dir) {
  std::vector<int> out;
  for (int pid : platform::gameProcessesIn("/proc")) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec) == dir) out.push_back(pid);
  }
  return out;
}

// Ends every game left in dir when a test stops half-way.
struct GameReaper {
  std::filesystem::path dir;
  ~GameReaper() {
    for (int pid : gamesIn(dir)) ::kill(pid, SIGKILL);
  }
};

// Start and stop through the action route, the way the dashboard's buttons do: the simulated
// game leaves on the polite request; a game that ignores it is ended by force.
TEST_F(Live, StartAndStopTheGame) {
  if (joRunning()) GTEST_SKIP() << "a JointOps.exe process runs on this machine";
  const std::filesystem::path dir = std::filesystem::canonical(tmp.path) / "game";
  GameReaper reaper{dir};
  const int ratPort = test::freePort();
  ASSERT_FALSE(harness::putFile(dir / "game.cfg", "remote_admin_port = " + std::to_string(ratPort) + "\r\n"));
  ASSERT_FALSE(harness::putFile(dir / "admin.cfg", "admin\tsecret1\tFF\r\n"));
  std::filesystem::create_symlink(harness::simulatorPath(), dir / "JointOps.exe");
  startProgram(Json{{"jo_dir", dir.string()}, {"rat_host", "127.0.0.1"}, {"rat_port", ratPort},
                    {"rat_user", "admin"}, {"setup_done", true}});
  login();

  EXPECT_EQ(post("/api/action", Json{{"action", "start"}}).status, 200);
  EXPECT_EQ(waitLog("ok", "JO started."), "JO started. Log in with your NovaHQ or NovaWorld account in the game window "
                                          "and host your first map, then fill the rotation");
  waitState([](const Json& j) { return j["running"] == true; });
  ASSERT_EQ(gamesIn(dir).size(), 1u) << "the game runs in its own folder";

  EXPECT_EQ(post("/api/action", Json{{"action", "stop"}}).status, 200);
  EXPECT_EQ(waitLog("ok", "JO stopped"), "JO stopped");
  Json s = waitState([](const Json& j) { return j["running"] == false; });
  EXPECT_EQ(s["hosted"], 0);
  EXPECT_TRUE(gamesIn(dir).empty());

  // A game that ignores the polite request: ended by force after the checks (about 8 s).
  std::filesystem::remove(dir / "JointOps.exe");
  ASSERT_FALSE(harness::putFile(dir / "JointOps.exe",
                                "#!/bin/sh\ntrap '' TERM\ni=0; while [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"));
  std::filesystem::permissions(dir / "JointOps.exe", std::filesystem::perms::owner_all);
  EXPECT_EQ(post("/api/action", Json{{"action", "start"}}).status, 200);
  waitState([](const Json& j) { return j["running"] == true; });
  EXPECT_EQ(post("/api/action", Json{{"action", "stop"}}).status, 200);
  int stops = 0;
  for (int i = 0; i < 40 && stops < 2; ++i) {  // the forced end takes up to about 9 s
    stops = 0;
    const Json now = state();
    for (const Json& e : now["log"]) stops += e["text"] == "JO stopped";
    if (stops < 2) std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(stops, 2) << "the game that ignores the request was not stopped";
  EXPECT_EQ(state()["running"], false);
  EXPECT_TRUE(gamesIn(dir).empty());
}

}  // namespace
}  // namespace tvn
