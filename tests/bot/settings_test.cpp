// The bot settings save (cleaning and clamping), the status record and the statistics reset;
// and the one sender of the bot's replies.
#include "bot/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "bot/loop.h"
#include "activity/log.h"
#include "server/routes.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

// The table cases start from this body, which is accepted as it stands, so a case names just the
// members it changes and a refusal can come from nothing else.
Json fullBody() {
  return Json{{"welcome", true},  {"welcome_text", "Hi {name}"}, {"commands", true},    {"rules", {"r"}},
              {"voting", true},   {"vote_percent", 60},          {"filter", true},      {"words", {"darn"}},
              {"filter_kick", 3}, {"streaks", true},             {"streak_steps", "10"}, {"stats", true}};
}

TEST(BotSettings, CleaningAndClampingTable) {
  struct Case {
    const char* what;
    Json change;  // members over the full body
    // 200 for an accepted body, 400 for a refused one; for an accepted body the error text must be
    // empty.
    int status;
    std::string error;
    // Left null in the refused cases, which have no cleaned settings worth looking at.
    std::function<void(const BotConfig&)> check;
  };
  // 80 characters is the longest welcome text accepted. The case "welcome 80" wraps it in a space
  // and a tab, 82 characters in all, so it passes just because trimming comes before the length
  // check.
  const std::string eighty(80, 'w');
  // Bad entries in a list are dropped, while too many entries refuse the whole body. Steps "30,
  // 10,x,5000" lose x and 5000 and come out sorted as "10,30"; the 31-letter word goes, the
  // 30-letter one stays. Rules are counted after blanks are dropped, so four with one blank pass.
  // Numbers are clamped instead of refused: vote 0 becomes 10 and 250 becomes 100, kick -1 becomes
  // 0 and 12 becomes 10. The literal "a\x01" "b" is split because b would otherwise be read as a
  // further hex digit.
  const std::vector<Case> cases{
      {"steps rewritten", {{"streak_steps", "30, 10,x,5000"}}, 200, "", [](const BotConfig& b) { EXPECT_EQ(b.StreakSteps, "10,30"); }},
      {"no valid step", {{"streak_steps", "x,0"}}, 200, "", [](const BotConfig& b) { EXPECT_EQ(b.StreakSteps, ""); }},
      {"welcome 80", {{"welcome_text", " " + eighty + "\t"}}, 200, "", [&](const BotConfig& b) { EXPECT_EQ(b.WelcomeText, eighty); }},
      {"welcome 81", {{"welcome_text", eighty + "w"}}, 400, "The welcome message is too long", nullptr},
      {"welcome line breaks", {{"welcome_text", "a\r\nb"}}, 200, "", [](const BotConfig& b) { EXPECT_EQ(b.WelcomeText, "a  b"); }},
      {"four rules, one blank", {{"rules", {"a", " ", "b", "c"}}}, 200, "",
       [](const BotConfig& b) { EXPECT_EQ(b.Rules, (std::vector<std::string>{"a", "b", "c"})); }},
      {"four rules", {{"rules", {"a", "b", "c", "d"}}}, 400, "At most 3 rule lines", nullptr},
      {"words", {{"words", {"DARN", std::string(31, 'x'), " ", std::string(30, 'y'), "a\x01" "b"}}}, 200, "",
       [](const BotConfig& b) { EXPECT_EQ(b.Words, (std::vector<std::string>{"darn", std::string(30, 'y'), "ab"})); }},
      {"201 words", {{"words", std::vector<std::string>(201, "w")}}, 400, "At most 200 filter words", nullptr},
      {"vote 0", {{"vote_percent", 0}, {"filter_kick", -1}}, 200, "",
       [](const BotConfig& b) { EXPECT_EQ(b.VotePercent, 10); EXPECT_EQ(b.FilterKick, 0); }},
      {"vote 250", {{"vote_percent", 250}, {"filter_kick", 12}}, 200, "",
       [](const BotConfig& b) { EXPECT_EQ(b.VotePercent, 100); EXPECT_EQ(b.FilterKick, 10); }},
      {"wrong type", {{"stats", "yes"}}, 400, "Invalid request", nullptr},
  };
  for (const auto& c : cases) {
    Json body = fullBody();
    // Assigning by key replaces the whole value, so a case's "rules" takes the place of the list
    // in the full body and is not added to it.
    for (auto it = c.change.begin(); it != c.change.end(); ++it) body[it.key()] = it.value();
    botSettingsCheck got = checkBotSettings(body);
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
    if (c.check && got.status == 200) c.check(got.cfg);
  }
  // Members left out take zero values, not the saved ones.
  botSettingsCheck sparse = checkBotSettings(Json{{"welcome", true}});
  EXPECT_EQ(sparse.status, 200);
  EXPECT_FALSE(sparse.cfg.Stats);
  // The missing percentage counts as 0 and is then clamped like a sent 0, hence 10.
  EXPECT_EQ(sparse.cfg.VotePercent, 10);
  EXPECT_EQ(checkBotSettings(Json::array()).status, 400);
}

TEST(BotSettings, SaveStatusAndReset) {
  test::TempDir tmp;
  // Settings and statistics then land in the temporary folder. The guard is declared after the
  // folder, so it is destroyed before it.
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  ASSERT_FALSE(updateConf([](Config& c) { c = Config{}; }));
  {
    // botState is shared by the whole process and guarded by botMu; a fresh one keeps records of
    // earlier tests out of the counts below. The block releases the lock before botInfo() is
    // called.
    std::lock_guard lock(botMu);
    botState = BotState{};
  }
  Json info = botInfo();
  EXPECT_EQ(info["last_poll"], 0);
  EXPECT_EQ(info["error"], "");
  EXPECT_EQ(info["active"], true);  // statistics are on by default
  EXPECT_EQ(info["config"], botConfigJson(BotConfig{}));
  EXPECT_EQ(Json::parse(serializeConfig(getConf()))["bot"], info["config"]);  // same keys as config.json

  // The body leaves out "stats", so a save turns the default true into false: a save replaces the
  // settings as a whole and does not merge them with the stored ones.
  EXPECT_EQ(saveBotSettings(Json{{"welcome", true}, {"vote_percent", 0}}).value, (Json{{"ok", true}}));
  EXPECT_EQ(logTail(1).at(0).Text, "Bot settings saved");
  EXPECT_FALSE(getConf().Bot.Stats);
  EXPECT_EQ(getConf().Bot.VotePercent, 10);
  // The checker's message reaches the caller unchanged, with its 400 turned into the badInput
  // kind.
  const Err tooMany = saveBotSettings(Json{{"rules", {"a", "b", "c", "d"}}}).err;
  EXPECT_EQ(tooMany.text, "At most 3 rule lines");
  EXPECT_EQ(tooMany.kind, ErrKind::badInput);

  {
    std::lock_guard lock(botMu);
    for (const char* n : {"Ann", "Bob"}) stat(botState.stats, n, WallClock::now()).Kills = 2;
    botState.players["ann"].streak = 4;
    // A default lastPoll was reported as 0 above; a set one is reported in whole seconds since the
    // epoch.
    botState.lastPoll = WallClock::time_point{} + std::chrono::seconds(1'700'000'000);
    botState.err = "no answer";
  }
  info = botInfo();
  EXPECT_EQ(info["players_tracked"], 2);
  EXPECT_EQ(info["top"].size(), 2u);
  EXPECT_EQ(info["streaks"], (Json{{"ann", 4}}));
  EXPECT_EQ(info["last_poll"], 1'700'000'000);
  EXPECT_EQ(info["error"], "no answer");

  EXPECT_EQ(resetBotStats().value, (Json{{"ok", true}}));
  EXPECT_EQ(logTail(1).at(0).Text, "Player stats reset");
  info = botInfo();
  EXPECT_EQ(info["top"], Json::array());
  EXPECT_EQ(info["players_tracked"], 0);
  // The reset writes the file itself, without waiting for a later poll to save.
  EXPECT_EQ(harness::fileText(statsPath()), "[]");

  // A reset whose file cannot be written says so instead of reporting success; the store is
  // empty all the same and stays due for a save.
  {
    std::lock_guard lock(botMu);
    stat(botState.stats, "Cid", WallClock::now()).Kills = 1;
  }
  // An ordinary file sits where the settings folder has to be, so the folder cannot be made and
  // the write must fail.
  ASSERT_FALSE(harness::putFile(tmp.path / "blocked" / "Tolvane", "a file where the folder should be"));
  test::EnvGuard blocked{"APPDATA", (tmp.path / "blocked").string()};
  const Err failed = resetBotStats().err;
  EXPECT_EQ(failed.kind, ErrKind::failed);
  // rfind with position 0 tests for a prefix; the text after it depends on the system's own error
  // message.
  EXPECT_EQ(failed.text.rfind("Player stats were reset but could not be saved: ", 0), 0u) << failed.text;
  EXPECT_NE(logTail(1).at(0).Text, "Player stats reset");
  EXPECT_EQ(botInfo()["players_tracked"], 0);
  // Taken after the last botInfo() call, since the test holds it until its end.
  std::lock_guard lock(botMu);
  EXPECT_TRUE(botState.stats.dirty);
}

// The state answer carries of the statistics only what the page draws: the 25 best players'
// names and counts, however large the store.
TEST(BotSettings, StatusCarriesOnlyWhatThePageShowsOfTheBestPlayers) {
  BotState s;
  // Kills run from 0 to 39, so the best 25 are P39 down to P15 (39 - 24 = 15).
  for (int i = 0; i < 40; ++i) stat(s.stats, "P" + std::to_string(i), WallClock::now()).Kills = i;
  const Json info = botInfoOf(s, Config{});
  ASSERT_EQ(info["top"].size(), 25u);
  // Comparing the whole object also proves that nothing else, such as the last-seen time, goes out
  // with it.
  EXPECT_EQ(info["top"][0], (Json{{"name", "P39"}, {"kills", 39}, {"deaths", 0}, {"visits", 0}}));
  EXPECT_EQ(info["top"][24]["name"], "P15");
  EXPECT_EQ(info["players_tracked"], 40);
}

// The fake connection stops the first batch at a gate, which keeps the sender busy while the queue
// is filled to its limit. Opening the gate then lets the batches through, and order records how
// they arrive.
TEST(BotSender, OneBatchAtATimeInOrderWithABoundedQueue) {
  std::mutex gateMu;
  std::condition_variable gateChanged;
  bool open = false;
  std::vector<std::string> order;
  botSender sender;
  sender.hold = [&](const std::string&, const RatHoldBody& body) {
    return body([&](const std::vector<std::string>& cmds, const RatProgress&) {
      std::unique_lock lock(gateMu);
      // The time limit keeps a broken test from hanging; normally the wait ends when open is set.
      gateChanged.wait_for(lock, 5s, [&] { return open; });
      order.push_back(cmds.at(0));
      // One batch fails. As b2 to b4 still follow and b1 appears once, a lost connection neither
      // stops the sender nor makes it repeat the batch.
      if (cmds.at(0) == "b1") return Result<std::vector<std::string>>{{}, error("lost connection")};
      return Result<std::vector<std::string>>{cmds, {}};
    });
  };
  std::thread runner(senderRun, std::ref(sender));
  // The first batch is taken at once and waits at the gate; four more fill the queue.
  EXPECT_TRUE(senderPush(sender, "pw", {{"b0", {}}}));
  // Waits for the runner to take b0 out of the queue. Were b0 still in it, b1 to b3 would fill the
  // four places and b4 would be refused.
  for (int i = 0; i < 200; ++i) {
    std::lock_guard lock(sender.senderMu);
    if (sender.queue.empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(senderPush(sender, "pw", {{"b" + std::to_string(i), {}}}));
  EXPECT_FALSE(senderPush(sender, "pw", {{"b5", {}}}));
  EXPECT_NE(logTail(1).at(0).Text.find("Bot could not send to the server"), std::string::npos);
  {
    std::lock_guard lock(gateMu);
    // Changed under the mutex so that the waiting thread cannot miss the change between testing
    // open and going to sleep.
    open = true;
  }
  gateChanged.notify_all();
  // Gives the five batches time to pass before the stop, looking again after 5 ms for at most 400
  // rounds.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(gateMu);
      if (order.size() == 5) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // The stop has to come before join(), which waits until senderRun returns. After the join
  // nothing else writes order, so it is read without the lock.
  senderStop(sender);
  runner.join();
  EXPECT_EQ(order, (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
}

}  // namespace
}  // namespace tvn

namespace tvn {
namespace {

// The requests go through the complete route handler, not straight to the functions behind it, and
// carry no login. A loopback address does not excuse them from it.
TEST(BotRoutes, NeedALogin) {
  HttpHandler h = routeHandler(routeTable());
  for (const char* path : {"/api/bot", "/api/bot/resetstats", "/api/messages", "/api/chatrights"}) {
    HttpRequest req;
    req.method = "POST";
    req.target = req.path = path;
    req.remoteAddr = "127.0.0.1:1";
    req.body = "{}";
    HttpResponse res;
    h(req, res);
    EXPECT_EQ(res.status, 401) << path;
  }
}

}  // namespace
}  // namespace tvn
