// GET /api/players/seen on the live records: the query as a browser sends it, the refusals, the
// counts joined from the bot's statistics and the players listed now.
#include <gtest/gtest.h>

#include <string>

#include "bot/state.h"
#include "history/seen.h"
#include "live/state.h"
#include "server/api_players.h"
#include "server/routes.h"

namespace tvn {
namespace {

// Checks the list of players seen, which joins three shared sources: the seen records, the bot's
// kill and death counts, and the live player list. The fixture fills all three with the same four
// players before each test and empties them afterwards, so the tests do not depend on their order.
// The first two tests call getPlayersSeen directly with a raw query, past the route's access
// check; the last one goes through the route table to meet that check. Times are built on this
// fixed base, so they can be compared exactly.
constexpr int64_t t0 = 1'700'000'000;

struct PlayersSeen : testing::Test {
  void SetUp() override {
    {
      // Each mutex is held in its own block and released before the next is taken, so the fixture
      // never holds both at once.
      std::lock_guard lock(seenMu);
      seenStore = SeenStore{};
      lookSeen(seenStore, {"Ann", "Bob Smith", "\xc3\x89mile"}, t0);
      lookSeen(seenStore, {"Zed"}, t0 + 30);
      // Ann was absent from the look at t0 + 30, so this one starts a second visit: the answer
      // shows visits 2 and seconds 0, with last_seen at t0 + 60.
      lookSeen(seenStore, {"Ann"}, t0 + 60);
    }
    {
      std::lock_guard lock(botMu);
      botState = BotState{};
      // Stored under other letter case than the seen names, so the join has to ignore case. Bob
      // Smith and the fourth player get no entry and must count as 0.
      stat(botState.stats, "ann", WallClock::now()) = PlayerStat{"ann", 12, 3};
      stat(botState.stats, "ZED", WallClock::now()) = PlayerStat{"ZED", 20, 1};
    }
    GameState live;
    live.Players = std::vector<Player>{Player{3, "Bob Smith"}, Player{6, "ann"}};
    setLiveState(live);
  }
  void TearDown() override {
    {
      std::lock_guard lock(seenMu);
      seenStore = SeenStore{};
    }
    {
      std::lock_guard lock(botMu);
      botState = BotState{};
    }
    setLiveState(GameState{});
  }
  static Result<Json> get(const std::string& query) {
    HttpRequest req;
    req.method = "GET";
    req.path = "/api/players/seen";
    req.target = req.path + query;
    return getPlayersSeen(ApiCall{req, std::nullopt});
  }
  static std::vector<std::string> names(const Json& answer) {
    std::vector<std::string> out;
    for (const Json& p : answer["players"]) out.push_back(p["name"].get<std::string>());
    return out;
  }
};

TEST_F(PlayersSeen, TheAnswerByDefault) {
  Result<Json> r = get("");
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value["total"], 4);
  EXPECT_EQ(r.value["offset"], 0);
  EXPECT_EQ(r.value["limit"], 50);
  // Newest first, ties by name.
  EXPECT_EQ(names(r.value), (std::vector<std::string>{"Ann", "Zed", "Bob Smith", "\xc3\x89mile"}));
  // Compared as a whole object, so an added or renamed field fails here too. The index 6 is Ann's
  // number in the live list, not her place in this answer.
  EXPECT_EQ(r.value["players"][0], (Json{{"name", "Ann"}, {"first_seen", t0}, {"last_seen", t0 + 60}, {"visits", 2},
                                          {"seconds", 0}, {"kills", 12}, {"deaths", 3}, {"present", true}, {"index", 6}}));
  EXPECT_EQ(r.value["players"][1]["kills"], 20);
  EXPECT_EQ(r.value["players"][1]["present"], false);
  EXPECT_EQ(r.value["players"][1]["index"], nullptr);
  EXPECT_EQ(r.value["players"][2]["index"], 3);
  EXPECT_EQ(r.value["players"][3]["kills"], 0);
}

TEST_F(PlayersSeen, QueriesAsTheBrowserSendsThem) {
  struct Case {
    std::string query;
    // Counts the matches before offset and limit are applied: "?sort=kills&limit=2" lists two
    // names but still reports 4.
    size_t total;
    std::vector<std::string> names;
    int64_t offset, limit;
  };
  const std::vector<Case> cases = {
      {"?q=%C3%A9MI", 1, {"\xc3\x89mile"}, 0, 50},               // percent-encoded UTF-8, any letter case
      {"?q=b+s", 1, {"Bob Smith"}, 0, 50},                       // "+" is a space
      {"?q=%20%20bob%20", 1, {"Bob Smith"}, 0, 50},              // trimmed
      {"?q=", 4, {"Ann", "Zed", "Bob Smith", "\xc3\x89mile"}, 0, 50},
      {"?q=nobody", 0, {}, 0, 50},
      {"?sort=name", 4, {"Ann", "Bob Smith", "Zed", "\xc3\x89mile"}, 0, 50},
      {"?sort=kills&limit=2", 4, {"Zed", "Ann"}, 0, 2},
      {"?sort=deaths&offset=1&limit=1", 4, {"Zed"}, 1, 1},
      {"?sort=first_seen&limit=1", 4, {"Zed"}, 0, 1},
      {"?sort=visits&limit=1", 4, {"Ann"}, 0, 1},
      {"?sort=time&offset=3", 4, {"\xc3\x89mile"}, 3, 50},
      {"?sort=last_seen&offset=9", 4, {}, 9, 50},
      {"?limit=500", 4, {"Ann", "Zed", "Bob Smith", "\xc3\x89mile"}, 0, 200},  // cut to 200
      {"?limit=0", 4, {}, 0, 0},
      {"?limit=99999999999999999999999", 4, {"Ann", "Zed", "Bob Smith", "\xc3\x89mile"}, 0, 200},
  };
  // Number sorts run from the highest: deaths are Ann 3 and Zed 1, so offset 1 gives Zed. Under
  // sort=time all four have 0 seconds, so the name decides, and the name starting with byte 0xC3
  // comes after Zed. An offset past the end gives an empty list, not an error.
  for (const Case& c : cases) {
    Result<Json> r = get(c.query);
    ASSERT_FALSE(r.err) << c.query << ": " << r.err.text;
    EXPECT_EQ(r.value["total"], c.total) << c.query;
    EXPECT_EQ(names(r.value), c.names) << c.query;
    EXPECT_EQ(r.value["offset"], c.offset) << c.query;
    EXPECT_EQ(r.value["limit"], c.limit) << c.query;
  }
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"?sort=Name", "Invalid sort"},       {"?sort=score", "Invalid sort"},      {"?sort=last_seen%00", "Invalid sort"},
      {"?limit=-1", "Invalid request"},     {"?limit=ten", "Invalid request"},    {"?offset=-5", "Invalid request"},
      {"?offset=1.5", "Invalid request"},   {"?limit=+3", "Invalid request"},
  };
  // Sort names must match exactly, including case and an encoded zero byte at the end. "limit=+3"
  // is refused whether the plus is read as a sign or as a space. A limit that is too large is cut,
  // but a negative one is an error.
  for (const auto& [query, error] : refusals) {
    Result<Json> r = get(query);
    EXPECT_EQ(r.err.kind, ErrKind::badInput) << query;
    EXPECT_EQ(r.err.text, error) << query;
  }
}

TEST_F(PlayersSeen, TheRouteNeedsASignIn) {
  HttpHandler h = routeHandler(routeTable());
  HttpRequest req;
  req.method = "GET";
  req.target = req.path = "/api/players/seen";
  // A loopback address does not stand in for a sign-in: without a cookie the answer is 401.
  req.remoteAddr = "127.0.0.1:1";
  HttpResponse res;
  h(req, res);
  EXPECT_EQ(res.status, 401);
}

}  // namespace
}  // namespace tvn
