// The notifications: the messages of each event, the trigger word, and the one sender against a
// fake chat service on loopback, with an injected clock and waits that only advance it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/config.h"
#include "notify/notify.h"
#include "support/fake_service.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ties a Notifier to a fake service and a clock that moves only when a test or a wait moves it.
// Member order matters: conf is filled by settings(), which asks service for its base address, so
// service has to be declared before conf.
struct SenderTest : testing::Test {
  // What the service answers each request, by its number (0 first); 200 after the list.
  std::vector<test::FakeReply> replies;
  std::mutex sentMu;  // guards sentAt
  std::vector<Clock::duration> sentAt;  // the injected clock at each request, from its start
  // The number of the request is the count of times noted so far, so clearing sentAt makes the
  // next request number 0 again and starts the replies afresh.
  test::FakeService service{[this](const test::FakeRequest&) {
    std::lock_guard lock(sentMu);
    sentAt.push_back(clock.load() - Clock::time_point{});
    const size_t i = sentAt.size() - 1;
    return i < replies.size() ? replies[i] : test::FakeReply{};
  }};

  // Atomic because the service's handler reads it while the test's side moves it on.
  std::atomic<Clock::time_point> clock{Clock::time_point{} + 1h};
  // A Wednesday, 15:00:00 UTC. It stays fixed, and the dated Retry-After case further down is
  // reckoned from it.
  const std::chrono::system_clock::time_point wallNow = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + 15h;
  std::vector<std::chrono::milliseconds> slept;
  std::vector<std::string> logged;
  std::shared_ptr<const Config> conf = settings();
  std::function<void()> duringSleep;  // runs as the sender's wait begins (on its thread)
  std::chrono::milliseconds postLimit{3000};

  std::shared_ptr<const Config> settings(std::vector<std::string> events = {notifyEventNames.begin(), notifyEventNames.end()}) {
    auto c = std::make_shared<Config>();
    c->NotifyURL = service.base() + "/hooks/T0/B0/secret-webhook-a1b2";
    c->NotifyEvents = std::move(events);
    return c;
  }

  // Every outside effect goes through these functions: both clocks, the wait, the settings, the
  // post and the log. conf is read at each call, so a test can swap the settings midway by
  // assigning a new pointer.
  Notifier n{NotifyDeps{
      [this] { return clock.load(); },
      [this] { return wallNow; },
      [this](std::chrono::milliseconds d) {
        // The hook runs before the clock moves, so it sees the moment when the pause begins. The
        // clock then moves by exactly the wait, which lets a test read the pauses off the gaps in
        // sentAt.
        slept.push_back(d);
        if (duringSleep) duringSleep();
        clock = clock.load() + d;
      },
      [this] { return conf; },
      [this](platform::HttpsPost post) {
        post.timeLimit = postLimit;  // a time-out in a moment, not in 10 s
        return platform::httpsPost(post);
      },
      [this](std::string_view kind, std::string text) { logged.push_back(std::string(kind) + ": " + text); },
  }};

  size_t queued() {
    std::lock_guard lock(n.notifyMu);
    return n.queue.size();
  }
  // Sends everything queued; the texts the service received, in order.
  std::vector<std::string> deliver() {
    // The zero time means that it does not wait for a message to arrive, so the loop ends once the
    // queue is empty.
    while (sendNextNotification(n, 0ms)) {
    }
    std::vector<std::string> texts;
    // These are the requests since the service started, not just those of this call, and a message
    // that was retried appears once for each try.
    for (const test::FakeRequest& r : service.requests()) {
      const Json j = Json::parse(r.body, nullptr, false);
      EXPECT_TRUE(j.is_object()) << r.body;
      if (!j.is_object()) continue;
      EXPECT_EQ(j.size(), 2u) << r.body;
      // The body carries the same text under two keys and nothing else. The differing defaults
      // make the comparison fail when both keys are missing.
      EXPECT_EQ(j.value("text", "?"), j.value("content", "!")) << r.body;
      texts.push_back(j.value("text", ""));
    }
    return texts;
  }
};

TEST_F(SenderTest, EachEventSendsItsMessageAsJsonToTheAddress) {
  ASSERT_FALSE(service.base().empty());
  // "Admin kicked " takes 13 of the 1900 characters allowed, so 1887 of these 3000 letters should
  // arrive.
  const std::string longName(3000, 'x');
  struct Case {
    const char* what;
    std::function<void(Notifier&)> event;
    std::string text;
  };
  const Case cases[] = {
      {"admin kick", [](Notifier& m) { pushNotification(m, NotifyKind::kickBan, adminKickedText("Viper", false)); }, "Admin kicked Viper"},
      {"admin ban", [](Notifier& m) { pushNotification(m, NotifyKind::kickBan, adminKickedText("Viper", true)); }, "Admin banned Viper"},
      {"word filter", [](Notifier& m) { pushNotification(m, NotifyKind::kickBan, filterKickedText("Sn\"ip<er>")); },
       "The word filter kicked Sn\"ip<er>"},
      {"skip vote", [](Notifier& m) { pushNotification(m, NotifyKind::votePassed, skipVoteText()); },
       "Players voted to skip the map: the next map is loading."},
      {"next-map vote", [](Notifier& m) { pushNotification(m, NotifyKind::votePassed, nextMapVoteText("Road to Hue")); },
       "Players voted Road to Hue as the next map."},
      {"chat call", [](Notifier& m) { notifyChatLine(m, "Ghost", "cheater on blue, need an !ADMIN {name} %s"); },
       "Ghost in chat: cheater on blue, need an !ADMIN {name} %s"},
      {"a mention is no mention", [](Notifier& m) { notifyChatLine(m, "Echo", "@everyone !admin"); },
       "Echo in chat: @\u200beveryone !admin"},
      {"game ended", [](Notifier& m) { notifyGameLook(m, true, 4), notifyGameLook(m, false, 4); }, "JO stopped unexpectedly."},
      {"game started", [](Notifier& m) { notifyGameLook(m, false, 4), notifyGameLook(m, true, 4); }, "JO started."},
      {"cut to 1900 characters", [&](Notifier& m) { pushNotification(m, NotifyKind::kickBan, adminKickedText(longName, false)); },
       "Admin kicked " + std::string(1900 - 13, 'x')},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // Drops what an earlier case taught the notifier about the game. The game cases give two looks
    // each: the first only learns the state, the second reports the change.
    forgetGameLook(n);
    c.event(n);
    expected.push_back(c.text);
    // Sending right after this check empties the queue again, so that the next case also counts
    // from zero.
    ASSERT_EQ(queued(), 1u) << c.what;
    ASSERT_TRUE(sendNextNotification(n, 0ms)) << c.what;
  }
  // Nothing is left to send by now; the call just collects what the service received.
  EXPECT_EQ(deliver(), expected);
  for (const test::FakeRequest& r : service.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/hooks/T0/B0/secret-webhook-a1b2");
    ASSERT_TRUE(r.headers.count("content-type"));
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
  EXPECT_TRUE(logged.empty());
}

// The last argument of notifyGameLook is a number that grows with the program's own stops. It is 1
// when the game was last seen and 2 when it is gone, so that end is ours. Later it is 2 at both
// looks, so the end is reported.
TEST_F(SenderTest, OnlyChosenEventsAndNoGameEndAfterTheProgramsOwnStop) {
  conf = settings({"game_ended", "chat_trigger"});
  pushNotification(n, NotifyKind::kickBan, adminKickedText("Viper", false));  // not chosen
  pushNotification(n, NotifyKind::votePassed, skipVoteText());                // not chosen
  notifyGameLook(n, true, 0);                                                 // the first look only learns
  notifyGameLook(n, true, 1);                                                 // a stop began...
  notifyGameLook(n, false, 2);                                                // ...and ended: no message
  notifyGameLook(n, true, 2);                                                 // started: not chosen
  EXPECT_EQ(queued(), 0u);
  notifyGameLook(n, false, 2);  // gone with no stop of ours
  EXPECT_EQ(queued(), 1u);

  // A changed copy, since the notifier holds the settings as const. Chat calls are still chosen
  // and the line holds the trigger, so the missing address alone keeps the count at 1.
  auto off = std::make_shared<Config>(*conf);
  off->NotifyURL.clear();
  conf = off;
  notifyChatLine(n, "Ghost", "!admin");
  EXPECT_EQ(queued(), 1u);
}

// One message needs four requests: 500, a time-out, 503, then 200. The service received the
// timed-out request too, hence four equal texts, with waits of 2, 4 and 8 s between them.
TEST_F(SenderTest, RetriesAfterA5xxAndATimeOutWithGrowingWaits) {
  test::FakeReply slow;
  slow.hold = true;  // answered only after the client gave up
  replies = {test::FakeReply{500}, slow, test::FakeReply{503}, test::FakeReply{200}};
  // Keeps the real wait for the held reply short. This time-out runs on real time, not on the
  // injected clock.
  postLimit = 300ms;
  pushNotification(n, NotifyKind::kickBan, adminKickedText("Viper", false));
  EXPECT_EQ(deliver(), std::vector<std::string>(4, "Admin kicked Viper"));
  // Lets the held reply go, only after delivery is done, so that it could not have answered the
  // second try in time.
  service.release();
  EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
  EXPECT_TRUE(logged.empty());
}

TEST_F(SenderTest, GivesUpAfterFiveTriesAndLogsOnceUntilOneGetsThrough) {
  // Ten failures cover two messages at five tries each. Each message waits 2, 4, 8 and 16 s, with
  // no wait after the fifth try, and the next one starts again at 2 s.
  replies.assign(10, test::FakeReply{502});
  pushNotification(n, NotifyKind::kickBan, adminKickedText("Viper", false));
  pushNotification(n, NotifyKind::kickBan, adminKickedText("Ghost", false));
  pushNotification(n, NotifyKind::kickBan, adminKickedText("Echo", false));  // the 11th request: 200
  const std::vector<std::string> texts = deliver();
  EXPECT_EQ(texts.size(), 11u);
  EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 2s, 4s, 8s, 16s}));
  // Two messages were dropped but one line is logged: the second belongs to the same run of
  // failures.
  EXPECT_EQ(logged, std::vector<std::string>{"err: A notification was dropped after 5 tries: The service answered 502."});
  // The log line must not give away the address.
  for (const std::string& line : logged) EXPECT_EQ(line.find("secret-webhook"), std::string::npos);
}

// Two messages are queued and the first meets a 429. It must be kept and sent again after the
// pause, with the second held back behind it.
TEST_F(SenderTest, A429PausesTheWholeQueueForItsRetryAfter) {
  struct Case {
    std::string retryAfter;
    std::chrono::seconds pause;
  };
  const Case cases[] = {
      {"7", 7s},
      {"Wed, 16 Dec 2026 15:01:30 GMT", 90s},  // a date: 90 s after the injected wall clock
      {"99999", 600s},                         // at most 10 minutes
      {"", 2s},                                // none: the back-off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retryAfter);
    test::FakeReply busy{429};
    if (!c.retryAfter.empty()) busy.headers = {{"Retry-After", c.retryAfter}};
    {
      std::lock_guard lock(sentMu);
      replies = {busy};
      // Makes the handler count from 0 again, so the single 429 answers the first request of this
      // case and later ones get 200.
      sentAt.clear();
    }
    slept.clear();
    Err duringPause;
    // Asks for a test message while the queue is paused. It is refused with the time left, which
    // is the full pause because the clock has not moved yet.
    duringSleep = [&] { duringPause = sendTestNotification(n, 0ms); };
    pushNotification(n, NotifyKind::kickBan, adminKickedText("Viper", false));
    pushNotification(n, NotifyKind::kickBan, adminKickedText("Ghost", false));
    while (sendNextNotification(n, 0ms)) {
    }
    // The hook refers to duringPause, which ends with this round of the loop, so it must not
    // outlive it.
    duringSleep = nullptr;
    ASSERT_EQ(sentAt.size(), 3u);  // the 429, the same message again, then the next one
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{c.pause});
    EXPECT_EQ(sentAt[1] - sentAt[0], c.pause);
    // No time passes between the retry and the next message: one pause serves the whole queue.
    EXPECT_EQ(sentAt[2], sentAt[1]);
    EXPECT_EQ(duringPause.text, "The service asked to wait: try again in " + std::to_string(c.pause.count()) + " s.");
    EXPECT_TRUE(logged.empty());
  }
}

TEST_F(SenderTest, AFullQueueDropsTheOldestAndLogsOncePerRun) {
  // The limit is 100, so of p0 to p104 the first five are dropped and p5 becomes the oldest. Five
  // drops in a row make one log line.
  for (int i = 0; i < 105; ++i) pushNotification(n, NotifyKind::kickBan, adminKickedText("p" + std::to_string(i), false));
  EXPECT_EQ(queued(), notifyQueueLimit);
  {
    std::lock_guard lock(n.notifyMu);
    EXPECT_EQ(n.queue.front().text, "Admin kicked p5");
    EXPECT_EQ(n.queue.back().text, "Admin kicked p104");
  }
  const std::vector<std::string> once{"err: Notifications are not getting through: the oldest were dropped."};
  EXPECT_EQ(logged, once);
  // Leaves 99 in the queue. "a" fills it up without a drop, "b" pushes out the oldest and logs a
  // second line, and "c" drops another in the same run, silently.
  ASSERT_TRUE(sendNextNotification(n, 0ms));  // delivered: the run of drops is over
  pushNotification(n, NotifyKind::kickBan, "a");
  EXPECT_EQ(logged, once);  // room for one
  pushNotification(n, NotifyKind::kickBan, "b");
  pushNotification(n, NotifyKind::kickBan, "c");
  EXPECT_EQ(logged.size(), 2u);
}

// A 404 is final: the message is not tried again, there is no wait and the next one follows
// directly. The service still received all three, and the two refusals in a row share one log
// line.
TEST_F(SenderTest, A4xxDropsThatMessageAndLogsIt) {
  replies = {test::FakeReply{404}, test::FakeReply{404}};
  pushNotification(n, NotifyKind::kickBan, adminKickedText("Viper", false));
  pushNotification(n, NotifyKind::kickBan, adminKickedText("Ghost", false));
  pushNotification(n, NotifyKind::kickBan, adminKickedText("Echo", false));
  EXPECT_EQ(deliver(), (std::vector<std::string>{"Admin kicked Viper", "Admin kicked Ghost", "Admin kicked Echo"}));
  EXPECT_TRUE(slept.empty());
  EXPECT_EQ(logged, std::vector<std::string>{"err: A notification was refused and dropped: The service answered 404."});
}

TEST_F(SenderTest, TheTestMessageTellsItsOutcome) {
  replies = {test::FakeReply{200}, test::FakeReply{404}, test::FakeReply{500}};
  for (const std::string expected : {"", "The service answered 404.", "The service answered 500."}) {
    // sendTestNotification waits for the outcome of its message, so something else has to send
    // meanwhile. Both sides allow 5 s, so the order in which the two threads start does not
    // matter.
    std::thread sender([&] { sendNextNotification(n, 5s); });
    const Err e = sendTestNotification(n, 5s);
    sender.join();
    // An empty text stands for success. The 500 is reported straight away, whereas an ordinary
    // message would be tried again.
    EXPECT_EQ(e.text, expected);
  }
  EXPECT_EQ(service.requests().size(), 3u);  // one try each, no waits
  EXPECT_TRUE(slept.empty());
  EXPECT_EQ(deliver().front(), notifyTestText);

  auto off = std::make_shared<Config>(*conf);
  off->NotifyURL.clear();
  conf = off;
  // Without an address the answer comes at once and nothing is queued, so no sender thread is
  // needed.
  EXPECT_EQ(sendTestNotification(n, 0ms).text, "Set a webhook address first.");
  EXPECT_EQ(queued(), 0u);
}

// A letter or an underscore right next to the trigger spoils the match; spaces and punctuation do
// not. Letters beyond ASCII count as well: "é" before "admin" prevents a match, and "Ä" equals
// "ä". An empty trigger matches nothing.
TEST(NotifyTrigger, MatchesTheWholeWordInAnyLetterCase) {
  struct Case {
    const char* line;
    const char* trigger;
    bool holds;
  };
  const Case cases[] = {
      {"!admin", "!admin", true},
      {"need an !ADMIN now", "!admin", true},
      {"cheater!  !Admin, please", "!admin", true},
      {"(!admin)", "!admin", true},
      {"!admins are slow", "!admin", false},
      {"x!admin", "!admin", false},
      {"!admin_", "!admin", false},
      {"an admin please", "!admin", false},
      {"Call the ADMIN", "admin", true},
      {"administrator", "admin", false},
      {"badmin", "admin", false},
      {"hjälp ÄRENDE", "ärende", true},
      {"éadmin", "admin", false},
      {"anything", "", false},
      {"", "!admin", false},
  };
  for (const Case& c : cases) EXPECT_EQ(holdsTriggerWord(c.line, c.trigger), c.holds) << c.line << " / " << c.trigger;
}

// The limit is kept per player, whatever the letter case of the name, and a line without the
// trigger adds nothing. The refused call at 59 s does not restart the minute: the one at 60 s goes
// through.
TEST_F(SenderTest, OneChatCallPerPlayerAMinute) {
  notifyChatLine(n, "Ghost", "!admin");
  notifyChatLine(n, "GHOST", "!admin again");  // the same player in other letters
  notifyChatLine(n, "Echo", "!admin");
  notifyChatLine(n, "Ghost", "no call here");
  EXPECT_EQ(queued(), 2u);
  clock = clock.load() + 59s;
  notifyChatLine(n, "Ghost", "!admin");
  EXPECT_EQ(queued(), 2u);
  clock = clock.load() + 1s;
  notifyChatLine(n, "Ghost", "!admin");
  EXPECT_EQ(queued(), 3u);
}

// User name and password are left out and the scheme is put in small letters, while the host keeps
// its letters and its port. The tail is the last four characters, query included, but a path as
// short as "/short" shows none, since four characters would give most of it away.
TEST(NotifyAddress, IsMaskedToSchemeHostAndTail) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://hooks.example.com/services/T000/B000/XXXXa1b2", "https://hooks.example.com/…a1b2"},
      {"HTTPS://user:pw@Chat.Example.org:8443/api/webhooks/123456/tok?x=1", "https://Chat.Example.org:8443/…?x=1"},
      {"https://hooks.example.com/short", "https://hooks.example.com/…"},
      {"https://hooks.example.com", "https://hooks.example.com/…"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(maskWebhookAddress(url), masked) << url;
}

TEST(NotifySettings, OnlyAnHttpsAddressWithAHostIsKept) {
  const std::pair<const char*, bool> cases[] = {
      {"https://hooks.example.com/services/abc", true},
      {"HTTPS://hooks.example.com", true},
      {"https://[::1]:8443/x", true},
      {"http://hooks.example.com/services/abc", false},
      {"https://", false},
      {"https:///services/abc", false},
      {"https://user@/x", false},
      {"https://:443/x", false},
      {"hooks.example.com/services", false},
      {"https://hooks.example.com/a b", false},
      {"ftp://hooks.example.com", false},
  };
  // The same address goes two ways. checkConfig refuses a bad one with an error, while
  // decodeConfig still reads the config and leaves the address empty, so one bad value does not
  // make the whole file unreadable.
  for (const auto& [url, ok] : cases) {
    Config c;
    c.NotifyURL = url;
    const Err e = checkConfig(c);
    EXPECT_EQ(!e, ok) << url;
    if (!ok) {
      EXPECT_EQ(e.text, "The webhook address must start with https://.") << url;
      EXPECT_EQ(e.kind, ErrKind::badInput);
    }
    Config read;
    ASSERT_TRUE(decodeConfig(Json{{"notify_url", url}}.dump(), read));
    EXPECT_EQ(read.NotifyURL, ok ? url : "") << url;  // a file written by hand: refused ones read as none
  }
  Config c;
  EXPECT_FALSE(checkConfig(c));  // none set: off
  EXPECT_EQ(c.NotifyEvents, (std::vector<std::string>{"game_ended", "chat_trigger"}));
  EXPECT_EQ(c.NotifyTrigger, "!admin");
}

}  // namespace
}  // namespace tvn
