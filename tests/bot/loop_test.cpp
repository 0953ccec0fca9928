// The bot's poll against the simulated game server with its automatic life off: the test steers
// joins, chat and scores with SIM commands and moves an injected clock four seconds per cycle,
// so nothing waits for real.
#include "bot/loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bot/commands.h"
#include "core/text.h"
#include "activity/log.h"
#include "platform/platform.h"
#include "rat/conn.h"
#include "support/support.h"
#include "tools/harness/harness.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
using harness::SimFolder;
using harness::SimProcess;

constexpr const char* password = "bot-pass1";

class BotSim : public ::testing::Test {
 protected:
  void SetUp() override {
    SimFolder game;
    game.adminCfg = std::string("admin\t") + password + "\tFF\r\n";
    game.args = {"--no-life", "--seed", "3", "--menu-seconds", "0"};
    sim.emplace(tmp.path / "game", game);
    ASSERT_TRUE(sim->waitListening()) << sim->output();
    // The simulator runs under its own name, not as JointOps.exe: it stands in for the game.
    ratShared.gameProcesses = [pid = sim->child.pid] { return std::vector<int>{pid}; };
    ASSERT_FALSE(updateConf([&](Config& c) {
      c.RATHost = "127.0.0.1";
      c.RATPort = sim->port;
      c.RATUser = "admin";
    }));
    conf.SetupDone = true;
    conf.RATUser = "admin";
    conf.Bot = BotConfig{};
    deps.now = [this] { return clock; };
    deps.sleep = [](std::chrono::milliseconds) {};
    deps.conf = [this] { return conf; };
    deps.gameRunning = [this] { return running; };
    deps.password = [] { return std::string(password); };
    deps.rights = [this](std::string_view) { return rights; };
    deps.exchange = [](const std::string& pw, const std::vector<std::string>& cmds) { return ratShared.ratDo(pw, cmds); };
    deps.send = [this](const std::string& pw, std::vector<BotCommand> cmds) {
      Err e = sendBatch(sharedHold, pw, cmds);
      EXPECT_FALSE(e) << e.text;
      batches.push_back(texts(cmds));
    };
    deps.setHostState = [this](HostState h) { host = h; };
    deps.storeLive = [this](std::vector<Player> p, std::string, std::vector<Mission>, int64_t) { livePlayers = p.size(); };
    deps.storeChat = [](std::vector<std::string>) {};
    deps.statsFile = tmp.path / "appdata" / "Tolvane" / "stats.json";
  }

  void TearDown() override {
    std::lock_guard lock(ratShared.mu);
    ratShared.abort();
    ratShared.gameProcesses = platform::gameProcesses;
  }

  // One cycle, four seconds after the last; what it sent.
  std::vector<std::string> cycle() {
    clock += 4s;
    batches.clear();
    botCycle(state, mu, deps);
    std::vector<std::string> all;
    for (auto& b : batches) all.insert(all.end(), b.begin(), b.end());
    return all;
  }

  std::string steer(const std::string& command) {
    auto r = ratShared.ratDo(password, {command});
    EXPECT_FALSE(r.err) << command << ": " << r.err.text;
    return r && !r.value.empty() ? r.value[0] : std::string();
  }

  std::optional<PlayerStat> statOf(const std::string& key) {
    auto it = state.stats.byName.find(key);
    if (it == state.stats.byName.end()) return std::nullopt;
    return it->second;
  }

  static std::vector<std::string> texts(const std::vector<BotCommand>& batch) {
    std::vector<std::string> out;
    for (const BotCommand& c : batch) out.push_back(c.text);
    return out;
  }

  const RatHoldFn sharedHold = [](const std::string& pw, const RatHoldBody& body) { return ratShared.hold(pw, body); };

  bool logHas(const std::string& command) { return steer("SIM LOG").find(command) != std::string::npos; }

  // How many commands the simulator received that are exactly this one.
  size_t logCount(const std::string& command) {
    size_t n = 0;
    const std::string log = steer("SIM LOG");
    for (std::string_view line : splitOn(log, "\n")) {
      const size_t colon = line.find(": ");
      n += colon != std::string_view::npos && trimSpace(line.substr(colon + 2)) == command;
    }
    return n;
  }

  // The file of the mission being played, as the simulator lists it.
  std::string currentMap() {
    for (const Mission& m : parseMissions(steer("MISSION LIST")))
      if (m.Current) return m.File;
    return {};
  }

  test::TempDir tmp;
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  std::optional<SimProcess> sim;
  Config conf;
  botDeps deps;
  BotState state;
  std::mutex mu;
  BotClock::time_point clock = BotClock::time_point{} + std::chrono::hours(24 * 365 * 50);
  bool running = true;
  std::string rights = "FF";
  HostState host = HostState::off;
  size_t livePlayers = 0;
  std::vector<std::vector<std::string>> batches;
};

TEST_F(BotSim, GreetsAndCountsOnlyPlayersWhoJoinAfterTheFirstPoll) {
  conf.Bot.Welcome = true;
  conf.Bot.WelcomeText = "Hi {name}, type !help";
  steer("SIM JOIN Ann");
  EXPECT_TRUE(cycle().empty());  // priming: Ann was there already
  EXPECT_EQ(host, HostState::hosted);
  EXPECT_FALSE(statOf("ann"));

  steer("SIM JOIN Bob");
  EXPECT_EQ(cycle(), std::vector<std::string>{"CHAT SEND Hi Bob, type !help"});
  ASSERT_TRUE(statOf("bob"));
  EXPECT_EQ(statOf("bob")->Visits, 1);
  EXPECT_TRUE(cycle().empty());

  // Leaving and coming back is a new visit; the game stopping forgets everyone without greeting.
  steer("SIM LEAVE Bob");
  cycle();
  steer("SIM JOIN Bob");
  EXPECT_EQ(cycle().size(), 1u);
  EXPECT_EQ(statOf("bob")->Visits, 2);
  running = false;
  cycle();
  EXPECT_TRUE(state.players.empty());
  running = true;
  steer("SIM JOIN Cid");
  EXPECT_TRUE(cycle().empty());
  EXPECT_FALSE(statOf("cid"));
}

TEST_F(BotSim, SevenJoinsInOnePollGetSixGreetings) {
  conf.Bot.Welcome = true;
  cycle();
  for (int i = 1; i <= 7; ++i) steer("SIM JOIN P" + std::to_string(i));
  auto sent = cycle();
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_EQ(state.stats.byName.size(), 7u);  // the visits all count
}

TEST_F(BotSim, KillStreaksAndCountsThatGoDown) {
  conf.Bot.Streaks = true;
  conf.Bot.StreakSteps = "20, 10";
  steer("SIM JOIN Ann");
  cycle();
  steer("SIM SCORE Ann 8 0");
  EXPECT_TRUE(cycle().empty());
  steer("SIM SCORE Ann 23 0");
  EXPECT_EQ(cycle(), (std::vector<std::string>{"CHAT SEND Ann is on a 10 kill streak!",
                                                "CHAT SEND Ann is on a 20 kill streak!"}));
  EXPECT_EQ(statOf("ann")->Kills, 23);
  steer("SIM SCORE Ann 20 1");  // the server's count went down: nothing counted, streak restarts
  EXPECT_TRUE(cycle().empty());
  EXPECT_EQ(statOf("ann")->Kills, 23);
  EXPECT_EQ(state.players["ann"].streak, 0);
  steer("SIM SCORE Ann 22 2");  // one death and two kills: streak 2
  cycle();
  EXPECT_EQ(state.players["ann"].streak, 2);
  EXPECT_EQ(statOf("ann")->Deaths, 1);
}

// The simulator refuses a second player of the same name, so this one scripts the answers.
TEST_F(BotSim, SameNameListedTwiceIsNotCounted) {
  conf.Bot.Streaks = true;
  conf.Bot.StreakSteps = "5";
  std::string players;
  deps.exchange = [&](const std::string&, const std::vector<std::string>&) {
    return Result<std::vector<std::string>>{{players, "1: A.bms (CURRENT MISSION)", ""}, {}};
  };
  deps.send = [this](const std::string&, std::vector<BotCommand> cmds) { batches.push_back(texts(cmds)); };
  players = "Ann 1 1 1 0 0 10";
  cycle();
  players = "Ann 1 1 1 9 0 10\nann 2 2 1 0 0 10";
  EXPECT_TRUE(cycle().empty());
  EXPECT_FALSE(statOf("ann"));
  players = "Ann 1 1 1 9 0 10\nann 2 2 1 30 0 10";
  EXPECT_TRUE(cycle().empty());
  players = "ann 2 2 1 30 0 10";
  EXPECT_TRUE(cycle().empty());  // the first unique sighting again is taken as it is
  players = "ann 2 2 1 35 0 10";
  EXPECT_EQ(cycle(), std::vector<std::string>{"CHAT SEND ann is on a 5 kill streak!"});
  EXPECT_EQ(statOf("ann")->Kills, 5);
}

TEST_F(BotSim, AnswersCommandsAndSkipsItsOwnLines) {
  conf.Bot.Commands = true;
  conf.Bot.Filter = true;
  conf.Bot.Words = std::vector<std::string>{"kills"};  // the bot's own !stats answer holds it
  steer("SIM JOIN Ann");
  steer("SIM SAY Ann !help");
  EXPECT_TRUE(cycle().empty());  // already there at the first poll
  steer("SIM SAY Ann !stats");
  EXPECT_EQ(cycle(), std::vector<std::string>{"CHAT SEND Ann: 0 kills, 0 deaths, K/D 0.0"});
  EXPECT_TRUE(cycle().empty());  // "Ann: 0 kills..." came back in the chat and is not a word of Ann's
  steer("SIM SAY Ann !map");
  auto sent = cycle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("CHAT SEND Now playing: ", 0), 0u) << sent[0];
  steer("SIM SAY Ann !next");
  steer("SIM SAY Ann !rules");  // within 3 seconds of !next: ignored
  sent = cycle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("CHAT SEND Next map: ", 0), 0u) << sent[0];
}

TEST_F(BotSim, SkipVoteCountsPlayersStillThereAndResetsOnMapChange) {
  conf.Bot.Voting = true;
  conf.Bot.VotePercent = 60;
  for (const char* p : {"A1", "A2", "A3", "A4", "A5"}) steer(std::string("SIM JOIN ") + p);
  cycle();
  steer("SIM SAY A1 !rtv");
  steer("SIM SAY A2 !rtv");
  steer("SIM SAY A2 !rtv");
  auto sent = cycle();
  EXPECT_EQ(sent, (std::vector<std::string>{"CHAT SEND A1 wants a new map (1/3). Type !rtv",
                                             "CHAT SEND A2 wants a new map (2/3). Type !rtv"}));
  steer("SIM LEAVE A2");  // his vote goes with him; 4 players need 3 votes
  steer("SIM SAY A3 !rtv");
  EXPECT_EQ(cycle(), std::vector<std::string>{"CHAT SEND A3 wants a new map (2/3). Type !rtv"});
  steer("SIM SAY A4 !vote desert");
  cycle();
  EXPECT_EQ(state.mapVotes.size(), 1u);
  steer("SIM SAY A5 !rtv");
  sent = cycle();
  EXPECT_EQ(sent, (std::vector<std::string>{"CHAT SEND Vote passed. Loading the next map...", "MISSION CYCLE"}));
  EXPECT_TRUE(state.rtvVotes.empty() && state.mapVotes.empty());

  // A vote in progress is dropped when the map changes under it.
  cycle();
  steer("SIM SAY A1 !rtv");
  cycle();
  ASSERT_EQ(state.rtvVotes.size(), 1u);
  steer("MISSION CYCLE");
  cycle();
  EXPECT_TRUE(state.rtvVotes.empty());
}

// Every player of a full server votes to skip in the same poll: one map change, and the next
// map's first votes are taken again. A next-map vote and a skip vote in one poll give one map
// command; the skip vote passes at the next poll and loads the voted map.
TEST_F(BotSim, AVoteFloodChangesTheMapOnce) {
  conf.Bot.Voting = true;
  conf.Bot.VotePercent = 10;
  for (int i = 1; i <= 10; ++i) steer("SIM JOIN P" + std::to_string(i));
  cycle();
  const std::string before = currentMap();
  steer("SIM LOG CLEAR");
  for (int i = 1; i <= 10; ++i) steer("SIM SAY P" + std::to_string(i) + " !rtv");
  auto sent = cycle();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "MISSION CYCLE"), 1) << testing::PrintToString(sent);
  EXPECT_EQ(logCount("MISSION CYCLE"), 1u);
  EXPECT_NE(currentMap(), before);

  cycle();  // the next map has started
  steer("SIM LOG CLEAR");
  steer("SIM SAY P1 !vote harbor");
  steer("SIM SAY P2 !rtv");
  sent = cycle();
  ASSERT_EQ(sent.size(), 2u) << testing::PrintToString(sent);
  EXPECT_EQ(sent[1].rfind("MISSION SETNEXT ", 0), 0u) << sent[1];
  EXPECT_EQ(logCount("MISSION CYCLE"), 0u);
  steer("SIM SAY P2 !rtv");
  sent = cycle();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "MISSION CYCLE"), 1) << testing::PrintToString(sent);
  EXPECT_EQ(currentMap(), "Harbor_Siege.bms");
}

// One player writing filtered words without a kick limit is warned once a minute; his lines do
// not crowd out the replies to others.
TEST_F(BotSim, FilteredWordsOfOnePlayerDoNotCrowdOutOtherReplies) {
  conf.Bot.Filter = conf.Bot.Commands = true;
  conf.Bot.Words = std::vector<std::string>{"darn"};
  conf.Bot.FilterKick = 0;
  steer("SIM JOIN Ann");
  steer("SIM JOIN Bob");
  cycle();
  for (int i = 1; i <= 8; ++i) steer("SIM SAY Ann darn " + std::to_string(i));
  steer("SIM SAY Bob !map");
  auto sent = cycle();
  ASSERT_EQ(sent.size(), 2u) << testing::PrintToString(sent);
  EXPECT_EQ(sent[0], "CHAT SEND Ann, watch your language");
  EXPECT_EQ(sent[1].rfind("CHAT SEND Now playing: ", 0), 0u) << sent[1];
  steer("SIM SAY Ann darn 9");
  EXPECT_TRUE(cycle().empty());
  clock += 52s;
  steer("SIM SAY Ann darn 10");
  EXPECT_EQ(cycle(), std::vector<std::string>{"CHAT SEND Ann, watch your language"});
}

// A batch that waits behind a long job while the lists change: when it goes out, the kick does
// not hit the player who took the kicked player's slot, the skip does not skip a map that came
// since, and the next-map command does not name a map that moved up the rotation.
TEST_F(BotSim, QueuedCommandsGoOutOnlyWhileTheirPlaceHoldsWhatTheyMeant) {
  conf.Bot.Filter = conf.Bot.Voting = true;
  conf.Bot.Words = std::vector<std::string>{"darn"};
  conf.Bot.FilterKick = 1;
  conf.Bot.VotePercent = 10;
  std::vector<std::vector<BotCommand>> waiting;
  deps.send = [&](const std::string&, std::vector<BotCommand> cmds) { waiting.push_back(std::move(cmds)); };
  auto sendWaiting = [&] {
    ASSERT_EQ(waiting.size(), 1u);
    steer("SIM LOG CLEAR");
    Err e = sendBatch(sharedHold, password, waiting[0]);
    EXPECT_FALSE(e) << e.text;
    waiting.clear();
  };
  auto listed = [&](const std::string& name) {
    for (const Player& p : parsePlayers(steer("PLAYER LIST")))
      if (p.Name == name) return true;
    return false;
  };
  steer("SIM JOIN Ann");
  steer("SIM JOIN Bob");
  cycle();
  steer("SIM SAY Bob darn");
  cycle();
  steer("SIM LEAVE Bob");
  steer("SIM JOIN Cid");  // the lowest free slot: Bob's
  sendWaiting();
  EXPECT_FALSE(logHas("PLAYER PUNT"));
  EXPECT_TRUE(listed("Cid"));
  EXPECT_NE(logTail(1).at(0).Text.find("PLAYER PUNT"), std::string::npos) << logTail(1).at(0).Text;

  steer("SIM SAY Cid darn");  // still in his slot when the kick goes out
  cycle();
  sendWaiting();
  EXPECT_TRUE(logHas("PLAYER PUNT"));
  EXPECT_FALSE(listed("Cid"));

  steer("SIM SAY Ann !rtv");
  cycle();
  steer("MISSION CYCLE");  // the administrator changed the map meanwhile
  const std::string changed = currentMap();
  sendWaiting();
  EXPECT_EQ(logCount("MISSION CYCLE"), 0u);
  EXPECT_EQ(currentMap(), changed);

  cycle();  // the next map has started: the votes are open again
  steer("SIM SAY Ann !vote harbor");
  cycle();
  steer("MISSION REMOVE 1");  // every map moves up one place
  sendWaiting();
  EXPECT_FALSE(logHas("MISSION SETNEXT"));
}

TEST_F(BotSim, WithoutChatRightsOnlyCounts) {
  rights = "7F";
  conf.Bot.Welcome = conf.Bot.Commands = conf.Bot.Streaks = true;
  conf.Bot.StreakSteps = "1";
  steer("SIM LOG CLEAR");
  cycle();
  steer("SIM JOIN Ann");
  steer("SIM SAY Ann !help");
  cycle();
  steer("SIM SCORE Ann 3 1");
  EXPECT_TRUE(cycle().empty());
  EXPECT_EQ(statOf("ann")->Kills, 3);
  EXPECT_FALSE(logHas("CHAT GET"));
}

TEST_F(BotSim, ErrorsPauseThePoll) {
  cycle();
  EXPECT_EQ(host, HostState::hosted);
  sim.reset();  // the game server is gone
  {
    std::lock_guard lock(ratShared.mu);
    ratShared.abort();
  }
  cycle();
  EXPECT_EQ(host, HostState::notHosted);
  EXPECT_FALSE(state.err.empty());
  const auto polled = state.lastPoll;
  cycle();  // 4 s later: still pausing
  cycle();  // 8 s
  EXPECT_EQ(state.lastPoll, polled);
  cycle();  // 12 s: polls again
  EXPECT_GT(state.lastPoll, polled);
}

}  // namespace
}  // namespace tvn
