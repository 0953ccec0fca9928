// Quitting: the answer comes first, and the program's end saves the counts the bot made since its
// last save to stats.json before the process ends.
#include <gtest/gtest.h>

#include <future>

#include "app/quit.h"
#include "bot/loop.h"
#include "bot/state.h"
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

}  // namespace
}  // namespace tvn
