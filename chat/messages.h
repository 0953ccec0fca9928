#pragma once
// Repeated messages and admin chat: the "chat" and "chatround" jobs, the messenger that queues a
// round every MsgInterval minutes while the game runs, the status record the page shows, and the
// logic of the two requests of the messages view (saving the messages, granting chat rights).
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/lines.h"
#include "config/config.h"
#include "core/err.h"
#include "core/json.h"
#include "live/state.h"

namespace tvn {

// One command list on the game server with a password: one answer per command, or an error.
using ChatExchange = std::function<Result<std::vector<std::string>>(const std::string& password,
                                                                    const std::vector<std::string>& commands)>;

// The length of one message-interval minute: 60 s, or TVN_MSG_MINUTE seconds when that holds a
// decimal number greater than 0 at start. Read once.
std::chrono::nanoseconds msgMinute();
// The rule behind it (null or anything unusable gives 60 s); truncated to whole nanoseconds.
std::chrono::nanoseconds parseMsgMinute(const char* value);

// Runs the job "chat" (args.text, already checked) or "chatround" (the saved messages) on the
// worker; the text for the activity log, or the error. "chatround" with no messages gives an
// empty text and no error. Both clear the round-pending mark when done.
Result<std::string> chatJob(std::string_view name, const std::string& password, const Json& args,
                            const ChatExchange& exchange);
// The same over the shared connection (rat).
Result<std::string> chatJob(std::string_view name, const std::string& password, const Json& args);

// What the messenger needs from the world; tests give their own.
struct messengerDeps {
  std::function<ChatClock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<Config()> conf;
  std::function<bool()> gameRunning;
  std::function<HostState()> hostState;
  std::function<std::string()> password;   // the Remote Admin user's password in admin.cfg
  std::function<void(Json args)> enqueueRound;  // queues "chatround" (the worker reads the password)
  std::chrono::nanoseconds minute{std::chrono::seconds(60)};
};

inline constexpr auto messengerWake = std::chrono::seconds(10);

// A round is queued (pending) until its job has run. A mark older than this is taken as lost.
inline constexpr auto roundPendingLimit = std::chrono::minutes(10);

// The time between two rounds: minute times max(1, interval), saturated at the longest duration
// rather than overflowing.
std::chrono::nanoseconds roundInterval(std::chrono::nanoseconds minute, int64_t interval);

// One wake of the messenger (without its sleep): starts the clock, decides whether a round is
// due and queues it unless one is still waiting or running. True when it queued one.
bool messengerStep(const messengerDeps& d);
// Sleeps 10 s and steps, forever.
[[noreturn]] void messenger(const messengerDeps& d);

// Forgets a queued round (its job ran, or the test starts afresh).
void clearRoundPending();

// The message status record the state answer sends under "msg"; the chat rights in it are as
// last learned (adminRightsKnown).
Json msgInfo();

// What the page asks the messages save for.
struct MessagesChange {
  bool enabled = false;
  int64_t interval = 0;  // minutes
  std::vector<std::string> messages;
};

// Decodes {enabled, interval, messages}; a badInput error "Invalid request" when it does not.
Result<MessagesChange> decodeMessagesChange(const Json& body);

// The messages save: the change checked, cleaned and saved, and its line written to the activity
// log (and given back). A change that breaks a limit is a badInput error with the text to show; a
// failed save is a failed error.
Result<std::string> saveMessages(MessagesChange change, ChatClock::time_point now);
// Grants the configured Remote Admin user the chat rights in admin.cfg and logs it; gives the
// message for the user (it asks for a restart while the game runs). A failed write is a failed
// error.
Result<std::string> grantChatRights(bool gameRuns);

}  // namespace tvn
