/*
 * Checks what each job action sends to the game server, what message or error it ends with, and
 * what it leaves in the shared live state, host state, chat lines and fill record. Arguments pass
 * through validation straight into the job runner, without the queue, and a fake game behind the
 * job hooks records the commands and answers them by prefix. A test sets the answers, installs the
 * fake, runs an action and compares the recorded commands. Later tests call the refresh and the
 * rotation-fill helpers directly. The live state and the configuration are shared by the whole
 * process, so tests set what they depend on.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chat/lines.h"
#include "config/config.h"
#include "core/json.h"
#include "jobs/actions.h"
#include "jobs/fill.h"
#include "jobs/queue.h"
#include "jobs/refresh.h"
#include "live/state.h"
#include "support/support.h"
#include "tests/jobs/fake.h"

namespace tvn {
namespace {

using test::FakeGame;

// A validation error comes back in the same form as a job error. The job gets validateAction's
// value, not the raw arguments, so the expected commands show the effect of both steps.
Result<std::string> run(const std::string& action, const Json& args) {
  auto checked = validateAction(action, args);
  if (checked.err) return {{}, checked.err};
  return runJob(action, "pw", checked.value);
}

TEST(RunJob, CommandsAndMessagesOfTheSimpleActions) {
  FakeGame game;
  // Only the first line of an answer may reach the message, hence the second line here. Commands
  // without an entry of their own, such as MISSION SETNEXT, fall to the fake's empty prefix and
  // get "OK".
  game.answers["MISSION CYCLE"] = "Mission cycled\r\nmore";
  game.answers["PLAYER PUNT"] = "Player kicked";
  game.answers["SET "] = "Value set";
  game.answers["WEAPON SET"] = "Weapon updated";
  game.install();
  struct Case {
    std::string action;
    Json args;
    std::vector<std::string> writes;
    std::string message;
  };
  // Labels must fit the fake's lists: mission 2 is Rock_Hard.bms, which both "Rock Hard" and
  // "Rock_Hard.bms" match. Index 0.9 becomes 0, Alice's place, and the value " 1 " is sent as "1".
  const std::vector<Case> cases = {
      {"cycle", Json::object(), {"MISSION CYCLE"}, "Next map: Mission cycled"},
      {"setnext", {{"index", 2}, {"label", "Rock Hard"}}, {"MISSION SETNEXT 2"}, "Rock Hard is next: OK"},
      {"playnow", {{"index", 2}, {"label", "Rock_Hard.bms"}}, {"MISSION SETNEXT 2", "MISSION CYCLE"},
       "Rock_Hard.bms is loading: Mission cycled"},
      {"remove", {{"index", 1}, {"label", "Desert Fox"}}, {"MISSION REMOVE 1"}, "Desert Fox removed from rotation: OK"},
      {"punt", {{"index", 0.9}, {"label", "Alice"}}, {"PLAYER PUNT 0"}, "Kicked: Alice (Player kicked)"},
      // The label was cleaned the same way as the listed name.
      {"zeroscore", {{"index", 1}, {"label", "Bob:x"}}, {"PLAYER ZEROSCORE 1"}, "Score set to zero: Bobx (OK)"},
      {"set", {{"key", "FriendlyFire"}, {"value", " 1 "}}, {"SET FriendlyFire 1"}, "FriendlyFire = 1: Value set"},
      {"weaponset", {{"value", "never"}}, {"WEAPON SET ALL NEVER"}, "Weapon  set to never: Weapon updated"},
      {"weaponset", {{"index", 4}, {"value", "armory"}, {"label", "M4"}}, {"WEAPON SET 4 ARMORY"},
       "Weapon M4 set to armory: Weapon updated"},
      {"fill", Json::object(), {}, "All maps from your rotation list are already in the server rotation"},
  };
  for (const Case& c : cases) {
    game.sent.clear();
    auto r = run(c.action, c.args);
    ASSERT_FALSE(r.err) << c.action << ": " << r.err.text;
    EXPECT_EQ(r.value, c.message) << c.action;
    // writes() leaves out the list reads of the place check and the refresh, so only commands that
    // change something are compared.
    EXPECT_EQ(game.writes(), c.writes) << c.action;
  }
  // One reset for each of the two weaponset cases; no other action in the table may cause one.
  EXPECT_EQ(game.weaponResets, 2);
  // cycle and playnow wait 3 s (times TVN_RAT_SPEED, 1 here) before their refresh.
  ASSERT_EQ(game.pauses.size(), 2u);
  EXPECT_EQ(game.pauses[0], std::chrono::milliseconds(3000));
}

TEST(RunJob, AStaleIndexSendsNothing) {
  FakeGame game;
  game.install();
  for (auto [action, label] : std::vector<std::pair<std::string, std::string>>{
           {"ban", "Bob"}, {"kill", "Carol"}, {"swapteam", "Alice"}, {"setnext", "Rock_Hard"}, {"playnow", "Desert Fox"}}) {
    // Two kinds of stale place. Index 9 is in neither list. The others hold someone or something
    // else: player 1 is Bob:x, not Alice; mission 1 is Desert_Fox, not Rock_Hard; mission 2 is
    // Rock_Hard, not Desert Fox.
    const int index = action == "playnow" ? 2 : action == "swapteam" || action == "setnext" ? 1 : 9;
    game.sent.clear();
    auto r = run(action, {{"index", index}, {"label", label}});
    EXPECT_EQ(r.err.text, label + " is no longer at that place; refresh and try again") << action;
    EXPECT_TRUE(game.writes().empty()) << action;
  }
}

// An index means something only for the list it was read from. With the list read and the command
// in one hold, no other command list can come between them and shift the places.
TEST(RunJob, ThePlaceCheckAndItsCommandGoUnderOneHold) {
  FakeGame game;
  game.install();
  for (auto [action, args, commands] : std::vector<std::tuple<std::string, Json, std::vector<std::string>>>{
           {"punt", {{"index", 0}, {"label", "Alice"}}, {"PLAYER LIST", "PLAYER PUNT 0"}},
           {"playnow", {{"index", 2}, {"label", "Rock_Hard.bms"}}, {"MISSION LIST", "MISSION SETNEXT 2", "MISSION CYCLE"}},
           {"remove", {{"index", 2}, {"label", "Nope"}}, {"MISSION LIST"}}}) {
    game.holds.clear();
    (void)run(action, args);
    // The whole hold is compared: the refresh that follows an action must stay outside it, and a
    // label that does not match ends the hold after the list read.
    ASSERT_EQ(game.holds.size(), 1u) << action;
    EXPECT_EQ(game.holds[0], commands) << action;
  }
}

TEST(RunJob, WarnMustBeConfirmed) {
  FakeGame game;
  game.answers["CHAT SEND"] = "Chat sent";
  game.install();
  // No text is given, so the default warning is used. The listed name is Bob:x, yet "Bob" is
  // accepted: warn is not refused over its label as punt is.
  auto r = run("warn", {{"index", 1}, {"label", "Bob"}});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value, "Warned Bob: this is a warning from the admin.");
  // cleanChat cuts the whole line to 59 characters.
  EXPECT_EQ(game.writes(), std::vector<std::string>{"CHAT SEND Admin to Bob: this is a warning from the admin."});

  // The hooks read the fake at each call, so an answer changed after install() counts from the
  // next command. Here the send itself works, but the reply is not the confirmation, so the job
  // must fail.
  game.answers["CHAT SEND"] = "ERROR: no rights\r\n";
  game.sent.clear();
  r = run("warn", {{"index", 1}, {"label", std::string(55, 'b')}, {"text", "stop it"}});
  EXPECT_EQ(r.err.text, "warning not sent (ERROR: no rights). Chat needs FF rights, see the Messages tab");
  // "Admin to " takes 9 of the 59 characters, which leaves 50 of the 55 b's and nothing of the
  // text. "CHAT SEND " is not counted.
  EXPECT_EQ(game.writes(), std::vector<std::string>{"CHAT SEND Admin to " + std::string(50, 'b')});
}

TEST(RunJob, AFailedSendEndsTheJobWithItsError) {
  FakeGame game;
  game.failWith = error("could not reach the game server");
  game.install();
  for (const char* action : {"cycle", "refresh", "set"}) {
    auto r = run(action, {{"key", "Tracers"}, {"value", "1"}});
    EXPECT_EQ(r.err.text, "could not reach the game server") << action;
  }
  // cycle pauses only after its command succeeded, so a failed send must not reach the wait.
  EXPECT_TRUE(game.pauses.empty());
}

// The shared text of the live state is the text of the state as it is now.
void expectStateText() { EXPECT_EQ(*liveStateJson(), dumpJson(toJson(liveStateCopy()))); }

TEST(RunJob, StartAndStopResetTheState) {
  FakeGame game;
  game.install();
  // Gives stop something to clear; an empty state would pass the checks below without any reset.
  setLiveState(GameState{{std::vector<Mission>{Mission{}}}, {}, "raw", {}, "Playing", 5});
  expectStateText();
  setHostState(HostState::hosted);
  replaceChatLines({"Alice: hi"});

  // The fake starts out running, so this start is a success that calls no hook and leaves the
  // state alone.
  auto r = run("start", Json::object());
  EXPECT_EQ(r.value, "JO is already running");
  EXPECT_EQ(game.starts, 0);

  r = run("stop", Json::object());
  EXPECT_EQ(r.value, "JO stopped");
  EXPECT_EQ(hostStateCopy(), HostState::off);
  EXPECT_FALSE(liveStateCopy().Missions.has_value());
  expectStateText();
  EXPECT_TRUE(chatLinesCopy().empty());

  // Works only after the stop above, whose hook set running to false. The new game counts as not
  // hosted until it answers a refresh.
  r = run("start", Json::object());
  EXPECT_EQ(r.value.rfind("JO started. Log in with your NovaHQ", 0), 0u) << r.value;
  EXPECT_EQ(game.starts, 1);
  EXPECT_EQ(hostStateCopy(), HostState::notHosted);
}

TEST(RunJob, UnknownActionsAreRefusedByTheWorker) {
  FakeGame game;
  game.install();
  // Calls runJob directly, since run() would put validateAction in front of it. Checking sent
  // instead of writes() shows that not even a read goes out.
  EXPECT_EQ(runJob("nope", "pw", Json::object()).err.text, "unknown action");
  EXPECT_TRUE(game.sent.empty());
}

TEST(Refresh, ReplacesTheStateOrKeepsItOnFailure) {
  FakeGame game;
  game.install();
  setHostState(HostState::off);
  expectStateText();
  ASSERT_FALSE(doRefresh("pw"));
  expectStateText();
  // Changes the state and puts it back, to show that the shared JSON text follows each update and
  // not just a refresh.
  updateLiveState([](GameState& g) { g.GameState = "Menu"; });
  expectStateText();
  updateLiveState([](GameState& g) { g.GameState = "Playing"; });
  GameState s = liveStateCopy();
  EXPECT_EQ(hostStateCopy(), HostState::hosted);
  EXPECT_EQ(s.GameState, "Playing");
  ASSERT_TRUE(s.Missions && s.Players && s.Settings);
  EXPECT_EQ(s.Missions->size(), 2u);
  EXPECT_EQ(s.Players->size(), 2u);
  EXPECT_EQ(s.Updated, 1700000000);

  // The game runs but does not answer: not hosted yet; the state stays.
  game.failWith = error("could not reach the game server");
  // doRefresh returns an Err, so true means it failed. The two missions of the earlier refresh
  // must survive.
  EXPECT_TRUE(doRefresh("pw"));
  EXPECT_EQ(hostStateCopy(), HostState::notHosted);
  EXPECT_EQ(liveStateCopy().Missions->size(), 2u);

  // A map change or a refused login is an answer: the host state stays.
  for (const Err& answering : {errMapChanging, errLoginRefused}) {
    // Set again on each round, because the failure before the loop left notHosted behind.
    setHostState(HostState::hosted);
    game.failWith = answering;
    EXPECT_TRUE(doRefresh("pw"));
    EXPECT_EQ(hostStateCopy(), HostState::hosted);
  }
}

TEST(Fill, WhichMapsAreSent) {
  std::vector<Mission> server(2);
  server[0].File = "Desert_Fox.bms";
  server[1].File = "rock_hard.BMS";
  const std::vector<std::string> rotation = {" A.bms ", "#B.bms", "", "C d.bms", "ROCK_HARD.bms", "a.BMS", "E.bms",
                                             "desert_fox.bms"};
  // Names are trimmed and compared without regard to case. "#B.bms", the empty entry and "C d.bms"
  // with its inner space are skipped, a.BMS repeats A.bms, and the last and fifth entries are
  // already on the server. List order and the first spelling are kept.
  EXPECT_EQ(mapsToAdd(rotation, server), (std::vector<std::string>{"A.bms", "E.bms"}));
}

TEST(Fill, ShuffleKeepsEveryMapAndMovesThem) {
  std::vector<std::string> maps;
  for (int i = 0; i < 400; ++i) maps.push_back(std::to_string(i));
  std::vector<std::string> shuffled = maps;
  ASSERT_FALSE(shuffleStrong(shuffled));
  EXPECT_NE(shuffled, maps);  // 1 in 400! to fail
  // Multisets ignore order but count repeats, so a lost or doubled map would show.
  EXPECT_EQ(std::multiset<std::string>(shuffled.begin(), shuffled.end()),
            std::multiset<std::string>(maps.begin(), maps.end()));
}

TEST(Fill, MessageWithTheNotFoundTail) {
  std::vector<std::string> maps, answers;
  for (int i = 1; i <= 8; ++i) {
    maps.push_back("m" + std::to_string(i) + ".bms");
    answers.push_back(i == 4 ? "Entry Added: m4.bms" : "Not Found: m.bms");
  }
  // Answers belong to maps by position, and the names come from maps, not from the answer text.
  // Seven maps are missing, but the tail names five and ends with "...".
  EXPECT_EQ(fillMessage(maps, answers),
            "Rotation filled: 1 of 8 maps added; not found: m1.bms, m2.bms, m3.bms, m5.bms, m6.bms, ...");
  // Neither added nor not found: m1 is missing from the count of added maps and from the tail as
  // well.
  answers[0] = "something else";
  answers.resize(5);
  maps.resize(5);
  EXPECT_EQ(fillMessage(maps, answers), "Rotation filled: 1 of 5 maps added; not found: m2.bms, m3.bms, m5.bms");
}

// Each map the server did not add comes with the reason the page shows beside the fill.
TEST(Fill, ReportNamesEveryMapNotAddedAndWhy) {
  const std::vector<std::string> maps = {"a.bms", "b.bms", "c.bms", "d.bms", "e.bms", "f.bms"};
  const std::vector<std::string> answers = {"Entry Added: a.bms", "Not Found: b.bms",
                                            "  Rotation full\r\nsecond line", "", "Busy " + std::string(100, 'x')};
  // Six maps but five answers: a missing answer counts like an empty one. Other answers are cut to
  // their trimmed first line and to 80 characters, so "Busy " leaves room for 75 of the x's.
  const FillReport r = fillReport(maps, answers);
  EXPECT_EQ(r.Sent, 6);
  EXPECT_EQ(r.Added, 1);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"b.bms", "the server did not find this map file"},
      {"c.bms", "the server answered: Rotation full"},
      {"d.bms", "the server sent no answer"},
      {"e.bms", "the server answered: Busy " + std::string(75, 'x')},
      {"f.bms", "the server sent no answer"},  // the answers ended before it
  };
  ASSERT_EQ(r.Missed.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.Missed[i].Map, want[i].first);
    EXPECT_EQ(r.Missed[i].Reason, want[i].second);
  }
}

// The state's job record keeps what the last fill could not add, until the next fill.
TEST(Fill, TheJobRecordKeepsTheLastFillsMisses) {
  test::TempDir appdata;
  test::EnvGuard env("APPDATA", appdata.path.string());
  ASSERT_FALSE(updateConf([](Config& c) { c.Rotation = std::vector<std::string>{"Desert_Fox.bms", "Gone.bms"}; }));
  FakeGame game;
  game.answers["MISSION ADD Gone"] = "Not Found: Gone.bms";
  game.install();
  ASSERT_FALSE(run("fill", {{"shuffle", false}}).err);
  const Json missed = Json::array({Json{{"map", "Gone.bms"}, {"reason", "the server did not find this map file"}}});
  // Desert_Fox.bms is already in the fake's mission list, so only Gone.bms counts as sent.
  EXPECT_EQ(toJson(jobInfoCopy())["fill"], (Json{{"sent", 1}, {"added", 0}, {"missed", missed}}));
  // Nothing left to send: the next fill's record says so.
  ASSERT_FALSE(updateConf([](Config& c) { c.Rotation = std::vector<std::string>{"Desert_Fox.bms"}; }));
  ASSERT_FALSE(run("fill", {{"shuffle", false}}).err);
  // A fill with nothing to send still replaces the record; otherwise the page would go on showing
  // Gone.bms as missed.
  EXPECT_EQ(toJson(jobInfoCopy())["fill"], (Json{{"sent", 0}, {"added", 0}, {"missed", Json::array()}}));
  (void)updateConf([](Config& c) { c.Rotation.reset(); });
}

TEST(Fill, SendsTheMissingMapsWithProgress) {
  test::TempDir appdata;
  test::EnvGuard env("APPDATA", appdata.path.string());
  ASSERT_FALSE(updateConf([](Config& c) { c.Rotation = std::vector<std::string>{"Desert_Fox.bms", "New1.bms", "New2.bms"}; }));
  FakeGame game;
  game.answers["MISSION ADD New1"] = "Entry Added: New1.bms";
  game.answers["MISSION ADD New2"] = "Not Found: New2.bms";
  game.install();
  // Without the shuffle the maps go out in list order, which the comparison of commands below
  // relies on.
  auto r = run("fill", {{"shuffle", false}});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value, "Rotation filled: 1 of 2 maps added; not found: New2.bms");
  EXPECT_EQ(game.writes(), (std::vector<std::string>{"MISSION ADD New1.bms", "MISSION ADD New2.bms"}));
  (void)updateConf([](Config& c) { c.Rotation.reset(); });
}

}  // namespace
}  // namespace tvn
