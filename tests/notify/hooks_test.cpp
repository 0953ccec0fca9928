// The places where events happen queue their message on the program's notifier: the word
// filter's kick and a passed vote in the bot.
#include <gtest/gtest.h>

#include "bot/commands.h"
#include "config/config.h"
#include "core/text.h"
#include "notify/notify.h"
#include "support/support.h"

namespace tvn {
namespace {

// Copies the texts while holding notifyMu and leaves the queue as it was, so the check sees the
// messages in the order they were pushed.
std::vector<std::string> queuedTexts() {
  std::lock_guard lock(notifier().notifyMu);
  std::vector<std::string> texts;
  for (const PendingNote& note : notifier().queue) texts.push_back(note.text);
  return texts;
}

TEST(NotifyHooks, TheBotsKickAndPassedVoteAreQueued) {
  test::TempDir appdata;
  test::EnvGuard env("APPDATA", appdata.path.string());
  // APPDATA already points at the temporary folder here, so the settings are saved there. The
  // address must be set and the event kinds chosen, or the hooks would have nothing to queue.
  ASSERT_FALSE(updateConf([](Config& c) {
    c.NotifyURL = "https://hooks.example.com/services/T0/B0/abc";
    c.NotifyEvents = std::vector<std::string>{notifyEventNames.begin(), notifyEventNames.end()};
  }));

  BotConfig cfg;
  cfg.Filter = true;
  cfg.Words = std::vector<std::string>{"darn"};
  // With 1, the first line holding a listed word is enough for a kick.
  cfg.FilterKick = 1;
  cfg.Voting = true;
  BotState s;
  const std::vector<Player> players{Player{3, "Viper"}, Player{4, "Ghost"}};
  for (const Player& p : players) s.players[toLower(p.Name)] = botPlayer{};
  const SayFn say = [](const std::string&) {};
  const auto now = BotClock::now();
  (void)botChat(s, ChatLine{"Viper", "darn it"}, players, 1, say, cfg, {}, now, WallClock::now());
  (void)botChat(s, ChatLine{"Ghost", "!rtv"}, {Player{4, "Ghost"}}, 1, say, cfg, {}, now, WallClock::now());
  // Viper's line gives the kick. The second call passes Ghost as the only player, so his single
  // !rtv carries the vote.
  EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"The word filter kicked Viper", skipVoteText()}));
}

}  // namespace
}  // namespace tvn
