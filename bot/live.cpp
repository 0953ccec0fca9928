/*
 * Connects the bot's logic to the running process and starts it. liveBotDeps fills botDeps with
 * the real clocks, configuration, shared server connection and live game state, which botLoop then
 * uses for each cycle. startBot runs two detached threads: one polls, and the other sends the
 * batches that the first puts into liveSender, so a slow send does not hold up a poll.
 */
#include <thread>

#include "bot/loop.h"
#include "chat/lines.h"
#include "gamefiles/admin.h"
#include "live/state.h"
#include "platform/platform.h"
#include "rat/conn.h"

namespace tvn {

namespace {

botSender liveSender;  // the one sender of the bot's replies; its thread lives as long as the process

Result<std::vector<std::string>> sharedExchange(const std::string& password, const std::vector<std::string>& commands) {
  return ratShared.ratDo(password, commands);
}

}  // namespace

botDeps liveBotDeps() {
  botDeps d;
  d.now = [] { return BotClock::now(); };
  d.wallNow = [] { return WallClock::now(); };
  d.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  d.conf = [] { return getConf(); };
  d.gameRunning = [] { return platform::gameRunning(platform::pathFromText(confView()->JODir)); };  // the game of our folder
  d.password = [] { return adminPassword(); };
  d.rights = [](std::string_view user) { return adminRights(user); };
  d.exchange = sharedExchange;
  d.send = [](const std::string& password, std::vector<BotCommand> commands) {
    senderPush(liveSender, password, std::move(commands));
  };
  d.generation = [] { return liveGeneration(); };
  // The store calls pass on the generation read before the exchange and return whether it was
  // still current; botPoll stops on false.
  d.setHostState = [](uint64_t generation, HostState host) { return setHostStateIf(generation, host); };
  d.storeLive = [](uint64_t generation, std::vector<Player> players, std::string raw, std::vector<Mission> missions,
                   int64_t updated) {
    return updateHostedStateIf(generation, [&](GameState& s) {
      s.Players = std::move(players);
      s.PlayersRaw = std::move(raw);
      s.Missions = std::move(missions);
      s.Updated = updated;
    });
  };
  d.storeChat = [](uint64_t generation, std::vector<std::string> lines) {
    return replaceChatLinesFrom(generation, std::move(lines));
  };
  d.sentByJobs = [](const std::string& line) { return sentChatRecently(line, ChatClock::now()); };
  d.statsFile = statsPath();
  return d;
}

void startBot() {
  static std::once_flag started;
  // Makes a second startBot harmless. hold is set before the threads start because senderRun reads
  // it without a lock.
  std::call_once(started, [] {
    liveSender.hold = [](const std::string& password, const RatHoldBody& body) { return ratShared.hold(password, body); };
    std::thread(senderRun, std::ref(liveSender)).detach();
    std::thread([] { botLoop(liveBotDeps()); }).detach();
  });
}

}  // namespace tvn
