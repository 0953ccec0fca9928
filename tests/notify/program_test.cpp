// The webhook address through the real program: saved and shown masked, refused when not https,
// and never in any answer, the activity log or the program's output. Nothing here sends to the
// address: no event happens and the test message is never asked for.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "server/routes.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

// Distinctive: any answer holding one of these pieces leaks the address.
const std::string secretAddress = "https://hooks.example.com/services/T0QZ/B7XW/zq9Xk3Secret77tail";
// Pieces rather than the whole address, so a partial leak is found too. None of them reaches into
// the closing "tail", because the masked form rightly shows those last four characters.
const std::string secretPieces[] = {"zq9Xk3Secret77", "T0QZ/B7XW", "services/T0QZ"};

// Runs the real program on its own port with temporary folders for its data and the game, and logs
// in over HTTP. The tests then look at it from outside: its answers, its saved config, its audit
// file and its two output streams.
struct NotifyProgram : testing::Test {
  test::TempDir appdata;
  test::TempDir game;
  test::TempDir xdg;
  int port = test::freePort();
  std::string cookie;
  std::unique_ptr<test::Program> program;

  // The order matters: the game's files and the config must exist before the program starts, and
  // the login can only be sent once it listens. The password is the one written to admin.cfg, and
  // setup_done is set so that the program starts as one already set up.
  void SetUp() override {
    std::ofstream(game.path / "admin.cfg") << "admin\tright-pass\tFF\r\n";
    std::ofstream(game.path / "game.cfg") << "game_name = \"Night Ops\"\r\n";
    test::writeConfig(appdata.path, Json{{"web_port", port},
                                         {"jo_dir", game.path.string()},
                                         {"setup_done", true},
                                         {"rat_host", "127.0.0.1"},
                                         {"rat_port", test::freePort()},  // nobody answers there
                                         {"notify_url", secretAddress},
                                         {"notify_events", {"game_ended", "kick_ban"}}});
    program = std::make_unique<test::Program>(std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"APPDATA", appdata.path.string()},
                                                                                 {"XDG_CONFIG_HOME", xdg.path.string()}});
    ASSERT_TRUE(program->waitListening()) << program->err();
    auto r = post("/api/login", Json{{"password", "right-pass"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // Keeps only the name=value pair: "a=b; Path=/" becomes "a=b". The attributes after the first
    // semicolon do not belong in a Cookie request header.
    cookie = r.header("Set-Cookie").substr(0, r.header("Set-Cookie").find(';'));
  }
  // SetUp uses this for the login as well, when there is no cookie yet, so the header is added
  // only once one is held.
  test::HttpReply post(const std::string& path, const std::string& body) {
    test::Headers h{{"X-TVN", "1"}, {"Content-Type", "application/json"}};
    if (!cookie.empty()) h.emplace_back("Cookie", cookie);
    return test::httpRequest(port, "POST", path, h, body);
  }
  test::HttpReply get(const std::string& path) { return test::httpRequest(port, "GET", path, {{"Cookie", cookie}}); }
  // A failure prints where the piece was found and the full text around it.
  static void expectNoSecret(const std::string& text, const std::string& where) {
    for (const std::string& piece : secretPieces) EXPECT_EQ(text.find(piece), std::string::npos) << where << ": " << text;
  }
};

TEST_F(NotifyProgram, TheAddressIsInNoAnswerLogOrOutput) {
  // Every GET route of the program (the folder search aside: it reads the disk for seconds).
  int asked = 0;
  // Walking the route table itself means that a GET route added later is checked without a change
  // here.
  for (const Route& r : routeTable()) {
    if (r.method != "GET" || r.path == "/api/setup/scan") continue;
    const test::HttpReply reply = get(r.path);
    // Status 0 stands for no HTTP answer at all. Error statuses pass, since an error text must
    // keep the address out just as a good answer must.
    EXPECT_NE(reply.status, 0) << r.path << ": " << reply.error;
    expectNoSecret(reply.body, r.path);
    for (const auto& [name, value] : reply.headers) expectNoSecret(value, r.path + " header " + name);
    ++asked;
  }
  // Without this the test would pass on an empty route table, having checked nothing.
  EXPECT_GT(asked, 10);

  const test::HttpReply shown = get("/api/notify");
  ASSERT_EQ(shown.status, 200);
  // The mask keeps scheme and host, then an ellipsis and the last four characters:
  // "...Secret77tail" shows as "…tail".
  EXPECT_EQ(Json::parse(shown.body),
            (Json{{"address", "https://hooks.example.com/…tail"}, {"events", {"game_ended", "kick_ban"}}, {"trigger", "!admin"}}));

  // A change of the other settings keeps it and answers it masked too.
  const test::HttpReply saved = post("/api/notify", Json{{"events", {"chat_trigger"}}, {"trigger", " !help "}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  expectNoSecret(saved.body, "POST /api/notify");
  EXPECT_EQ(Json::parse(saved.body),
            (Json{{"address", "https://hooks.example.com/…tail"}, {"events", {"chat_trigger"}}, {"trigger", "!help"}}));
  // The request had no address key, which leaves the saved address alone; an empty string would
  // have cleared it. The file must still hold the full address, not the masked one that the
  // answers show.
  EXPECT_EQ(test::readConfig(appdata.path).value("notify_url", ""), secretAddress);

  // The state (its activity log included) and the output after the change.
  const test::HttpReply state = get("/api/state");
  ASSERT_EQ(state.status, 200);
  expectNoSecret(state.body, "/api/state");
  // Proves that the log is part of this answer, so that finding no secret in it means something.
  EXPECT_NE(state.body.find("\"log\""), std::string::npos);
  expectNoSecret(program->out(), "standard output");
  expectNoSecret(program->err(), "standard error");
}

// Goes through the life of the setting in order: refused, replaced, cleared. The audit checks at
// the end rely on the steps before them, as they look for traces of both the change and the
// removal.
TEST_F(NotifyProgram, OnlyAnHttpsAddressIsSavedAndAnEmptyOneClearsIt) {
  const std::string refusal = "{\"error\":\"The webhook address must start with https://.\"}\n";
  // The second address has the right scheme but no host, and is refused with the same text.
  for (const char* address : {"http://hooks.example.com/services/zq9Xk3Secret77", "https:///services/zq9Xk3Secret77"}) {
    const test::HttpReply r = post("/api/notify", Json{{"address", address}, {"events", Json::array()}, {"trigger", "!admin"}}.dump());
    EXPECT_EQ(r.status, 400) << address;
    EXPECT_EQ(r.body, refusal) << address;
  }
  EXPECT_EQ(test::readConfig(appdata.path).value("notify_url", ""), secretAddress);  // unchanged
  // An event name that the program does not know fails the request as a whole.
  EXPECT_EQ(post("/api/notify", Json{{"events", {"no_such_event"}}, {"trigger", ""}}.dump()).status, 400);

  const test::HttpReply other =
      post("/api/notify", Json{{"address", "https://chat.example.net/api/webhooks/1/abcdefgh"}, {"events", Json::array()}, {"trigger", ""}}.dump());
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(Json::parse(other.body).value("address", ""), "https://chat.example.net/…efgh");

  const test::HttpReply cleared = post("/api/notify", Json{{"address", ""}, {"events", Json::array()}, {"trigger", ""}}.dump());
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  // The default "?" tells a missing key from an empty value: only a key that is present and empty
  // passes.
  EXPECT_EQ(Json::parse(cleared.body).value("address", "?"), "");
  EXPECT_EQ(test::readConfig(appdata.path).value("notify_url", "?"), "");
  // With the address cleared there is nowhere to send to, so the test message is refused at once
  // and nothing leaves the machine.
  const test::HttpReply test = post("/api/notify/test", "");
  EXPECT_EQ(test.status, 400);
  EXPECT_EQ(test.body, "{\"error\":\"Set a webhook address first.\"}\n");

  // The audit trail says that the address changed, never what it is, refused ones included.
  std::ifstream in(appdata.path / "Tolvane" / "audit.jsonl");
  const std::string trail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  expectNoSecret(trail, "audit.jsonl");
  // This is the end of the address that was accepted. The mask shows just "efgh" of it, so the
  // longer piece would mean that the trail holds more than the mask allows.
  EXPECT_EQ(trail.find("abcdefgh"), std::string::npos) << trail;
  EXPECT_NE(trail.find("notify_url changed"), std::string::npos) << trail;
  EXPECT_NE(trail.find("notify_url removed"), std::string::npos) << trail;
  // The export is another way to read the trail, so it gets the same check, along with proof that
  // the saves are in it.
  const test::HttpReply csv = get("/api/audit?format=csv");
  ASSERT_EQ(csv.status, 200);
  expectNoSecret(csv.body, "/api/audit?format=csv");
  EXPECT_NE(csv.body.find("Notifications saved"), std::string::npos) << csv.body;
}

}  // namespace
}  // namespace tvn
