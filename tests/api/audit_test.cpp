// The audit trail through the real program against the simulated game: each kind of change
// leaves its line with who, what, target and outcome; secrets never reach the file; the live
// action is recorded when the worker has run it, under the session that asked.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "audit/audit.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary folders, simulated game and program. Members are destroyed in
// reverse order, so the program and simulator objects go before the folders they work in.
struct AuditLive : testing::Test {
  test::TempDir appdata;
  test::TempDir tmp;
  int port = test::freePort();
  std::unique_ptr<harness::SimProcess> sim;
  std::unique_ptr<test::Program> program;
  std::string cookie;  // "tvn=TOKEN" once signed in
  // The setup cookie, which post() sends until a session cookie is there.
  std::string setup;

  std::filesystem::path gameDir() const { return tmp.path / "game"; }
  std::filesystem::path auditPath() const { return appdata.path / "Tolvane" / "audit.jsonl"; }

  void SetUp() override {
    harness::SimFolder folder;
    folder.adminCfg = "admin\tsecret1\tFF\r\n";
    folder.maps = {"Own_Map1.bms", "Own_Map2.bms"};
    folder.asGame = true;
    folder.args = {"--no-life", "--players", "2", "--menu-seconds", "0"};
    sim = std::make_unique<harness::SimProcess>(gameDir(), folder);
    ASSERT_TRUE(sim->waitListening()) << sim->output();
    // Only the port is configured, so each test goes through the setup itself before it signs in.
    test::writeConfig(appdata.path, Json{{"web_port", port}});
    program = std::make_unique<test::Program>(
        std::vector<std::string>{},
        std::map<std::string, std::string>{{"APPDATA", appdata.path.string()}, {"TVN_RAT_SPEED", "0.01"}});
    ASSERT_TRUE(program->waitListening()) << program->err();
  }

  // The session cookie wins over the setup cookie; with neither, no Cookie header is sent, so a
  // test must fill setup before the setup routes and cookie after the login.
  test::HttpReply post(const std::string& path, const Json& body) {
    test::Headers h{{"X-TVN", "1"}, {"Content-Type", "application/json"}};
    const std::string c = cookie.empty() ? setup : cookie;
    if (!c.empty()) h.emplace_back("Cookie", c);
    return test::httpRequest(port, "POST", path, h, body.dump());
  }
  Json auditAnswer(const std::string& query) {
    auto r = test::httpRequest(port, "GET", "/api/audit?" + query, {{"Cookie", cookie}});
    EXPECT_EQ(r.status, 200) << r.body;
    return parseFirstJson(r.body).value;
  }
  // The newest line of that kind whose what begins with prefix and whose target is target;
  // waits for it at most 10 s.
  Json waitLine(const std::string& kind, const std::string& prefix, const std::string& target) {
    // Lines come newest first, so the first match is the newest one. Each round asks again,
    // because the worker adds its line some time after the action was accepted.
    for (int i = 0; i < 200; ++i) {
      const Json answer = auditAnswer("kind=" + kind + "&limit=500");
      for (const Json& l : answer["lines"])
        if (l["what"].get<std::string>().rfind(prefix, 0) == 0 && l["target"] == target) return l;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no " << kind << " line " << prefix << " in " << harness::fileText(auditPath());
    // ADD_FAILURE does not leave the function. With an empty object the caller's lookups give
    // null, so its own comparisons fail as well.
    return Json::object();
  }
};

TEST_F(AuditLive, EachKindOfChangeIsRecordedWithWhoAndNoSecret) {
  // Before the setup: the setup's own who; a refused save names its error and never the password.
  setup = test::setupCookie(port, appdata.path);
  Json save{{"dir", gameDir().string()}, {"rat_host", "127.0.0.1"}, {"rat_user", "admin"}, {"web_port", port}};
  Json withAccount = save;
  withAccount["enable"] = {{"port", 40100}, {"user", "x"}, {"pass", "enable-pass-9"}};
  // Turning on Remote Admin changes game.cfg, which the running game would overwrite, so this save
  // is refused; the same save without the account goes through.
  EXPECT_EQ(post("/api/setup/save", withAccount).status, 409);
  ASSERT_EQ(post("/api/setup/save", save).status, 200);
  EXPECT_EQ(post("/api/login", Json{{"password", "wrong-pass-7"}}).status, 401);
  auto in = post("/api/login", Json{{"password", "secret1"}});
  ASSERT_EQ(in.status, 200) << in.body;
  // Keeps the part before the first semicolon, "tvn=TOKEN", and drops the cookie's attributes.
  cookie = in.header("Set-Cookie").substr(0, in.header("Set-Cookie").find(';'));
  const std::string tok = cookie.substr(4);
  // The trail names a session by its address and the first three bytes of the token's SHA-256 as
  // six hex digits: bytes 0a, ff and 03 give "0aff03". The casts keep a byte above 127 from being
  // taken as negative.
  const std::string digest = platform::sha256(tok);
  const std::string me = "127.0.0.1 " + fmt::format("{:02x}{:02x}{:02x}", static_cast<unsigned char>(digest[0]),
                                                    static_cast<unsigned char>(digest[1]), static_cast<unsigned char>(digest[2]));

  struct Case {
    std::string path;
    Json body;
    Json line;  // who, kind, what, target, outcome
  };
  const std::string stopFirst = "Stop the server first. The game overwrites game.cfg when it exits.";
  // The order matters: the preset is saved before it is deleted. Passwords must show as ***. The
  // running game makes the option change and the file name fix fail, and the kick has an index
  // that is not accepted; such refusals leave a line too, with the error text as outcome.
  const std::vector<Case> cases = {
      {"/api/rotation", Json{{"rotation", {"Own_Map1.bms", "Own_Map2.bms"}}},
       {me, "rotation", "Rotation list saved", "Own_Map1.bms, Own_Map2.bms", "ok"}},
      {"/api/presets", Json{{"action", "save"}, {"name", "Night ops"}, {"rotation", {"Own_Map1.bms"}}},
       {me, "preset", "Preset saved", "Night ops", "ok"}},
      {"/api/presets", Json{{"action", "delete"}, {"name", "Night ops"}, {"rotation", Json::array()}},
       {me, "preset", "Preset deleted", "Night ops", "ok"}},
      {"/api/console", Json{{"cmd", "SET join_password console-pass-3"}},
       {me, "console", "Console command", "SET join_password ***", "ok"}},
      {"/api/options", Json{{"changes", {{"cfg:join_password", "option-pass-5"}}}},
       {me, "setting", "Game option changed", "cfg:join_password = ***", stopFirst}},
      {"/api/messages", Json{{"enabled", false}, {"interval", 5}, {"messages", {"Hello"}}},
       {me, "messages", "Repeated messages saved", "off, every 5 min, 1 messages", "ok"}},
      {"/api/bot", Json{{"welcome", false}, {"welcome_text", ""}, {"commands", false}, {"rules", Json::array()},
                        {"voting", false}, {"vote_percent", 60}, {"filter", false}, {"words", Json::array()},
                        {"filter_kick", 3}, {"streaks", false}, {"streak_steps", "10,20"}, {"stats", true}},
       {me, "bot", "Bot settings saved", "", "ok"}},
      {"/api/fixnames", Json::object(), {me, "file", "Map file names fixed", "", "Stop the server first, so no map files are in use."}},
      {"/api/action", Json{{"action", "punt"}, {"args", {{"index", 99999}, {"label", "Nobody"}}}},
       {me, "action", "Kick player", "Nobody", "invalid number"}},
  };
  for (const Case& c : cases) {
    auto r = post(c.path, c.body);
    EXPECT_NE(r.status, 0) << c.path << r.error;
    // These lines are written before the answer is sent, so the newest line is already this
    // case's.
    Json got = auditAnswer("limit=1")["lines"][0];
    EXPECT_EQ((Json{got["who"], got["kind"], got["what"], got["target"], got["outcome"]}), c.line)
        << c.path << " " << c.body.dump() << " answered " << r.body;
  }

  // A live action: recorded once the worker has run it, under the session that queued it.
  auto players = parseFirstJson(test::httpRequest(port, "GET", "/api/state", {{"Cookie", cookie}}).body).value;
  // The player list stays empty until the game has been polled; this makes at most 200 tries, 50
  // ms apart.
  for (int i = 0; i < 200 && players["state"]["players"].empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    players = parseFirstJson(test::httpRequest(port, "GET", "/api/state", {{"Cookie", cookie}}).body).value;
  }
  ASSERT_FALSE(players["state"]["players"].empty()) << players.dump();
  const Json p = players["state"]["players"][0];
  ASSERT_EQ(post("/api/action", Json{{"action", "punt"}, {"args", {{"index", p["index"]}, {"label", p["name"]}}}}).status, 200);
  ASSERT_EQ(post("/api/action", Json{{"action", "set"}, {"args", {{"key", "FriendlyFire"}, {"value", "1"}}}}).status, 200);
  // Status 200 only means that the action was queued, so the line is awaited. The refused kick of
  // "Nobody" left a line of the same kind and text; the target tells them apart.
  Json kick = waitLine("action", "Kick player", p["name"]);
  EXPECT_EQ((Json{kick["who"], kick["target"], kick["outcome"]}), (Json{me, p["name"], "ok"}));
  Json set = waitLine("action", "Change setting", "FriendlyFire = 1");
  EXPECT_EQ((Json{set["who"], set["target"], set["outcome"]}), (Json{me, "FriendlyFire = 1", "ok"}));

  // The setup and the logins, before the session: the setup's who, the address alone.
  Json setups = auditAnswer("kind=setup")["lines"];
  // Newest first: entry 1 is the refused save with the account, entry 0 the one that went through.
  // Entry 1 begins with "Setup saved" although it was refused; its outcome tells.
  ASSERT_EQ(setups.size(), 2u) << setups.dump();
  EXPECT_EQ(setups[1]["who"], "127.0.0.1 setup");
  EXPECT_EQ(setups[1]["what"], "Setup saved, Remote Admin turned on for x");
  EXPECT_EQ(setups[1]["outcome"], "Close Joint Operations first. The game overwrites game.cfg when it exits.");
  EXPECT_EQ(setups[0]["outcome"], "ok");
  EXPECT_EQ(setups[0]["target"], gameDir().string());
  Json logins = auditAnswer("kind=login")["lines"];
  ASSERT_EQ(logins.size(), 2u) << logins.dump();
  EXPECT_EQ(logins[0]["who"], "127.0.0.1");
  EXPECT_EQ(logins[0]["outcome"], "ok");
  EXPECT_EQ(logins[1]["outcome"], "Wrong password. Use the Remote Admin password from admin.cfg.");

  // The quit is recorded before the program ends.
  ASSERT_EQ(post("/api/quit", Json::object()).status, 200);
  // Waiting for the exit first means that the file is read when the program can write no more to
  // it.
  ASSERT_EQ(program->waitExit(10s), 0);
  const std::string file = harness::fileText(auditPath());
  EXPECT_NE(file.find("\"kind\":\"quit\""), std::string::npos);
  // The token is in the list too: a session may appear only as the short hash prefix in me.
  for (const std::string& secret : std::vector<std::string>{"secret1", "wrong-pass-7", "enable-pass-9", "console-pass-3", "option-pass-5", tok})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in " << file;
  EXPECT_EQ(platform::fileMode(auditPath()).value, 0600u);
}

TEST_F(AuditLive, TheRouteNeedsASessionAndAnswersCsv) {
  EXPECT_EQ(test::httpRequest(port, "GET", "/api/audit").status, 401);
  setup = test::setupCookie(port, appdata.path);
  ASSERT_EQ(post("/api/setup/save", Json{{"dir", gameDir().string()}, {"rat_host", "127.0.0.1"}, {"rat_user", "admin"},
                                         {"web_port", port}}).status, 200);
  auto in = post("/api/login", Json{{"password", "secret1"}});
  ASSERT_EQ(in.status, 200);
  cookie = in.header("Set-Cookie").substr(0, in.header("Set-Cookie").find(';'));
  // A leading equals sign would make a spreadsheet take the command as a formula; the CSV is
  // expected to put an apostrophe before it.
  ASSERT_EQ(post("/api/console", Json{{"cmd", "=cmd|' /C calc'!A0"}}).status, 200);
  auto csv = test::httpRequest(port, "GET", "/api/audit?format=csv&kind=console", {{"Cookie", cookie}});
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"tolvane-audit.csv\"");
  EXPECT_EQ(csv.body.rfind("time,time_utc,who,kind,what,target,outcome\r\n", 0), 0u) << csv.body;
  EXPECT_NE(csv.body.find(",console,Console command,'=cmd|' /C calc'!A0,ok\r\n"), std::string::npos) << csv.body;
  // Finds the end of the header, then the next line end, which must close the body. Without a
  // second line, npos + 2 wraps to 1, which is not the size, so the check fails too.
  EXPECT_EQ(csv.body.find("\r\n", csv.body.find("\r\n") + 2) + 2, csv.body.size()) << "one line besides the header";
}

}  // namespace
}  // namespace tvn
