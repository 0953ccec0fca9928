// Admin chat, repeated messages and the messages requests: the jobs with a scripted server
// answer, the messenger with an injected clock and a scaled minute, and the request checks.
#include "chat/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "jobs/hooks.h"
#include "activity/log.h"
#include "jobs/queue.h"
#include "server/api_messages.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives each test its own game folder, settings folder and configuration. The configuration holds
// two messages and a five-minute interval, which the expected counts and times below rely on.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chat lines, the time of the last round and the pending mark outlive a single test, so
    // they are cleared before the configuration is set up.
    clearChat();
    clearRoundPending();
    ASSERT_FALSE(updateConf([&](Config& c) {
      c = Config{};
      c.SetupDone = true;
      c.JODir = (tmp.path / "game").string();
      c.MsgEnabled = true;
      c.MsgInterval = 5;
      c.Messages = std::vector<std::string>{"one", "two"};
    }));
  }

  // A server that answers every CHAT SEND with reply.
  ChatExchange server(std::string reply) {
    // The reply is captured by value because the returned function outlives this call. It keeps
    // the commands in sent and gives one reply per command.
    return [this, reply](const std::string&, const std::vector<std::string>& cmds) {
      sent.insert(sent.end(), cmds.begin(), cmds.end());
      return Result<std::vector<std::string>>{std::vector<std::string>(cmds.size(), reply), {}};
    };
  }

  // Declared before the guard, whose value is built from this path; members are initialised in the
  // order of their declaration.
  test::TempDir tmp;
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  std::vector<std::string> sent;
};

TEST_F(Messages, ChatJobConfirmsWithChatSent) {
  auto ok = chatJob("chat", "pw", Json{{"text", "hello\tall"}}, server("Chat sent"));
  EXPECT_EQ(ok.value, "Message sent: hello all");
  // The text is cleaned before it goes into the command, so the tab arrives as a space.
  EXPECT_EQ(sent, std::vector<std::string>{"CHAT SEND hello all"});
  EXPECT_EQ(chatLinesCopy(), std::vector<std::string>{"[Admin] hello all"});

  // The error quotes the first line of the reply that is not blank, "ERROR - no chat rights", and
  // leaves out what follows.
  auto refused = chatJob("chat", "pw", Json{{"text", "hi"}}, server("\r\nERROR - no chat rights\r\nmore"));
  EXPECT_EQ(refused.err.text, "message not sent (ERROR - no chat rights). Does the Remote Admin user have FF rights in admin.cfg?");
  // Still just the first message: a refused text is not added to the chat record.
  EXPECT_EQ(chatLinesCopy().size(), 1u);

  auto round = chatJob("chatround", "pw", Json::object(), server("Chat sent"));
  EXPECT_EQ(round.value, "Repeated messages sent (2)");
  auto none = chatJob("chatround", "pw", Json::object(), server("ERROR - no chat rights"));
  EXPECT_EQ(none.err.text, "nothing sent (ERROR - no chat rights). Does the Remote Admin user have FF rights?");
  // Without messages a round is neither an error nor a success worth a line: it sends nothing and
  // returns an empty text.
  ASSERT_FALSE(updateConf([](Config& c) { c.Messages = std::nullopt; }));
  sent.clear();
  auto empty = chatJob("chatround", "pw", Json::object(), server("Chat sent"));
  EXPECT_FALSE(empty.err);
  EXPECT_EQ(empty.value, "");
  EXPECT_TRUE(sent.empty());

  // A failed exchange has no reply to quote, so its own error text is passed on unchanged.
  Result<std::vector<std::string>> broken;
  broken.err = error("no answer from the server");
  auto lost = chatJob("chat", "pw", Json{{"text", "hi"}},
                      [&](const std::string&, const std::vector<std::string>&) { return broken; });
  EXPECT_EQ(lost.err.text, "no answer from the server");
}

TEST_F(Messages, FailedAutomaticRoundLeavesNoLogLine) {
  JobHooks hooks;
  hooks.password = [] { return std::string("pw"); };
  hooks.rat = [](const std::string&, const std::vector<std::string>& cmds, const RatProgress&) {
    return Result<std::vector<std::string>>{std::vector<std::string>(cmds.size(), "ERROR - no chat rights"), {}};
  };
  setJobHooks(hooks);
  // As long as this marker is the newest log line, neither queueing nor the failed round has
  // written one.
  logLine("info", "marker");
  enqueue("chatround", Json{{"auto", true}});
  EXPECT_TRUE(runNextJob(2s));
  EXPECT_EQ(logTail(1).at(0).Text, "marker");
  hooks.rat = [](const std::string&, const std::vector<std::string>& cmds, const RatProgress&) {
    return Result<std::vector<std::string>>{std::vector<std::string>(cmds.size(), "Chat sent"), {}};
  };
  setJobHooks(hooks);
  // The same automatic job does leave a line once the server accepts the messages, so the silence
  // above belongs to the failure and not to "auto" as such.
  enqueue("chatround", Json{{"auto", true}});
  EXPECT_TRUE(runNextJob(2s));
  EXPECT_NE(logTail(1).at(0).Text.find("Repeated messages sent (2)"), std::string::npos) << logTail(1).at(0).Text;
  // The hooks and the queue are shared by the whole process, so they are put back for the tests
  // that follow.
  setJobHooks(defaultJobHooks());
  resetJobsForTests();
}

TEST_F(Messages, MessengerRoundsAtTheScaledInterval) {
  // The text gives the length of one "minute" in seconds. It has to be a positive, finite number
  // from end to end: "6s" falls back to 60 s like an empty or missing text.
  EXPECT_EQ(parseMsgMinute("6"), 6s);
  EXPECT_EQ(parseMsgMinute("0.5"), 500ms);
  for (const char* bad : {"", "0", "-3", "abc", "6s", "nan", "inf"}) EXPECT_EQ(parseMsgMinute(bad), 60s) << bad;
  EXPECT_EQ(parseMsgMinute(nullptr), 60s);

  // Starts well away from the default time point, which means that no round has taken place.
  ChatClock::time_point now = ChatClock::time_point{} + 1000h;
  HostState host = HostState::hosted;
  std::vector<ChatClock::time_point> queued;
  messengerDeps d;
  d.now = [&] { return now; };
  d.sleep = [](std::chrono::nanoseconds) {};
  d.conf = [] { return getConf(); };
  d.gameRunning = [] { return true; };
  // Reads the local variable through a reference, as now does above, so the test can change the
  // state between two steps.
  d.hostState = [&] { return host; };
  d.password = [] { return std::string("pw"); };
  d.enqueueRound = [&](Json args) {
    EXPECT_EQ(args, (Json{{"auto", true}}));
    queued.push_back(now);
  };
  // Five minutes of 6 s each make 30 s.
  d.minute = parseMsgMinute("6");  // interval 5: a round every 30 s

  // Wakes every 10 s for two minutes; each queued round runs before the next wake.
  for (int wake = 0; wake <= 12; ++wake, now += 10s) {
    // The first wake starts the interval and queues nothing. Rounds then fall due at wakes 3, 6, 9
    // and 12, that is 30, 60, 90 and 120 s after the start. Clearing the mark plays the part of
    // the job that has run; without it the next round would be held back.
    if (messengerStep(d)) clearRoundPending();
  }
  const auto start = ChatClock::time_point{} + 1000h;
  EXPECT_EQ(queued, (std::vector<ChatClock::time_point>{start + 30s, start + 60s, start + 90s, start + 120s}));

  // Not hosted yet: the due round is skipped and the next one comes an interval later.
  queued.clear();
  host = HostState::notHosted;
  // The loop left now at 130 s, so this is 150 s, and the last round was at 120 s. The skipped
  // round restarts the interval: 160 s is too early and 180 s is due again.
  now += 20s;  // 30 s after the last round
  EXPECT_FALSE(messengerStep(d));
  host = HostState::hosted;
  now += 10s;
  EXPECT_FALSE(messengerStep(d));
  now += 20s;
  EXPECT_TRUE(messengerStep(d));

  // A round that has not run yet holds back the next ones.
  now += 30s;
  // The round queued at 180 s is still marked pending, so nothing is queued at 210 s although the
  // interval has passed.
  EXPECT_FALSE(messengerStep(d));
  clearRoundPending();
  now += 30s;
  EXPECT_TRUE(messengerStep(d));
}

TEST_F(Messages, SaveRequestChecks) {
  const auto now = ChatClock::time_point{} + 2000h;
  // Joins decoding and saving, so a case sees one result whichever step refuses it. The lambda has
  // the name of the function it wraps, hence the tvn:: in front of the inner call.
  auto saveMessages = [](const Json& body, ChatClock::time_point at) -> Result<std::string> {
    Result<MessagesChange> change = decodeMessagesChange(body);
    if (change.err) return change.err;
    return tvn::saveMessages(std::move(change.value), at);
  };
  struct Case {
    const char* what;
    Json body;
    int status;
    std::string error;
  };
  // Nine messages and three blank ones: twelve entries pass the limit of ten because blanks are
  // dropped before the count.
  std::vector<Json> twelve(9, "msg");
  twelve.insert(twelve.end(), {"  ", "\t", ""});
  const std::vector<Case> cases{
      {"not an object", Json::array(), 400, "Invalid request"},
      {"wrong type", Json{{"enabled", "yes"}, {"interval", 5}}, 400, "Invalid request"},
      {"interval 0", Json{{"enabled", true}, {"interval", 0}}, 400, "Choose an interval between 1 and 120 minutes"},
      {"interval 121", Json{{"enabled", true}, {"interval", 121}}, 400, "Choose an interval between 1 and 120 minutes"},
      {"eleven", Json{{"enabled", true}, {"interval", 5}, {"messages", std::vector<Json>(11, "m")}}, 400, "At most 10 messages"},
      {"twelve with three blank", Json{{"enabled", true}, {"interval", 120}, {"messages", twelve}}, 200, ""},
      {"interval 1", Json{{"Enabled", true}, {"INTERVAL", 1}, {"messages", {"a\nb", std::string(80, 'x')}}}, 200, ""},
  };
  // The cases share one configuration, and the last one is accepted, so its values are what the
  // checks after the loop find. Its keys "Enabled" and "INTERVAL" show that member names match in
  // any case.
  for (const auto& c : cases) {
    Result<std::string> a = saveMessages(c.body, now);
    EXPECT_EQ(a.err ? httpStatus(a.err.kind) : 200, c.status) << c.what;
    EXPECT_EQ(a.err.text, c.error) << c.what;
  }
  Config conf = getConf();
  EXPECT_EQ(conf.MsgInterval, 1);
  // Saved messages are cleaned like chat text: the line break becomes a space and 80 letters are
  // cut to 59.
  EXPECT_EQ(conf.Messages, (std::vector<std::string>{"a b", std::string(59, 'x')}));

  // Switched off first, so that the next save is a change from off to on, which is what sets the
  // last round to now.
  ASSERT_FALSE(updateConf([](Config& c) { c.MsgEnabled = false; }));
  setLastRound({});
  EXPECT_EQ(saveMessages(Json{{"enabled", true}, {"interval", 3}, {"messages", {"hi"}}}, now).value,
            "Repeated messages on: 1 message, every 3 min");
  EXPECT_EQ(logTail(1).at(0).Text, "Repeated messages on: 1 message, every 3 min");  // the save logs itself
  EXPECT_EQ(lastRoundCopy(), now);  // switched on: the first round comes one interval later

  // The request asks for on, but no message is left after cleaning, so the feature is stored as
  // off.
  EXPECT_EQ(saveMessages(Json{{"enabled", true}, {"interval", 3}, {"messages", {"  "}}}, now).value,
            "Repeated messages off: 0 messages, every 3 min");
  EXPECT_FALSE(getConf().MsgEnabled);
}

TEST_F(Messages, ChatRightsAndStatus) {
  ASSERT_FALSE(harness::putFile(tmp.path / "game" / "admin.cfg", "admin\tsecret1\t7F\r\n"));
  Json info = msgInfo();
  EXPECT_EQ(info["rights"], "7F");
  EXPECT_EQ(info["chat_ok"], false);
  // No round has taken place since the fixture cleared the chat, so there is no next time to
  // report.
  EXPECT_EQ(info["next"], 0);
  EXPECT_EQ(info["messages"], (Json{"one", "two"}));

  // The argument decides whether the answer tells the user to restart the server. The second call
  // finds the rights already granted and still succeeds.
  Result<std::string> a = grantChatRights(true);
  ASSERT_FALSE(a.err) << a.err.text;
  EXPECT_EQ(a.value, "Chat allowed: admin now has FF rights in admin.cfg. Restart the server to use it");
  EXPECT_EQ(msgInfo()["chat_ok"], true);
  EXPECT_EQ(grantChatRights(false).value, "Chat allowed: admin now has FF rights in admin.cfg");

  // The round's time runs on the steady clock; the page gets the wall-clock second it is due.
  const auto wallSeconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const int64_t before = wallSeconds();
  // With an interval of 5 minutes and 60 s gone, 4 * 60 s remain. The second of slack on either
  // side covers rounding between the two clocks.
  setLastRound(ChatClock::now() - 60s);
  const int64_t next = msgInfo()["next"].get<int64_t>();
  EXPECT_GE(next, before + 4 * 60 - 1);
  EXPECT_LE(next, wallSeconds() + 4 * 60 + 1);

  // A user without a line in admin.cfg cannot be given rights, so the call fails.
  ASSERT_FALSE(updateConf([](Config& c) { c.RATUser = "nobody"; }));
  EXPECT_EQ(grantChatRights(false).err.kind, ErrKind::failed);
}

// A scaled minute of up to 1e9 seconds times any interval: the product saturates, so a round is
// never due early, and the page's next round lies in the future.
TEST_F(Messages, AbsurdIntervalsNeverBringRoundsEarly) {
  // Counted in nanoseconds these products exceed 64 bits: 1e9 s times 120 is 1.2e20 ns, while the
  // largest signed value is about 9.2e18. A wrapped product could turn negative or small and make
  // a round due at once.
  const std::pair<const char*, int64_t> cases[] = {
      {"1000000000", 120}, {"1000000000", std::numeric_limits<int64_t>::max()}, {"60", 1'000'000'000'000}};
  for (const auto& [minute, interval] : cases) {
    SCOPED_TRACE(std::string(minute) + " s x " + std::to_string(interval));
    setLastRound({});
    ChatClock::time_point now = ChatClock::time_point{} + 1000h;
    int queued = 0;
    messengerDeps d;
    d.now = [&] { return now; };
    d.sleep = [](std::chrono::nanoseconds) {};
    // The interval is put straight into the copy of the configuration, since a save request
    // refuses more than 120. The binding is captured as interval = interval because C++17 does not
    // allow a structured binding to be captured by name alone.
    d.conf = [interval = interval] {
      Config c = getConf();
      c.MsgInterval = interval;
      return c;
    };
    d.gameRunning = [] { return true; };
    d.hostState = [] { return HostState::hosted; };
    d.password = [] { return std::string("pw"); };
    d.enqueueRound = [&](Json) { ++queued; };
    d.minute = parseMsgMinute(minute);
    // The first wake starts the interval and the other 29 cover 290 s, so a product that came out
    // negative or short would show up as a queued round.
    for (int wake = 0; wake < 30; ++wake, now += 10s) {
      if (messengerStep(d)) clearRoundPending();
    }
    EXPECT_EQ(queued, 0);
  }
  // updateConf stores the value without the request's range check, which lets the status answer
  // meet the extreme interval too.
  ASSERT_FALSE(updateConf([](Config& c) { c.MsgInterval = std::numeric_limits<int64_t>::max(); }));
  setLastRound(ChatClock::now());
  const int64_t wallNow =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(msgInfo()["next"].get<int64_t>(), wallNow);
}

// The routes answer what was saved and put the same line in the activity log.
TEST_F(Messages, RoutesAnswerAndLog) {
  ASSERT_FALSE(harness::putFile(tmp.path / "game" / "admin.cfg", "admin\tsecret1\t7F\r\n"));
  HttpRequest req;
  req.method = "POST";
  req.body = R"({"enabled": true, "interval": 3, "messages": ["hi"]})";
  // The handler is called directly, without the route handler that asks for a login.
  EXPECT_EQ(postMessages(ApiCall{req, std::nullopt}).value, (Json{{"ok", true}}));
  EXPECT_EQ(logTail(1).at(0).Text, "Repeated messages on: 1 message, every 3 min");
  // An array, an empty body and an interval out of range are all bad input; an empty body does not
  // count as an empty object.
  for (const char* body : {"[1]", "", R"({"enabled": true, "interval": 0})"}) {
    req.body = body;
    EXPECT_EQ(postMessages(ApiCall{req, std::nullopt}).err.kind, ErrKind::badInput) << body;
  }
  EXPECT_EQ(logTail(1).at(0).Text, "Repeated messages on: 1 message, every 3 min");  // refusals log nothing

  // The request still carries the refused body of the last loop turn, and the grant succeeds all
  // the same.
  Result<Json> granted = postChatRights(ApiCall{req, std::nullopt});
  ASSERT_FALSE(granted.err) << granted.err.text;
  EXPECT_EQ(granted.value["ok"], true);
  EXPECT_EQ(logTail(1).at(0).Text, granted.value["message"]);
}

}  // namespace
}  // namespace tvn
