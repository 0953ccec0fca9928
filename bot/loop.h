#pragma once
// The bot's poll: every 4 seconds, while the setup is done, a bot feature is on, the game runs
// and the Remote Admin password can be read, it reads the player list, the rotation and (with
// chat rights) the chat in one exchange; updates the game state, the chat lines and the
// statistics; greets joins, announces kill streaks and hands new chat lines to the commands.
// Replies leave through one sender task with a small bounded queue, in order.
//
// Everything that touches the world (clock, sleep, settings, the game, the connection, the shared
// game state) comes in through botDeps, so tests drive the poll one cycle at a time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bot/commands.h"
#include "bot/state.h"
#include "config/config.h"
#include "core/err.h"
#include "live/state.h"
#include "rat/conn.h"
#include "rat/parse.h"

namespace tvn {

using RatExchange = std::function<Result<std::vector<std::string>>(const std::string& password,
                                                                   const std::vector<std::string>& commands)>;

struct botDeps {
  std::function<BotClock::time_point()> now;       // intervals
  std::function<WallClock::time_point()> wallNow;  // dates (last seen, last poll, the state's update time)
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<Config()> conf;
  std::function<bool()> gameRunning;
  std::function<std::string()> password;                   // the Remote Admin user's password
  std::function<std::string(std::string_view)> rights;     // that user's rights field
  RatExchange exchange;                                    // one command list on the shared connection
  // Hands one batch of replies to the sender; must not block on the network.
  std::function<void(const std::string& password, std::vector<BotCommand> commands)> send;
  // The shared state's generation (liveGeneration), taken before the exchange; the three stores
  // below take it and change nothing (false) once a start or stop has made a new one.
  std::function<uint64_t()> generation;
  std::function<bool(uint64_t generation, HostState)> setHostState;
  // Marks the server hosted and stores players (parsed and raw), missions and the update time
  // into the shared game state.
  std::function<bool(uint64_t generation, std::vector<Player>, std::string, std::vector<Mission>, int64_t)> storeLive;
  std::function<bool(uint64_t generation, std::vector<std::string>)> storeChat;  // replaces the shared chat lines
  // Whether a chat line is one the program's jobs sent lately (the administrator's messages,
  // repeated messages, warnings), so no player's line.
  std::function<bool(const std::string& line)> sentByJobs;
  std::filesystem::path statsFile;
};

// Timings of the poll.
inline constexpr auto botEvery = std::chrono::seconds(4);
inline constexpr auto botEchoWindow = std::chrono::seconds(120);
inline constexpr auto botLoginPause = std::chrono::seconds(60);
inline constexpr auto botErrorPause = std::chrono::seconds(10);
inline constexpr auto statsSaveGap = std::chrono::seconds(30);
// Most entries (messages and commands) one poll sends, counting commands; commands always go.
inline constexpr size_t botBatchLimit = 6;

// The setup is done and at least one bot feature is on.
bool botActive(const Config& c);

// The lines of cur that were not in prev: cur after the longest end of prev that begins cur;
// all of cur when prev is empty or nothing overlaps.
std::vector<std::string> newChatLines(const std::vector<std::string>& prev, const std::vector<std::string>& cur);

// One poll with the password and the settings copy. Takes mu for the bookkeeping after the
// exchange (never during it).
void botPoll(BotState& s, std::mutex& mu, const botDeps& d, const std::string& password, const Config& conf);

// One cycle of the loop without its sleep: poll, skip, or (game stopped) forget the players.
void botCycle(BotState& s, std::mutex& mu, const botDeps& d);

// The dependencies of the live program: real clock and sleep, the settings, the game process,
// admin.cfg, the shared connection, the shared game state and the one sender.
botDeps liveBotDeps();

// Loads the statistics, then polls forever. Never returns.
[[noreturn]] void botLoop(const botDeps& d);

// Starts the sender and the loop on their own threads, once, for the life of the process.
void startBot();

// ---- the one sender ----------------------------------------------------------------------

inline constexpr size_t senderQueueLimit = 4;  // batches waiting; a newer one is dropped when full

// Holds the shared connection for the whole of body (ratConn::hold on ratShared).
using RatHoldFn = std::function<Err(const std::string& password, const RatHoldBody& body)>;
inline constexpr auto senderDropReport = std::chrono::minutes(1);  // at most one log line per minute of drops

struct botSender {
  std::mutex senderMu;  // guards queue, stopping and the drop report
  std::condition_variable changed;
  std::deque<std::pair<std::string, std::vector<BotCommand>>> queue;
  bool stopping = false;
  RatHoldFn hold;
  std::function<BotClock::time_point()> now;  // empty: the steady clock
  int64_t dropped = 0;                        // batches dropped since the last log line
  std::optional<BotClock::time_point> droppedReported;  // when that line was written; none yet
};

// Sends one batch under one hold of the connection, in order. An aimed command goes out only
// when its place still holds what it meant (placeHolds, asked inside the same hold); otherwise
// it is left out and the activity log says so. The first error of the connection ends the batch.
Err sendBatch(const RatHoldFn& hold, const std::string& password, const std::vector<BotCommand>& batch);

// Queues a batch; when the queue is full it is dropped, false. The activity log gets one line
// for the first drop and then at most one a minute, with the batches dropped since the last.
bool senderPush(botSender& sender, const std::string& password, std::vector<BotCommand> commands);
// Sends queued batches in order (sendBatch) until senderStop; a failed batch is logged and not
// retried.
void senderRun(botSender& sender);
void senderStop(botSender& sender);

// ---- the live record, for the web handlers and the quit route -----------------------------

// Empties the statistics and writes the empty file at once. The store stays empty when the write
// fails (the error says why); it is then written again at the next chance.
Err resetStats();
// Writes the statistics now when they changed since the last save (before the program quits).
Err flushStats();

}  // namespace tvn
