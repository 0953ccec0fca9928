// The chat commands, votes and word filter on plain records, and the text rules behind them.
#include "bot/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvn {
namespace {

using namespace std::chrono_literals;

TEST(Speaker, LongestListedNameWins) {
  const std::vector<Player> players{{1, "Al"}, {2, "Al Bo"}, {3, ""}};
  EXPECT_EQ(speaker("Al Bo:  hi ", players), (std::pair<std::string, std::string>{"Al Bo", "hi"}));
  EXPECT_EQ(speaker("Al: x", players), (std::pair<std::string, std::string>{"Al", "x"}));
  EXPECT_EQ(speaker(": anon", players), (std::pair<std::string, std::string>{"", "anon"}));
  EXPECT_EQ(speaker("al: case matters", {{1, "Al"}}), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(speaker("Al:no blank", {{1, "Al"}}), (std::pair<std::string, std::string>{}));
}

TEST(ParseSteps, KeepsWholeNumbersFrom1To999Ascending) {
  EXPECT_EQ(parseSteps(" 30,10,abc,0,1000,10"), (std::vector<int64_t>{10, 10, 30}));
  EXPECT_EQ(parseSteps("+5, -3, 7x, 999,"), (std::vector<int64_t>{5, 999}));
  EXPECT_EQ(joinSteps(parseSteps("30,10,x,5000")), "10,30");
  EXPECT_EQ(joinSteps(parseSteps("x")), "");
}

TEST(FindMission, ExactThenPrefixThenSubstring) {
  const std::vector<Mission> rot{{1, "Vex_Bunker_Hill.bms", "Vex Bunker Hill"}, {2, "Bunker.bms", "Bunker"}};
  struct Case { const char* q; int64_t want; };
  for (const Case& c : std::vector<Case>{{"bunker", 2}, {"bunk", 1}, {"hill", 1}, {"BUNKER.bms", 2}, {" _-", 0}, {"zzz", 0}}) {
    auto m = findMission(rot, c.q);
    EXPECT_EQ(m ? m->Index : 0, c.want) << c.q;
  }
}

TEST(VotesNeeded, ShareOfPlayersRoundedUp) {
  struct Case { size_t players; int64_t percent, want; };
  for (const Case& c : std::vector<Case>{{5, 60, 3}, {1, 10, 1}, {0, 60, 1}, {4, 60, 3}, {10, 0, 1}, {10, 250, 10}, {64, 50, 32}})
    EXPECT_EQ(votesNeeded(c.players, c.percent), c.want) << c.players << " " << c.percent;
}

class BotChat : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = BotConfig{};
    for (const Player& p : players) s.players[toLowerAscii(p.Name)] = botPlayer{};
  }
  static std::string toLowerAscii(std::string n) {
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
  }
  // Says one line from a player 4 seconds after the last; the replies, then the commands.
  std::vector<std::string> line(const std::string& name, const std::string& text) {
    now += 4s;
    std::vector<std::string> out;
    SayFn say = [&](const std::string& t) { out.push_back(t); };
    for (auto& c : botChat(s, {name, text}, players, 2, say, cfg, missions, now, wallNow)) out.push_back("> " + c.text);
    return out;
  }

  BotState s;
  BotConfig cfg;
  std::vector<Player> players{{1, "Ann"}, {2, "Bob"}, {3, "Cid"}, {4, "Dan"}, {5, "Eve"}};
  std::vector<Mission> missions{{1, "Desert.bms", "Desert"}, {2, "Jungle.bms", "Jungle", true}, {3, "Coast.bms", "Coast"}};
  BotClock::time_point now = BotClock::time_point{} + 1000h;
  WallClock::time_point wallNow = WallClock::time_point{} + std::chrono::seconds(1'700'000'000);
};

TEST_F(BotChat, FilterWarnsThenKicksAndSwallowsCommands) {
  cfg.Filter = cfg.Commands = true;
  cfg.Words = std::vector<std::string>{" ", " Darn "};
  cfg.FilterKick = 3;
  EXPECT_EQ(line("Bob", "!help DARNIT"), std::vector<std::string>{"Bob, watch your language (1/3)"});
  EXPECT_EQ(line("Bob", "darn"), std::vector<std::string>{"Bob, watch your language (2/3)"});
  EXPECT_EQ(line("Bob", "darn"), (std::vector<std::string>{"Bob was kicked for bad language.", "> PLAYER PUNT 2"}));
  cfg.FilterKick = 0;
  EXPECT_EQ(line("Ann", "darn"), std::vector<std::string>{"Ann, watch your language"});
  now += 1min;  // one warning a minute at most
  EXPECT_EQ(line("Ann", "darn"), std::vector<std::string>{"Ann, watch your language"});
}

// Without a kick limit a player is warned at most once a minute; his further filtered lines are
// swallowed silently (also as commands), and other players are warned as before.
TEST_F(BotChat, WithoutAKickLimitOneWarningAMinute) {
  cfg.Filter = cfg.Commands = true;
  cfg.Words = std::vector<std::string>{"darn"};
  cfg.FilterKick = 0;
  EXPECT_EQ(line("Ann", "darn"), std::vector<std::string>{"Ann, watch your language"});
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(line("Ann", "darn " + std::to_string(i)).empty()) << i;  // up to 48 s later
  EXPECT_TRUE(line("Ann", "!help darn").empty());
  EXPECT_EQ(line("Bob", "darn"), std::vector<std::string>{"Bob, watch your language"});
  EXPECT_EQ(s.players["ann"].warned, 1);
  EXPECT_EQ(line("Ann", "darn"), std::vector<std::string>{"Ann, watch your language"});  // 60 s after his first
}

TEST_F(BotChat, KickOnlyTheExactNameAndNobodyWhenItIsListedTwice) {
  cfg.Filter = true;
  cfg.Words = std::vector<std::string>{"darn"};
  cfg.FilterKick = 1;
  players.push_back({9, "BOB"});
  EXPECT_EQ(line("BOB", "darn"), (std::vector<std::string>{"BOB was kicked for bad language.", "> PLAYER PUNT 9"}));
  players.push_back({10, "Bob"});
  EXPECT_TRUE(line("Bob", "darn").empty());
  EXPECT_EQ(s.players["bob"].warned, 2);
}

TEST_F(BotChat, CommandAnswers) {
  cfg.Commands = true;
  cfg.Rules = std::vector<std::string>{"r1", "r2", "r3", "r4"};
  s.stats.byName["ann"] = PlayerStat{"Ann", 7, 2, 1, 0};
  s.stats.byName["bob"] = PlayerStat{"bob", 9, 0, 1, 0};
  EXPECT_EQ(line("Ann", "!help"), std::vector<std::string>{"Commands: !rules !map !next !stats !top"});
  EXPECT_EQ(line("Ann", "!RULES please"), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(line("Ann", "!map"), std::vector<std::string>{"Now playing: Jungle"});
  EXPECT_EQ(line("Ann", "!next"), std::vector<std::string>{"Next map: Coast"});
  EXPECT_EQ(line("Ann", "!stats"), std::vector<std::string>{"Ann: 7 kills, 2 deaths, K/D 3.5"});
  EXPECT_EQ(line("Bob", "!stats"), std::vector<std::string>{"Bob: 9 kills, 0 deaths, K/D 9.0"});
  EXPECT_EQ(line("Cid", "!stats"), std::vector<std::string>{"Cid: 0 kills, 0 deaths, K/D 0.0"});
  EXPECT_EQ(s.stats.byName.at("cid").Name, "Cid");
  EXPECT_EQ(line("Ann", "!top"), std::vector<std::string>{"Top kills: bob 9, Ann 7, Cid 0"});
  EXPECT_TRUE(line("Ann", "!nothing").empty());
  EXPECT_TRUE(line("Zed", "!help").empty());  // not in the bookkeeping
  cfg.Stats = false;
  EXPECT_TRUE(line("Ann", "!stats").empty());
  cfg.Commands = false;
  cfg.Voting = true;
  EXPECT_EQ(line("Ann", "!help"), std::vector<std::string>{"Commands: !rtv !vote map"});
  cfg.Voting = false;
  EXPECT_TRUE(line("Ann", "!help").empty());
}

TEST_F(BotChat, ThreeSecondsBetweenCommandsOfOnePlayer) {
  cfg.Commands = true;
  EXPECT_TRUE(line("Ann", "!unknown").empty());  // starts the pause all the same
  now -= 2s;  // the next line comes 2 s after the last
  EXPECT_TRUE(line("Ann", "!map").empty());
  EXPECT_EQ(line("Ann", "!map").size(), 1u);
  EXPECT_EQ(line("Bob", "!map").size(), 1u);
}

TEST_F(BotChat, NextMapVoteAndNext) {
  cfg.Voting = cfg.Commands = true;
  cfg.VotePercent = 40;  // 5 players: 2 votes
  EXPECT_EQ(line("Ann", "!vote"), std::vector<std::string>{"Type !vote and part of a map name, e.g. !vote bunker"});
  EXPECT_EQ(line("Ann", "!vote Moon Base"), std::vector<std::string>{"No map in the rotation matches Moon Base"});
  EXPECT_EQ(line("Ann", "!vote des"), std::vector<std::string>{"Ann votes for Desert (1/2)"});
  EXPECT_EQ(line("Ann", "!vote coast"), std::vector<std::string>{"Ann votes for Coast (1/2)"});  // replaces his vote
  s.players.erase("cid");  // a voter who left no longer counts
  s.mapVotes["cid"] = 3;
  EXPECT_EQ(line("Bob", "!vote Coast"),
            (std::vector<std::string>{"Vote passed. Next map: Coast", "> MISSION SETNEXT 3"}));
  EXPECT_EQ(s.votedNext, 3);
  EXPECT_TRUE(s.mapVotes.empty());
  EXPECT_EQ(line("Ann", "!next"), std::vector<std::string>{"Next map: Coast"});
  s.votedNext = 1;
  EXPECT_EQ(line("Ann", "!next"), std::vector<std::string>{"Next map: Desert"});
  s.votedNext = 99;  // not in the rotation: the one after the current
  EXPECT_EQ(line("Ann", "!next"), std::vector<std::string>{"Next map: Coast"});
}

TEST_F(BotChat, SkipVoteCountsEachPlayerOnce) {
  cfg.Voting = true;
  EXPECT_EQ(line("Ann", "!rtv"), std::vector<std::string>{"Ann wants a new map (1/3). Type !rtv"});
  EXPECT_EQ(line("Ann", "!rtv"), std::vector<std::string>{"Ann wants a new map (1/3). Type !rtv"});
  EXPECT_EQ(line("Bob", "!rtv"), std::vector<std::string>{"Bob wants a new map (2/3). Type !rtv"});
  s.votedNext = 1;
  EXPECT_EQ(line("Cid", "!rtv"), (std::vector<std::string>{"Vote passed. Loading the next map...", "> MISSION CYCLE"}));
  EXPECT_TRUE(s.rtvVotes.empty());
  EXPECT_EQ(s.votedNext, -1);
}

// One passed skip vote gives one map command; further map votes are not taken until the next map
// has started (the poll resets the votes when the current map's file changes) or, when the map
// never changed, three minutes have passed.
TEST_F(BotChat, APassedSkipVoteClosesTheMapVotesUntilTheNextMap) {
  cfg.Voting = true;
  cfg.VotePercent = 10;  // 5 players: 1 vote
  const std::vector<std::string> passed{"Vote passed. Loading the next map...", "> MISSION CYCLE"};
  EXPECT_EQ(line("Ann", "!rtv"), passed);
  for (const char* who : {"Bob", "Cid", "Dan"}) EXPECT_TRUE(line(who, "!rtv").empty()) << who;
  EXPECT_TRUE(line("Eve", "!vote coast").empty());
  EXPECT_TRUE(s.rtvVotes.empty() && s.mapVotes.empty());
  EXPECT_EQ(s.votedNext, -1);
  resetVotes(s);  // the next map has started
  EXPECT_EQ(line("Bob", "!rtv"), passed);
  now += 2min;
  EXPECT_TRUE(line("Cid", "!rtv").empty());
  now += 1min;  // the map never changed (the command was lost): votes open again
  EXPECT_EQ(line("Cid", "!rtv"), passed);
}

// A passed next-map vote is not voted over until the next map has started; a skip vote may still
// take the players there now.
TEST_F(BotChat, APassedNextMapVoteStandsUntilTheNextMap) {
  cfg.Voting = true;
  cfg.VotePercent = 10;
  EXPECT_EQ(line("Ann", "!vote coast"), (std::vector<std::string>{"Vote passed. Next map: Coast", "> MISSION SETNEXT 3"}));
  EXPECT_TRUE(line("Bob", "!vote desert").empty());
  EXPECT_EQ(s.votedNext, 3);
  EXPECT_TRUE(s.mapVotes.empty());
  EXPECT_EQ(line("Cid", "!rtv"), (std::vector<std::string>{"Vote passed. Loading the next map...", "> MISSION CYCLE"}));
  resetVotes(s);
  EXPECT_EQ(line("Bob", "!vote desert"), (std::vector<std::string>{"Vote passed. Next map: Desert", "> MISSION SETNEXT 1"}));
}

}  // namespace
}  // namespace tvn
