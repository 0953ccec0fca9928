#pragma once
// Notifications to a chat service's webhook: short messages about what happens on the server
// (the game ended or started, a kick or ban, a passed vote, a player calling an admin in chat),
// queued by the places where it happens and sent by one bounded sender.
//
// Pushing an event takes only the notifier's lock for a moment: it never waits for the network.
// The sender takes one message at a time off the queue and POSTs it outside every lock, reading
// the address from the settings at each send. Everything that touches the world (clocks, waits,
// settings, the POST, the activity log) comes in through NotifyDeps, so tests drive it directly.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/err.h"
#include "platform/https.h"

namespace tvn {

// The events a host can choose, by their names in the settings (notify_events).
enum class NotifyKind { gameEnded, gameStarted, kickBan, votePassed, chatTrigger };
inline constexpr std::array<std::string_view, 5> notifyEventNames = {"game_ended", "game_started", "kick_ban",
                                                                      "vote_passed", "chat_trigger"};
// The settings name of kind.
std::string_view notifyEventName(NotifyKind kind);
// Whether name is one of notifyEventNames.
bool isNotifyEventName(std::string_view name);

inline constexpr size_t notifyQueueLimit = 100;    // messages waiting; a new one beyond drops the oldest
inline constexpr size_t notifyTextLimit = 1900;    // characters of one message
inline constexpr int notifyTries = 5;              // sends of one message before it is given up
inline constexpr std::chrono::seconds notifyFirstBackOff{2};  // doubled after each failed try
inline constexpr std::chrono::milliseconds notifyTimeLimit{10000};  // one POST, redirects included
inline constexpr std::chrono::minutes notifyLongestPause{10};       // the most a Retry-After is obeyed
inline constexpr std::chrono::minutes notifyTriggerGap{1};          // one chat call per player in this time
inline constexpr std::chrono::seconds notifyTestWait{15};           // "Send a test" waits this long for its outcome

// The texts of the events; outside text (a player's name, a chat line, a map name) is data.
inline constexpr char notifyGameEndedText[] = "JO stopped unexpectedly.";
inline constexpr char notifyGameStartedText[] = "JO started.";
inline constexpr char notifyTestText[] = "Test message from Tolvane: notifications reach this channel.";
std::string adminKickedText(std::string_view name, bool banned);  // "Admin kicked {name}" / "Admin banned {name}"
std::string filterKickedText(std::string_view name);              // "The word filter kicked {name}"
std::string chatCallText(std::string_view name, std::string_view line);  // "{name} in chat: {line}"
std::string skipVoteText();                                        // the skip vote passed
std::string nextMapVoteText(std::string_view map);                 // the next-map vote passed

// The JSON body of one message: {"text": t, "content": t} (one service reads "text", another
// "content"), t being text cut to notifyTextLimit characters, with a zero-width space after each
// "@" so a line from a player mentions nobody.
std::string webhookBody(std::string_view text);

// The address as the page may see it: scheme and host (without any user part) and "/…" with the
// last 4 characters, e.g. "https://hooks.example.com/…a1b2"; only "/…" when the rest is shorter
// than 12 characters, so the tail never shows most of it. Empty for an empty address.
std::string maskWebhookAddress(std::string_view url);

// Whether line holds trigger as a whole word, ignoring letter case: the characters on each side
// of it are not letters, digits or "_" (any non-ASCII character counts as a letter). An empty
// trigger is never found.
bool holdsTriggerWord(std::string_view line, std::string_view trigger);

// How long a Retry-After header asks to wait: whole seconds, or an HTTP date compared to now;
// at most notifyLongestPause, never below 0. Nothing when the header is empty or unreadable.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view header, std::chrono::system_clock::time_point now);

struct NotifyDeps {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::chrono::system_clock::time_point()> wallNow;  // for a Retry-After date
  std::function<void(std::chrono::milliseconds)> sleep;             // every wait of the sender
  std::function<std::shared_ptr<const Config>()> conf;             // address, events and trigger, read at each use
  std::function<platform::HttpsAnswer(const platform::HttpsPost&)> post;
  std::function<void(std::string_view kind, std::string text)> log;  // a line of the activity log
};

// The outcome of a test message, which its sender waits for.
struct NotifyOutcome {
  std::mutex outcomeMu;  // guards done and err
  std::condition_variable settled;
  bool done = false;
  Err err;
};

struct PendingNote {
  std::string text;
  std::shared_ptr<NotifyOutcome> outcome;  // set for a test message only: one try, the outcome told
};

// One notifier: the queue, the sender's memory and the game watch. The program has one
// (notifier()); tests build their own.
struct Notifier {
  explicit Notifier(NotifyDeps d) : deps(std::move(d)) {}
  const NotifyDeps deps;

  std::mutex notifyMu;  // guards everything below; never held across a POST, a wait or a log line
  std::condition_variable queued;
  std::deque<PendingNote> queue;  // oldest first, at most notifyQueueLimit
  bool droppingReported = false;  // the drops since the last delivery were logged
  std::string lastProblem;        // the last failure logged since the last delivery (not repeated)
  std::chrono::steady_clock::time_point pausedUntil{};  // a 429's pause
  std::map<std::string, std::chrono::steady_clock::time_point> lastCall;  // folded player name: last chat call
  std::optional<bool> gameRan;  // the game watch's last look; nothing before the first
  uint64_t stopsSeen = 0;       // the program's stop marks at that look
};

// Queues text when an address is set and kind is among the chosen events; a full queue drops its
// oldest message, and the first drop since the last delivery logs "Notifications are not getting
// through: the oldest were dropped." Holds notifyMu only to queue.
void pushNotification(Notifier& n, NotifyKind kind, std::string text);

// A player's chat line: queued as chatCallText when it holds the trigger word (holdsTriggerWord)
// and that player (by folded name) made no call in the last notifyTriggerGap.
void notifyChatLine(Notifier& n, std::string_view name, std::string_view line);

// One look of the game watch: running is whether the game runs now, stopMarks the program's
// stop marks (joStopMarks in gameproc/). A run that ended while the marks stayed the same queues
// the game_ended message; a start (by the program or anyone) queues game_started. The first look
// only learns.
void notifyGameLook(Notifier& n, bool running, uint64_t stopMarks);
// Forgets the game watch's last look (while notifications are off).
void forgetGameLook(Notifier& n);

// The sender's step: waits up to wait for a message, then sends it: 2xx delivers it; 5xx, a time
// out or no answer try again after notifyFirstBackOff, doubled each time, up to notifyTries sends,
// then the message is given up with one log line; 429 pauses the whole queue for its Retry-After
// (or the back-off) and tries again; any other answer gives it up with one log line. A failure
// logged once is not logged again until a message is delivered. Log lines never hold the address.
// A test message is sent once and its outcome told. False when no message came within wait.
bool sendNextNotification(Notifier& n, std::chrono::milliseconds wait);

// Queues the test message ahead of the others and waits up to wait for its outcome: nothing when
// it was delivered, else a failed error such as "The service answered 404." or "No answer from
// the service." A badInput error when no address is set.
Err sendTestNotification(Notifier& n, std::chrono::milliseconds wait);

// The process-wide notifier on the real clocks, settings, client and activity log.
Notifier& notifier();
// Starts the sender's thread and the game watch (every 5 s) once; app/tasks.cpp calls it.
void startNotifications();

// The hooks where events happen, on the process-wide notifier.
void notifyEvent(NotifyKind kind, std::string text);
void notifyChatLine(std::string_view name, std::string_view line);

}  // namespace tvn
