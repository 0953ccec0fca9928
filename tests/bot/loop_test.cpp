// The bot's poll against the simulated game server with its automatic life off: the test steers
// joins, chat and scores with SIM commands and moves an injected clock four seconds per cycle,
// so nothing waits for real.
#include "bot/loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "activity/log.h"
#include "audit/audit.h"
#include "bot/commands.h"
#include "chat/messages.h"
#include "core/text.h"
#include "jobs/actions.h"
#include "live/state.h"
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
    deps.wallNow = [this] { return wallClock; };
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
    deps.generation = [] { return uint64_t{1}; };
    deps.setHostState = [this](uint64_t, HostState h) {
      host = h;
      return true;
    };
    deps.storeLive = [this](uint64_t, std::vector<Player> p, std::string, std::vector<Mission>, int64_t) {
      host = HostState::hosted;
      livePlayers = p.size();
      return true;
    };
    deps.storeChat = [](uint64_t, std::vector<std::string>) { return true; };
    deps.sentByJobs = [](const std::string& line) { return sentChatRecently(line, ChatClock::now()); };
    deps.statsFile = tmp.path / "appdata" / "Tolvane" / "stats.json";
  }

  void TearDown() override {
    std::lock_guard lock(ratShared.mu);
    ratShared.abort();
    ratShared.gameProcesses = platform::gameProcesses;
  }

  // One cycle, four seconds after the last on both clocks; what it sent.
  std::vector<std::string> cycle() {
    clock += 4s;
    wallClock += 4s;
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
  WallClock::time_point wallClock = WallClock::time_point{} + std::chrono::seconds(1'700'000'000);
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

// A poll's answer that holds no chat line (a refused or failed CHAT GET, or an empty chat) says
// nothing about which lines are new: the next full window must not be taken as new again.
TEST_F(BotSim, AChatAnswerWithoutLinesKeepsTheRememberedChat) {
  conf.Bot.Commands = true;
  std::string chat;
  deps.exchange = [&](const std::string&, const std::vector<std::string>&) {
    return Result<std::vector<std::string>>{{"Ann 1 1 1 0 0 10", "1: A.bms (CURRENT MISSION)", chat}, {}};
  };
  deps.send = [this](const std::string&, std::vector<BotCommand> cmds) { batches.push_back(texts(cmds)); };
  const std::string window = "OK - 2 chat lines\nAnn: hi\nAnn: !help";
  chat = "OK - 1 chat lines\nAnn: hi";
  cycle();
  chat = window;
  EXPECT_EQ(cycle().size(), 1u);
  for (const char* noLines : {"ERROR - chat is not available", "OK - 0 chat lines", ""}) {
    chat = noLines;
    EXPECT_TRUE(cycle().empty());
    chat = window;
    EXPECT_TRUE(cycle().empty()) << "the old !help was answered again after \"" << noLines << '"';
  }
}

// A stop or start while the poll waits for its answer: what the poll read belongs to the game
// before it, so neither the shared state (host state, players, chat) nor the bot takes it.
TEST_F(BotSim, APollThatEndsAfterAStopOrStartIsDropped) {
  const botDeps fixture = deps;
  deps = liveBotDeps();  // the shared game state and chat lines, as the program has them
  deps.now = fixture.now;
  deps.sleep = fixture.sleep;
  deps.conf = fixture.conf;
  deps.gameRunning = fixture.gameRunning;
  deps.password = fixture.password;
  deps.rights = fixture.rights;
  deps.send = fixture.send;
  deps.statsFile = fixture.statsFile;
  conf.Bot.Welcome = true;
  JobHooks hooks;
  hooks.stop = [] { return Err{}; };
  hooks.start = [](const std::string&) { return Err{}; };
  hooks.running = [] { return false; };

  struct Case {
    const char* action;  // what happens while the poll waits
    bool answered;       // the poll got its answers, or an error
    HostState after;
  };
  for (const Case& c : {Case{"stop", true, HostState::off}, Case{"stop", false, HostState::off},
                        Case{"start", true, HostState::notHosted}}) {
    SCOPED_TRACE(std::string(c.action) + (c.answered ? " answered" : " failed"));
    resetLiveState(HostState::hosted);
    clearChat();
    state = BotState{};
    deps.exchange = [&](const std::string& pw, const std::vector<std::string>&) -> Result<std::vector<std::string>> {
      auto done = findAction(c.action)->run(hooks, pw, Json::object());
      EXPECT_FALSE(done.err) << done.err.text;
      if (!c.answered) return {{}, error("the connection was closed")};
      return {{"Ann 1 1 1 0 0 10", "1: A.bms (CURRENT MISSION)", "Ann: hi"}, {}};
    };
    cycle();
    EXPECT_EQ(hostStateCopy(), c.after);
    EXPECT_TRUE(liveStateCopy().Players.value_or(std::vector<Player>{}).empty());
    EXPECT_TRUE(chatLinesCopy().empty());
    EXPECT_TRUE(state.players.empty());
    EXPECT_FALSE(state.primed);
  }

  // Nothing in between: the poll is taken.
  deps.exchange = [](const std::string&, const std::vector<std::string>&) {
    return Result<std::vector<std::string>>{{"Ann 1 1 1 0 0 10", "1: A.bms (CURRENT MISSION)", "Ann: hi"}, {}};
  };
  cycle();
  EXPECT_EQ(hostStateCopy(), HostState::hosted);
  EXPECT_EQ(liveStateCopy().Players.value_or(std::vector<Player>{}).size(), 1u);
  EXPECT_EQ(chatLinesCopy(), std::vector<std::string>{"Ann: hi"});
  EXPECT_TRUE(state.primed);
  resetLiveState(HostState::off);
  clearChat();
}

// Every line Tolvane puts into the chat comes back in CHAT GET; none of them is a player's line,
// even when it begins with a player's name and a colon.
TEST_F(BotSim, TakesNoLineTolvaneSentForAPlayersLine) {
  conf.Bot.Welcome = true;
  conf.Bot.Filter = true;
  conf.Bot.Words = std::vector<std::string>{"noob"};
  conf.Bot.Voting = true;
  conf.Bot.VotePercent = 10;
  // A greeting cut at 59 code points right after a blank: the chat gives it back trimmed.
  std::string greeting = "Bob: no noob talk here";
  greeting.resize(58, '.');
  greeting += " and the rest is cut";
  conf.Bot.WelcomeText = "{name}" + greeting.substr(3);
  cycle();
  steer("SIM JOIN Bob");
  EXPECT_EQ(cycle(), std::vector<std::string>{"CHAT SEND " + greeting.substr(0, 59)});
  EXPECT_TRUE(cycle().empty()) << "the greeting was taken as Bob's line";

  // The administrator's message and the repeated messages, sent by the jobs.
  const ChatExchange exchange = [](const std::string& pw, const std::vector<std::string>& cmds) {
    return ratShared.ratDo(pw, cmds);
  };
  ASSERT_FALSE(updateConf([](Config& c) { c.Messages = std::vector<std::string>{"Bob: mind the noob rule  "}; }));
  ASSERT_FALSE(chatJob("chatround", password, Json::object(), exchange).err);
  EXPECT_TRUE(cycle().empty()) << "a repeated message was taken as Bob's line";
  ASSERT_FALSE(chatJob("chat", password, Json{{"text", "Bob: !rtv"}}, exchange).err);
  EXPECT_TRUE(cycle().empty()) << "the administrator's message was taken as Bob's vote";

  // A warning reads "Admin to <label>: <text>", and a player may be called "Admin to Bob".
  steer("SIM JOIN Admin to Bob");
  EXPECT_EQ(cycle().size(), 1u);  // his greeting
  EXPECT_TRUE(cycle().empty());
  JobHooks hooks;
  hooks.rat = [](const std::string& pw, const std::vector<std::string>& cmds, const RatProgress&) {
    return ratShared.ratDo(pw, cmds);
  };
  auto warned = findAction("warn")->run(hooks, password, Json{{"index", 1}, {"label", "Bob"}, {"text", "!rtv now"}});
  ASSERT_FALSE(warned.err) << warned.err.text;
  EXPECT_TRUE(cycle().empty()) << "the warning was taken as a vote of the player Admin to Bob";

  // Bob himself still counts.
  steer("SIM SAY Bob what a noob");
  EXPECT_EQ(cycle(), std::vector<std::string>{"CHAT SEND Bob, watch your language (1/3)"});
  clearChat();
}

TEST_F(BotSim, AbsurdCountsSaturateInsteadOfOverflowing) {
  conf.Bot.Streaks = true;
  conf.Bot.StreakSteps = "5";
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  std::string players;
  deps.exchange = [&](const std::string&, const std::vector<std::string>&) {
    return Result<std::vector<std::string>>{{players, "1: A.bms (CURRENT MISSION)", ""}, {}};
  };
  deps.send = [this](const std::string&, std::vector<BotCommand> cmds) { batches.push_back(texts(cmds)); };
  players = "Ann 1 1 1 -9223372036854775807 -9223372036854775807 10";
  cycle();
  players = "Ann 1 1 1 9223372036854775807 9223372036854775807 10";
  cycle();
  ASSERT_TRUE(statOf("ann"));
  EXPECT_EQ(statOf("ann")->Kills, most);
  EXPECT_EQ(statOf("ann")->Deaths, most);
  players = "Ann 1 1 1 0 0 10";  // the server's counts start again
  cycle();
  players = "Ann 1 1 1 7 3 10";
  cycle();
  EXPECT_EQ(statOf("ann")->Kills, most);
  EXPECT_EQ(statOf("ann")->Deaths, most);
  EXPECT_EQ(state.players["ann"].streak, 7);
  players = "Ann 1 1 1 9223372036854775807 3 10";
  cycle();
  EXPECT_EQ(state.players["ann"].streak, most);
}

// The activity log's lines written after a marker line.
std::vector<std::string> logSince(const std::string& marker) {
  std::vector<std::string> out;
  for (const LogEntry& e : logTail(logCapacity)) {
    if (e.Text == marker) {
      out.clear();
      continue;
    }
    out.push_back(e.Text);
  }
  return out;
}

TEST(BotSender, AFullQueueLogsItsDropsOncePerMinuteWithTheCount) {
  botSender sender;  // no thread takes from it: the queue stays full
  BotClock::time_point now = BotClock::time_point{} + 1000h;
  sender.now = [&] { return now; };
  for (size_t i = 0; i < senderQueueLimit; ++i) ASSERT_TRUE(senderPush(sender, "pw", {BotCommand{"CHAT SEND hi", {}}}));
  const std::string marker = "sender test " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  logLine("info", marker);
  const std::string slow = "Bot could not send to the server: the server is not taking the replies fast enough";
  for (int poll = 0; poll < 15; ++poll, now += 4s) EXPECT_FALSE(senderPush(sender, "pw", {BotCommand{"CHAT SEND hi", {}}}));
  EXPECT_EQ(logSince(marker), std::vector<std::string>{slow + " (1 batch dropped)"});
  EXPECT_FALSE(senderPush(sender, "pw", {BotCommand{"CHAT SEND hi", {}}}));  // a minute after the first line
  EXPECT_EQ(logSince(marker), (std::vector<std::string>{slow + " (1 batch dropped)", slow + " (15 batches dropped)"}));
  EXPECT_EQ(sender.queue.size(), senderQueueLimit);
}

// The wall clock set back an hour during an error pause: the pause still ends 10 s later, and
// the dates the bot keeps follow the wall clock.
TEST_F(BotSim, AWallClockSetBackStretchesNoPause) {
  int polls = 0;
  bool fail = true;
  std::string players = "Ann 1 1 1 0 0 10";
  deps.exchange = [&](const std::string&, const std::vector<std::string>&) -> Result<std::vector<std::string>> {
    ++polls;
    if (fail) return {{}, error("the connection was closed")};
    return {{players, "1: A.bms (CURRENT MISSION)", ""}, {}};
  };
  deps.send = [this](const std::string&, std::vector<BotCommand> cmds) { batches.push_back(texts(cmds)); };
  cycle();
  EXPECT_EQ(polls, 1);
  wallClock -= 1h;
  cycle();
  cycle();
  EXPECT_EQ(polls, 1);  // 8 s into the pause
  fail = false;
  cycle();
  EXPECT_EQ(polls, 2);  // 12 s: polling again
  players += "\nBob 2 2 1 0 0 10";
  cycle();
  ASSERT_TRUE(statOf("bob"));
  EXPECT_EQ(statOf("bob")->LastSeen, unixSeconds(wallClock));
  EXPECT_EQ(state.lastPoll, wallClock);
}

// The bot's pauses, the command pause, the statistics' save gap and the repeated messages measure
// intervals: a wall clock set back an hour must not stretch them by an hour.
TEST(BotClocks, IntervalsRunOnASteadyClock) {
  EXPECT_TRUE(BotClock::is_steady);
  EXPECT_TRUE(ChatClock::is_steady);
}

}  // namespace
}  // namespace tvn

namespace tvn {
namespace {

// The audit lines in the test's settings folder, oldest first.
std::vector<AuditLine> auditLines(const std::filesystem::path& appdata) {
  std::vector<AuditLine> out;
  const std::string text = harness::fileText(appdata / "Tolvane" / "audit.jsonl");
  for (std::string_view line : splitOn(text, "\n"))
    if (std::optional<AuditLine> l = parseAuditLine(line)) out.push_back(*l);
  return out;
}

// What the bot changes by itself is recorded as "bot" once sent, with how it went: a kick by the
// word filter, a passed skip vote and next-map vote; a kick whose player slot changed meanwhile
// records that it was not sent.
TEST_F(BotSim, ItsKicksAndPassedVotesAreInTheAuditTrail) {
  conf.Bot.Filter = conf.Bot.Voting = true;
  conf.Bot.Words = std::vector<std::string>{"darn"};
  conf.Bot.FilterKick = 1;
  conf.Bot.VotePercent = 10;
  steer("SIM JOIN Ann");
  steer("SIM JOIN Bob");
  cycle();
  const std::string playing = [&] {
    for (const Mission& m : parseMissions(steer("MISSION LIST")))
      if (m.Current) return m.Name;
    return std::string();
  }();
  steer("SIM SAY Bob darn");
  cycle();
  steer("SIM SAY Ann !rtv");
  cycle();
  cycle();  // the next map has started: votes are open again
  const std::optional<Mission> harbor = findMission(parseMissions(steer("MISSION LIST")), "harbor");
  ASSERT_TRUE(harbor);
  steer("SIM SAY Ann !vote harbor");
  cycle();

  std::vector<BotCommand> waiting;
  deps.send = [&](const std::string&, std::vector<BotCommand> cmds) { waiting = std::move(cmds); };
  steer("SIM JOIN Cid");
  cycle();
  steer("SIM SAY Cid darn");
  cycle();
  steer("SIM LEAVE Cid");
  steer("SIM JOIN Dan");  // takes Cid's slot before the kick goes out
  ASSERT_FALSE(sendBatch(sharedHold, password, waiting));

  const std::vector<AuditLine> lines = auditLines(tmp.path / "appdata");
  ASSERT_EQ(lines.size(), 4u);
  for (const AuditLine& l : lines) {
    EXPECT_EQ(l.who, "bot");
    EXPECT_EQ(l.kind, "bot");
    EXPECT_GT(l.time, 0);
  }
  EXPECT_EQ(lines[0].what, "Kicked for bad language");
  EXPECT_EQ(lines[0].target, "Bob");
  EXPECT_EQ(lines[0].outcome, "ok");
  EXPECT_EQ(lines[1].what.rfind("Map vote passed (1 of ", 0), 0u) << lines[1].what;
  EXPECT_EQ(lines[1].target, playing);
  EXPECT_EQ(lines[1].outcome, "ok");
  EXPECT_EQ(lines[2].what, "Players voted the next map");
  EXPECT_EQ(lines[2].target, harbor->Name);
  EXPECT_EQ(lines[2].outcome, "ok");
  EXPECT_EQ(lines[3].target, "Cid");
  EXPECT_EQ(lines[3].outcome.rfind("not sent: Cid no longer has that player slot", 0), 0u) << lines[3].outcome;
}

}  // namespace
}  // namespace tvn
