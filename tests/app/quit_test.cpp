// Quitting: the answer comes first, and the program's end saves the counts the bot made since its
// last save to stats.json before the process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/quit.h"
#include "bot/loop.h"
#include "bot/state.h"
#include "core/writes.h"
#include "history/seen.h"
#include "platform/platform.h"
#include "server/api_live.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

TEST(Quit, SavesChangedStatisticsBeforeTheEnd) {
  test::TempDir tmp;
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  {
    // Saved a moment ago, changed since: the poll would not write again for half a minute.
    std::lock_guard lock(botMu);
    botState = BotState{};
    stat(botState.stats, "Ann", WallClock::now()).Kills = 7;
    botState.stats.dirty = true;
    botState.stats.savedAt = BotClock::now();
  }
  auto ended = std::make_shared<std::promise<std::string>>();
  std::future<std::string> fileAtEnd = ended->get_future();
  // The stand-in for the process end records what the file held at that moment.
  setQuitSignal(QuitSignal{[ended] { endProgram([ended] { ended->set_value(harness::fileText(statsPath())); }); }, 0ms});

  HttpRequest req;
  EXPECT_EQ(postQuit(ApiCall{req, std::nullopt}).value, (Json{{"ok", true}}));
  ASSERT_EQ(fileAtEnd.wait_for(10s), std::future_status::ready) << "the quit never ended";
  Result<std::map<std::string, PlayerStat>> saved = decodeStats(fileAtEnd.get());
  ASSERT_FALSE(saved.err) << saved.err.text;
  ASSERT_EQ(saved.value.count("ann"), 1u);
  EXPECT_EQ(saved.value["ann"].Kills, 7);
  std::lock_guard lock(botMu);
  EXPECT_FALSE(botState.stats.dirty);
}

// The players seen since the last save (a minute may not have passed) are written at the end too.
TEST(Quit, SavesThePlayersSeenBeforeTheEnd) {
  test::TempDir tmp;
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  {
    std::lock_guard lock(seenMu);
    seenStore = SeenStore{};
    seenStore.savedAt = BotClock::now();
    lookSeen(seenStore, {"Ann"}, 1'700'000'000);
  }
  auto ended = std::make_shared<std::promise<std::string>>();
  std::future<std::string> fileAtEnd = ended->get_future();
  endProgram([ended] { ended->set_value(harness::fileText(seenPath())); });
  ASSERT_EQ(fileAtEnd.wait_for(10s), std::future_status::ready) << "the quit never ended";
  Result<std::map<std::string, SeenPlayer>> saved = decodeSeen(fileAtEnd.get());
  ASSERT_FALSE(saved.err) << saved.err.text;
  ASSERT_EQ(saved.value.count("ann"), 1u);
  EXPECT_EQ(saved.value["ann"].Visits, 1);
  std::lock_guard lock(seenMu);
  EXPECT_FALSE(seenDirty(seenStore));
  seenStore = SeenStore{};
}

// Once the quit waits for writes, a write that begins is held back until the process has ended
// (here: until the stand-in end returns), so none can be cut in half; a write under way is waited
// for, at most the write limit.
TEST(Quit, NoWriteBeginsOnceTheEndIsUnderWay) {
  test::TempDir tmp;
  test::EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};
  const std::filesystem::path file = tmp.path / "admin.cfg";

  // A write under way when the quit comes (it ends 300 ms later), and one that begins while the
  // quit waits for it.
  std::atomic<bool> firstDone{false}, lateStarted{false}, lateDone{false};
  std::thread first([&] {
    WriteInFlight counted;
    std::this_thread::sleep_for(300ms);
    firstDone = true;
  });
  while (writesInFlight() == 0) std::this_thread::yield();
  std::thread late;
  std::atomic<int> inFlightAtEnd{-1};
  std::atomic<bool> lateBeganBeforeEnd{true};
  endProgram(
      [&] {
        inFlightAtEnd = writesInFlight();
        // A write that begins now, with the end under way: it must not start.
        late = std::thread([&] {
          lateStarted = true;
          (void)platform::rewriteFile(file, "admin\tsecret1\tFF\r\n", 0600);
          lateDone = true;
        });
        while (!lateStarted) std::this_thread::yield();
        std::this_thread::sleep_for(200ms);
        lateBeganBeforeEnd = lateDone.load() || writesInFlight() > 0;
      },
      0ms, 2s);
  first.join();
  EXPECT_TRUE(firstDone);
  EXPECT_EQ(inFlightAtEnd.load(), 0);
  EXPECT_FALSE(lateBeganBeforeEnd.load()) << "a write began after the quit waited for the writes";
  // The stand-in end returned (a real one never does): writes go on again.
  late.join();
  EXPECT_TRUE(lateDone);
  EXPECT_EQ(harness::fileText(file), "admin\tsecret1\tFF\r\n");

  // A write that does not end holds the end back at most the write limit.
  std::atomic<bool> release{false};
  std::thread stuck([&] {
    WriteInFlight counted;
    while (!release) std::this_thread::sleep_for(5ms);
  });
  while (writesInFlight() == 0) std::this_thread::yield();
  const auto began = std::chrono::steady_clock::now();
  std::atomic<int> stillWriting{0};
  endProgram([&] { stillWriting = writesInFlight(); }, 0ms, 300ms);
  const auto took = std::chrono::steady_clock::now() - began;
  release = true;
  stuck.join();
  EXPECT_EQ(stillWriting.load(), 1);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace tvn
