// The polled state's revision: an unchanged poll is 304 (or the short answer with ?since=) and
// carries no body; every kind of change the page draws gives a full answer again, including the
// facts that their owners keep (chat rights, autostart) when they are changed through us.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "activity/log.h"
#include "bot/state.h"
#include "chat/lines.h"
#include "config/config.h"
#include "gamefiles/admin.h"
#include "heartbeat/heartbeat.h"
#include "install/autostart.h"
#include "jobs/queue.h"
#include "live/state.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/api_live.h"
#include "server/session.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls serveState directly with hand-built GET requests, no socket, and compares status, ETag and
// body before and after a change. SetUp prepares a game folder, the settings and one signed-in
// session; get() then sends that session's cookie with each request, and the revision read from
// one answer goes back in the next as If-None-Match or ?since=. The state itself is reached
// through globals and free functions, not through the fixture, so the tests compare with an answer
// they fetched themselves, not with a fixed revision.
struct StatePoll : ::testing::Test {
  // Must stay the first member: game and both guards take their paths from it as members are
  // initialised in order, and it is destroyed after them.
  test::TempDir tmp;
  fs::path game = tmp.path / "game";
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  test::EnvGuard xdg{"XDG_CONFIG_HOME", (tmp.path / "xdg").string()};
  std::string cookie;

  void SetUp() override {
    fs::create_directories(tmp.path / "appdata");
    fs::create_directories(game);
    // The account starts at 7F, so that a later grant of FF is a visible change. Its name matches
    // RATUser below and its password the one given to addSession.
    ASSERT_FALSE(harness::putFile(game / "admin.cfg", "admin\tsecret1\t7F\r\n"));
    ASSERT_FALSE(updateConf([&](Config& c) {
      c.SetupDone = true;
      c.JODir = game.string();
      c.RATUser = "admin";
      c.MsgEnabled = true;
    }));
    // The add-on check goes to a closed loopback port; its first outcome settles before the test.
    setReleaseServiceBase("http://127.0.0.1:9");
    // The returned text is not needed; the call is made for its effect on the store that the next
    // line waits for. An outcome arriving in the middle of a test could change the state between
    // two polls and turn an expected 304 into a 200.
    heartbeatStateJson();
    ASSERT_TRUE(waitCheckEnded(heartbeatStore(), 10s));
    const std::string tok = token();
    // The session is stored under the same token the cookie carries; this is what makes the
    // answers say authed.
    addSession(sessionStore(), tok, "secret1");
    cookie = "tvn=" + tok;
  }
  void TearDown() override { resetJobsForTests(); }

  HttpResponse get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest req;
    req.method = "GET";
    req.target = target;
    // "/api/state?since=ab" gives the path "/api/state"; without a '?' find returns npos and
    // substr keeps the whole target.
    req.path = target.substr(0, target.find('?'));
    req.remoteAddr = "127.0.0.1:5";
    req.headers = std::move(headers);
    req.headers.emplace_back("Cookie", cookie);
    HttpResponse res;
    serveState(req, res);
    return res;
  }
  static std::string etagOf(const HttpResponse& res) { return responseHeader(res, "ETag").value_or(""); }
  // The revision an answer's ETag names (the tag without its quotes).
  static std::string revOf(const HttpResponse& res) {
    const std::string tag = etagOf(res);
    // A tag of six characters such as "ab12" with its quotes gives substr(1, 4), the bare ab12.
    // Below two characters size() - 2 would wrap around, so such a tag is returned as it is.
    return tag.size() >= 2 ? tag.substr(1, tag.size() - 2) : tag;
  }
};

TEST_F(StatePoll, AnUnchangedPollIs304OrShortAndCarriesNoBody) {
  const HttpResponse full = get("/api/state");
  ASSERT_EQ(full.status, 200);
  const Json body = Json::parse(full.body);
  // The full answer keeps its members; the revision travels in the ETag only.
  EXPECT_FALSE(body.contains("rev"));
  const std::string rev = revOf(full);
  ASSERT_FALSE(rev.empty());
  EXPECT_EQ(etagOf(full), "\"" + rev + "\"");
  EXPECT_TRUE(body.contains("state"));
  EXPECT_TRUE(body["now"].is_number_integer());
  EXPECT_EQ(body["authed"], true);

  // Forms a client or proxy may send: the exact tag, its weak form, a list with the tag in second
  // place, and the star that matches whatever is current. The 304 must name the same strong tag
  // each time.
  for (const std::string& match : {"\"" + rev + "\"", "W/\"" + rev + "\"", "\"other\", \"" + rev + "\"", std::string("*")}) {
    const HttpResponse again = get("/api/state", {{"If-None-Match", match}});
    EXPECT_EQ(again.status, 304) << match;
    EXPECT_EQ(again.body, "") << match;
    EXPECT_EQ(etagOf(again), "\"" + rev + "\"") << match;
    EXPECT_EQ(responseHeader(again, "Cache-Control"), "no-store");
  }

  // Unlike the header, ?since= keeps status 200 and says in the body that nothing changed.
  const HttpResponse since = get("/api/state?since=" + rev);
  ASSERT_EQ(since.status, 200);
  const Json shortAnswer = Json::parse(since.body);
  EXPECT_EQ(shortAnswer["unchanged"], true);
  EXPECT_EQ(shortAnswer["rev"], rev);
  EXPECT_TRUE(shortAnswer["now"].is_number_integer());
  // Exactly unchanged, rev and now: a member added to the short answer fails here.
  EXPECT_EQ(shortAnswer.size(), 3u) << since.body;
  EXPECT_LT(since.body.size(), 100u);

  // A revision that is not the current one gets the whole answer.
  for (const auto& [header, target] : std::vector<std::pair<std::string, std::string>>{
           {"\"0000000000000000\"", "/api/state"}, {"", "/api/state?since=0000000000000000"}, {"", "/api/state?since="}}) {
    std::vector<std::pair<std::string, std::string>> h;
    // An empty header means none is sent, so the last two cases test the query alone. An empty
    // since= counts as a revision that does not match.
    if (!header.empty()) h.emplace_back("If-None-Match", header);
    const HttpResponse other = get(target, h);
    EXPECT_EQ(other.status, 200) << header << target;
    EXPECT_EQ(revOf(other), rev) << header << target;
    EXPECT_TRUE(Json::parse(other.body).contains("state")) << header << target;
  }
}

TEST_F(StatePoll, EveryKindOfChangeGivesAFullAnswer) {
  const fs::path unitDir = systemdUserDir();
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The changes run in this order on one shared state and add up. Switching autostart off is a
  // change only because the entry before it switched it on, and the checks after the loop rely on
  // this end state.
  const Change changes[] = {
      {"the live game state", [] { updateLiveState([](GameState& s) { s.GameState = s.GameState + "x"; }); }},
      {"the host state",
       [] { setHostState(hostStateCopy() == HostState::hosted ? HostState::notHosted : HostState::hosted); }},
      {"the job record", [] { enqueue("refresh", Json::object()); }},
      {"the activity log", [] { logLine("info", "a new line"); }},
      {"the settings", [] { ASSERT_FALSE(updateConf([](Config& c) { c.ShuffleFill = !c.ShuffleFill; })); }},
      {"the chat lines", [] { appendChatLine("player: hello"); }},
      {"the bot's status",
       [] {
         // The lock ends with the lambda, before the next poll reads the state.
         std::lock_guard lock(botMu);
         botState.err = botState.err + "x";
       }},
      {"the messages' next round", [] { setLastRound(ChatClock::time_point{} + std::chrono::seconds(1'700'000'123)); }},
      {"the add-on",  // its marker without a version block: an add-on of unknown version
       [&] { ASSERT_FALSE(harness::putFile(game / "dinput8.dll", std::string("N\0o\0v\0a\0H\0Q\0", 12))); }},
      {"the chat rights, granted here", [] { ASSERT_FALSE(setChatRights("admin")); }},
      {"autostart switched on here", [&] { ASSERT_FALSE(setAutostartPath("/usr/bin/tolvane", true, unitDir, false)); }},
      {"autostart switched off here", [&] { ASSERT_FALSE(setAutostartPath("/usr/bin/tolvane", false, unitDir, false)); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const HttpResponse before = get("/api/state");
    ASSERT_EQ(before.status, 200);
    const std::string etag = etagOf(before);
    const std::string rev = revOf(before);
    // Shows that the revision holds still without a change, so the 200 below can only come from
    // make().
    ASSERT_EQ(get("/api/state", {{"If-None-Match", etag}}).status, 304) << "nothing changed yet";

    // An ASSERT that fails inside make() leaves only that lambda; the checks below still run for
    // this entry.
    c.make();
    const HttpResponse after = get("/api/state", {{"If-None-Match", etag}});
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(etagOf(after), etag);
    EXPECT_TRUE(Json::parse(after.body).contains("state"));
    // The old revision must also fail to match when it comes through the query.
    EXPECT_FALSE(Json::parse(get("/api/state?since=" + rev).body).contains("unchanged"));
  }
  // What the page draws of the owners' facts is the new value at once.
  const Json last = Json::parse(get("/api/state").body);
  // FF replaces the 7F written in SetUp; autostart is false because the list ends by switching it
  // off.
  EXPECT_EQ(last["msg"]["rights"], "FF");
  EXPECT_EQ(last["msg"]["chat_ok"], true);
  EXPECT_EQ(last["conf"]["autostart"], false);
}

TEST_F(StatePoll, TheOwnersShowTheirOwnWritesAtOnce) {
  // This poll comes before the writes on purpose: facts kept from it hold 7F and false, so the new
  // values below show that our own writes replace them.
  Json s = Json::parse(get("/api/state").body);
  ASSERT_EQ(s["msg"]["rights"], "7F");
  ASSERT_EQ(s["conf"]["autostart"], false);

  ASSERT_FALSE(setAutostartPath("/usr/bin/tolvane", true, systemdUserDir(), false));
  ASSERT_FALSE(setChatRights("admin"));
  s = Json::parse(get("/api/state").body);
  EXPECT_EQ(s["conf"]["autostart"], true);
  EXPECT_EQ(s["msg"]["rights"], "FF");

  // Remote Admin switched on again through us rewrites the account with FF.
  ASSERT_FALSE(harness::putFile(game / "game.cfg", "game_name = \"x\"\r\n"));
  // Returns the former age, which the last line puts back. One hour is far longer than the test,
  // so a kept answer cannot expire by itself here.
  const std::chrono::milliseconds old = setRightsFactAge(1h);
  ASSERT_FALSE(harness::putFile(game / "admin.cfg", "admin\tsecret1\t1F\r\n"));  // by hand: kept for now
  // The file already says 1F; FF shows that the kept answer is served without reading it again.
  EXPECT_EQ(Json::parse(get("/api/state").body)["msg"]["rights"], "FF");
  ASSERT_FALSE(enableRAT(game, 40000, "admin", "secret1", ""));
  EXPECT_EQ(Json::parse(get("/api/state").body)["msg"]["rights"], "FF");
  ASSERT_FALSE(harness::putFile(game / "admin.cfg", "admin\tsecret1\t3F\r\n"));
  // A change by hand shows once the kept answer is older than the fact's age.
  setRightsFactAge(0ms);
  // With an age of zero the kept answer is too old at once, so the file is read again and its 3F
  // appears.
  EXPECT_EQ(Json::parse(get("/api/state").body)["msg"]["rights"], "3F");
  setRightsFactAge(old);
}

TEST_F(StatePoll, SigningOutIsAFullAnswerAndNeverUnchanged) {
  const HttpResponse in = get("/api/state");
  const std::string etag = etagOf(in);
  const std::string rev = revOf(in);
  HttpRequest req;
  req.headers.emplace_back("Cookie", cookie);
  // The session to drop is found through the request's cookie. get() goes on sending that cookie,
  // but its token no longer names a session.
  dropSession(sessionStore(), req);
  // Both polls bring the revision from the signed-in answer. Were they told that nothing changed,
  // the page would go on showing the signed-in view.
  for (const HttpResponse& out : {get("/api/state", {{"If-None-Match", etag}}), get("/api/state?since=" + rev)}) {
    EXPECT_EQ(out.status, 200);
    const Json body = Json::parse(out.body);
    EXPECT_EQ(body["authed"], false);
    EXPECT_FALSE(body.contains("unchanged"));
    EXPECT_FALSE(body.contains("rev"));
  }
}

}  // namespace
}  // namespace tvn
