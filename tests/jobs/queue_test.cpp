#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "activity/log.h"
#include "audit/audit.h"
#include "core/text.h"
#include "jobs/queue.h"
#include "jobs/refresh.h"
#include "live/state.h"
#include "server/api.h"
#include "server/api_live.h"
#include "support/support.h"
#include "tests/jobs/fake.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
using test::FakeGame;

std::vector<std::string> logTexts() {
  std::vector<std::string> out;
  for (const LogEntry& e : logTail(logCapacity)) out.push_back(e.Kind + " " + e.Text);
  return out;
}

// Writes a line of its own to the log; the lines after it, as logTexts gives them, are the
// returned function's answer (the log keeps only its last lines, so a count taken before would
// be off once it is full).
std::function<std::vector<std::string>()> logFromHere() {
  static int n = 0;
  const std::string marker = "queue test mark " + std::to_string(++n);
  logLine("info", marker);
  return [marker] {
    const std::vector<std::string> all = logTexts();
    auto it = std::find(all.rbegin(), all.rend(), "info " + marker);
    return std::vector<std::string>(it.base(), all.end());
  };
}

// Runs every queued job; the count.
int drain() {
  int n = 0;
  while (runNextJob(0ms)) ++n;
  return n;
}

TEST(JobQueue, RefreshIsMergedOtherJobsAreNot) {
  FakeGame game;
  game.install();
  enqueue("refresh", Json::object());
  enqueue("refresh", Json::object());
  for (int i = 0; i < 3; ++i) enqueue("cycle", Json::object());
  enqueue("refresh", Json::object());
  EXPECT_EQ(jobInfoCopy().Queued,
            (std::vector<std::string>{"Refreshing status", "Next map", "Next map", "Next map"}));
  EXPECT_EQ(toJson(jobInfoCopy()).dump(),
            R"({"current":"","progress":null,"queued":["Refreshing status","Next map","Next map","Next map"]})");
  EXPECT_EQ(drain(), 4);
  EXPECT_EQ(game.writes(), (std::vector<std::string>{"MISSION CYCLE", "MISSION CYCLE", "MISSION CYCLE"}));
  // Once the refresh ran, a new one is queued again.
  enqueue("refresh", Json::object());
  EXPECT_EQ(drain(), 1);
}

TEST(JobQueue, WhatTheWorkerLogs) {
  FakeGame game;
  game.answers["MISSION CYCLE"] = "50% off {x}";
  game.install();
  const auto newLines = logFromHere();

  auto one = [](const char* name, Json args = Json::object()) {
    enqueue(name, std::move(args));
    EXPECT_EQ(drain(), 1) << name;
  };
  one("refresh");  // success with no message: nothing
  one("cycle");    // the server's text is logged as written, never as a format
  game.failWith = error("could not reach the game server");
  one("refresh", Json{{"auto", true}});  // automatic: nothing
  one("refresh");                        // the game runs but does not answer: the info line
  game.running = false;
  one("refresh");
  game.running = true;
  game.failWith = errLoginRefused;  // hosted and answering: the real error
  one("refresh");
  one("cycle", Json{{"auto", true}});

  EXPECT_EQ(newLines(), (std::vector<std::string>{
                            "ok Next map: 50% off {x}",
                            "info Not hosted yet: Remote Admin does not answer. Host the server in the game window first",
                            "err Refreshing status failed: could not reach the game server",
                            "err Refreshing status failed: " + errLoginRefused.text,
                        }));
  EXPECT_EQ(jobInfoCopy().Current, "");
}

// A job that names who asked is recorded in the audit trail once it has run, with its outcome;
// a refresh and a job that names nobody are not.
TEST(JobQueue, TheWorkerRecordsWhoseJobRanAndHowItEnded) {
  test::TempDir dir;
  test::EnvGuard appdata{"APPDATA", dir.path.string()};
  FakeGame game;
  game.answers["CHAT SEND"] = "Chat sent";
  game.install();
  const std::string who = "192.168.1.5 3fa9c1";
  enqueue("refresh", Json::object(), who);
  enqueue("cycle", Json::object());
  enqueue("punt", Json{{"index", 1}, {"label", "Bob:x"}}, who);
  enqueue("set", Json{{"key", "FriendlyFire"}, {"value", "0"}}, who);
  EXPECT_EQ(drain(), 4);
  game.failWith = error("could not reach the game server");
  enqueue("stop", Json::object(), who);
  enqueue("cycle", Json::object(), who);
  EXPECT_EQ(drain(), 2);

  std::vector<Json> got;
  const std::string file = harness::fileText(dir.path / "Tolvane" / "audit.jsonl");
  for (std::string_view line : splitOn(file, "\n")) {
    std::optional<AuditLine> l = parseAuditLine(line);
    if (l) got.push_back(Json{l->who, l->kind, l->what, l->target, l->outcome});
  }
  EXPECT_EQ(got, (std::vector<Json>{
                     // The place check's refusal is the outcome (the list shows the player as "Bob").
                     Json{who, "action", "Kick player", "Bob:x", "Bob:x is no longer at that place; refresh and try again"},
                     Json{who, "action", "Change setting", "FriendlyFire = 0", "ok"},
                     Json{who, "game", "Stop server", "", "ok"},  // the stop needs no Remote Admin
                     Json{who, "action", "Next map", "", "could not reach the game server"},
                 }));
}

TEST(JobQueue, AFullQueueMakesTheCallerWaitAndKeepsTheOrder) {
  FakeGame game;
  game.install();
  for (size_t i = 0; i < jobQueueCapacity; ++i) enqueue("cycle", Json::object());
  std::atomic<bool> queued{false};
  std::thread waiter([&] {
    enqueue("stop", Json::object());
    queued = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(queued);
  // The record stays readable while the caller waits: it does not hold jobMu.
  EXPECT_EQ(jobInfoCopy().Queued.size(), jobQueueCapacity);
  ASSERT_TRUE(runNextJob(0ms));
  waiter.join();
  EXPECT_TRUE(queued);
  auto q = jobInfoCopy().Queued;
  ASSERT_EQ(q.size(), jobQueueCapacity);
  EXPECT_EQ(q.back(), "Stop server");
  EXPECT_EQ(drain(), 50);
  EXPECT_EQ(game.stops, 1);
}

// A page request finds the queue full: it is answered at once instead of holding a handler
// thread until the worker takes a job, and nothing is queued for it. A refresh that would be
// merged is dropped without a wait.
TEST(JobQueue, AFullQueueRefusesAPageActionAtOnce) {
  FakeGame game;
  game.install();
  enqueue("refresh", Json::object());
  for (size_t i = 1; i < jobQueueCapacity; ++i) enqueue("cycle", Json::object());
  ASSERT_EQ(jobInfoCopy().Queued.size(), jobQueueCapacity);

  // "stop" is queued whether the game runs or not.
  auto stop = [] {
    return std::async(std::launch::async, [] {
      HttpRequest req;
      req.method = "POST";
      req.body = R"({"action":"stop"})";
      HttpResponse res;
      writeResult(res, postAction(ApiCall{req, std::nullopt, &res}));
      return res;
    });
  };
  std::future<HttpResponse> refused = stop();
  std::future<void> merged = std::async(std::launch::async, [] { enqueue("refresh", Json{{"auto", true}}); });
  const bool answered = refused.wait_for(3s) == std::future_status::ready;
  const bool mergedAtOnce = merged.wait_for(3s) == std::future_status::ready;
  if (!answered || !mergedAtOnce) drain();  // lets the waiting callers go, so the test ends
  ASSERT_TRUE(answered) << "the action waited for room in the queue";
  EXPECT_TRUE(mergedAtOnce) << "the refresh waited for room in the queue";
  HttpResponse res = refused.get();
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "{\"error\":\"Tolvane is busy; try again in a moment.\"}\n");
  std::vector<std::string> queued = jobInfoCopy().Queued;
  ASSERT_EQ(queued.size(), jobQueueCapacity);
  EXPECT_EQ(queued.front(), "Refreshing status");
  EXPECT_EQ(queued.back(), "Next map");

  // Room again: the same action is queued.
  ASSERT_TRUE(runNextJob(0ms));
  HttpResponse ok = stop().get();
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(jobInfoCopy().Queued.back(), "Stop server");
}

// A job that throws is that job's failure: it is logged, the record is cleared, and the next job
// runs.
TEST(JobQueue, AJobThatThrowsFailsAloneAndTheWorkerGoesOn) {
  FakeGame game;
  game.install();
  JobHooks h = jobHooks();
  h.stop = []() -> Err { throw std::runtime_error("the stop broke"); };
  h.start = [](const std::string&) -> Err { throw 42; };
  setJobHooks(h);
  game.running = false;  // so that the start calls its hook
  const auto newLines = logFromHere();

  enqueue("stop", Json::object());
  enqueue("start", Json{{"auto", true}});
  enqueue("cycle", Json::object());
  int ran = 0;
  for (int i = 0; i < 3; ++i) {
    bool took = false;
    EXPECT_NO_THROW(took = runNextJob(0ms)) << i;
    ran += took ? 1 : 0;
    EXPECT_EQ(jobInfoCopy().Current, "") << i;
  }
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(game.writes(), std::vector<std::string>{"MISSION CYCLE"});
  EXPECT_EQ(newLines(), (std::vector<std::string>{"err Stop server failed: the stop broke",
                                                  "err Start server failed: an unexpected error",
                                                  "ok Next map: OK"}));
}

TEST(JobQueue, ProgressShowsWhileAJobReports) {
  FakeGame game;
  game.install();
  auto progress = jobProgress();
  progress(3, 300);
  JobInfo info = jobInfoCopy();
  ASSERT_TRUE(info.Progress);
  EXPECT_EQ(info.Progress->done, 3);
  EXPECT_EQ(toJson(info)["progress"].dump(), R"({"done":3,"total":300})");
}

struct FakeClock {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  bool active = true;
  bool running = true;
  int64_t unix = 1700000000;  // the wall clock; FakeGame stamps each refresh with this second
  RefresherDeps deps() {
    return RefresherDeps{[this] { return t; }, [this](std::chrono::milliseconds d) { t += d; },
                         [this] { return active; }, [this] { return running; }, [this] { return unix; }};
  }
};

TEST(AutoRefresher, QueuesOnlyWhenSomeoneWatchesAndTheGameRuns) {
  FakeGame game;
  game.install();
  FakeClock clock;
  RefresherMemory memory;
  auto deps = clock.deps();
  auto pass = [&] {
    deps.sleep(5s);
    refresherPass(memory, deps);
    return drain();
  };

  // No password for the configured user in admin.cfg: nothing.
  game.password.clear();
  EXPECT_EQ(pass(), 0);
  game.password = "pw";
  setHostState(HostState::notHosted);
  game.failWith = error("could not reach the game server");
  EXPECT_EQ(pass(), 1);  // at once; it fails, so not hosted yet: every 15 s
  EXPECT_EQ(pass(), 0);  // 5 s later
  EXPECT_EQ(pass(), 0);  // 10 s
  game.failWith = {};
  EXPECT_EQ(pass(), 1);  // 15 s; it succeeds: every 60 s from now
  EXPECT_EQ(hostStateCopy(), HostState::hosted);
  int queued = 0;
  for (int i = 0; i < 12; ++i) queued += pass();  // 60 s while hosted
  EXPECT_EQ(queued, 1);

  // The page closed: no refresh even when due.
  clock.active = false;
  for (int i = 0; i < 13; ++i) EXPECT_EQ(pass(), 0);
  clock.active = true;
  EXPECT_EQ(pass(), 1);

  // A busy worker: nothing queued.
  for (int i = 0; i < 11; ++i) pass();
  enqueue("cycle", Json::object());
  deps.sleep(5s);
  refresherPass(memory, deps);
  EXPECT_EQ(jobInfoCopy().Queued, std::vector<std::string>{"Next map"});
  drain();

  // The game is gone: host state 0 at the first due check.
  clock.running = false;
  deps.sleep(60s);
  refresherPass(memory, deps);
  EXPECT_EQ(hostStateCopy(), HostState::off);
  EXPECT_EQ(drain(), 0);
}

// With nobody looking and the bot off, nothing else polls: while hosted, a live state that no
// poll updated for 60 s gets a refresh, at most once a minute, so the history keeps its counts.
TEST(AutoRefresher, RefreshesAStaleHostedStateWithNobodyLooking) {
  FakeGame game;
  game.install();
  FakeClock clock;
  clock.active = false;
  RefresherMemory memory;
  auto deps = clock.deps();
  // Each pass is 5 s on both clocks; the wall clock starts where FakeGame stamps its refreshes.
  auto pass = [&] {
    deps.sleep(5s);
    clock.unix += 5;
    refresherPass(memory, deps);
    return drain();
  };
  setLiveState(GameState{});  // never polled: Updated 0

  struct Case {
    const char* what;
    HostState host;
    bool running;
    int64_t updatedAgo;  // seconds between the last poll and now
    int want;
  };
  const Case cases[] = {
      {"hosted, polled 55 s ago (the bot polls)", HostState::hosted, true, 55, 0},
      {"hosted, polled 60 s ago", HostState::hosted, true, 60, 1},
      {"not hosted, polled 30 s ago", HostState::notHosted, true, 30, 0},
      {"not hosted, never reached (a game started before Tolvane)", HostState::notHosted, true, 600, 1},
      {"the game does not run", HostState::hosted, false, 600, 0},
  };
  for (const Case& c : cases) {
    setHostState(c.host);
    clock.running = c.running;
    updateLiveState([&](GameState& s) { s.Updated = clock.unix + 5 - c.updatedAgo; });
    memory = {};
    EXPECT_EQ(pass(), c.want) << c.what;
  }

  // A stale hosted state over several minutes: one refresh a minute (each stamps the live state
  // with FakeGame's fixed second, which stays stale as the wall clock goes on).
  setHostState(HostState::hosted);
  clock.running = true;
  memory = {};
  clock.unix = 1700000000 + 600;
  int queued = 0;
  for (int i = 0; i < 36; ++i) queued += pass();  // 180 s
  EXPECT_EQ(queued, 3);
  EXPECT_EQ(hostStateCopy(), HostState::hosted);

  // Not hosted with nobody looking: also once a minute, not every 15 s as for an open page.
  {
    std::lock_guard lock(game.mu);
    game.failWith = error("could not reach the game server");
  }
  setHostState(HostState::notHosted);
  memory = {};
  queued = 0;
  for (int i = 0; i < 36; ++i) queued += pass();  // 180 s
  EXPECT_EQ(queued, 3);
  EXPECT_EQ(hostStateCopy(), HostState::notHosted);
}

}  // namespace
}  // namespace tvn
