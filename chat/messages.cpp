/*
 * Sends chat messages through Remote Admin, both single ones typed by the administrator and timed
 * rounds of repeated ones, and handles the settings of those rounds. messengerStep decides when a
 * round is due and queues it; chatJob later carries it out. The two share roundPendingSince, which
 * is set before queueing and cleared when the round's job ends, so rounds do not pile up behind a
 * slow queue. The time of the last round lives in the chat record, where saving the settings can
 * restart it.
 */
#include "chat/messages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "activity/log.h"
#include "gamefiles/admin.h"
#include "rat/conn.h"
#include "rat/parse.h"

namespace tvn {

namespace {

constexpr int64_t intervalMin = 1, intervalMax = 120;
constexpr size_t messagesMax = 10;

// When the queued round was marked (nanoseconds of the messenger's clock); 0 when none waits.
std::atomic<int64_t> roundPendingSince{0};

int64_t stamp(ChatClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::chrono::nanoseconds parseMsgMinute(const char* value) {
  const std::chrono::nanoseconds fallback = std::chrono::seconds(60);
  if (!value || !*value) return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  // The whole text must be a number, so "60s" falls back to 60 seconds. The upper limit also
  // protects the conversion below: 1e9 seconds are 1e18 nanoseconds, which still fits in int64_t.
  if (end == value || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e9) return fallback;
  const auto ns = static_cast<int64_t>(seconds * 1e9);
  // A tiny positive value such as 1e-10 seconds truncates to 0 nanoseconds, which would make a
  // round due at every step, so it falls back too.
  return ns > 0 ? std::chrono::nanoseconds(ns) : fallback;
}

std::chrono::nanoseconds msgMinute() {
  // The environment is read on the first call and the result kept, so a later change of the
  // variable has no effect in a running process.
  static const std::chrono::nanoseconds minute = parseMsgMinute(std::getenv("TVN_MSG_MINUTE"));
  return minute;
}

void clearRoundPending() { roundPendingSince = 0; }

std::chrono::nanoseconds roundInterval(std::chrono::nanoseconds minute, int64_t interval) {
  int64_t ns = 0;
  // An interval of 0 or less counts as 1. With a minute of 60 seconds, 3 gives 180 seconds; a
  // product too large for int64_t becomes the largest duration instead of wrapping to a negative
  // one that is due at once.
  if (__builtin_mul_overflow(minute.count(), std::max<int64_t>(1, interval), &ns))
    ns = std::numeric_limits<int64_t>::max();
  return std::chrono::nanoseconds(ns);
}

Result<std::string> chatJob(std::string_view name, const std::string& password, const Json& args,
                            const ChatExchange& exchange) {
  Result<std::string> out;
  if (name == "chat") {
    std::string text;
    // Arguments that are not an object leave the text empty and end at the check below.
    if (args.is_object()) readText(args, "text", text);
    text = cleanChat(text);
    if (text.empty()) {
      out.err = error("type a message first");
      return out;
    }
    rememberSentChat(text, ChatClock::now());  // before the send: a poll may read it back at once
    auto answers = exchange(password, {"CHAT SEND " + text});
    if (answers.err) {
      out.err = answers.err;
      return out;
    }
    const std::string answer = answers.value.empty() ? std::string() : answers.value.front();
    // An exchange without an error shows that an answer came, not that the game took the message;
    // that is read from the answer's own text.
    if (!contains(answer, "Chat sent")) {
      out.err = error("message not sent (" + firstLine(answer) +
                      "). Does the Remote Admin user have FF rights in admin.cfg?");
      return out;
    }
    appendChatLine("[Admin] " + text);
    out.value = "Message sent: " + text;
    return out;
  }
  if (name != "chatround") {
    out.err = error("unknown action");
    return out;
  }
  // The destructor clears the pending mark on every way out of a round, including an empty list or
  // a failed connection; otherwise the next rounds would be held back until roundPendingLimit has
  // passed. It stands below the "chat" branch so that a single message leaves a waiting round's
  // mark alone.
  struct clearMark {
    ~clearMark() { clearRoundPending(); }
  } clearWhenDone;
  std::vector<std::string> commands;
  for (const std::string& m : confView()->Messages.value_or(std::vector<std::string>{})) {
    std::string text = cleanChat(m);
    if (!text.empty()) commands.push_back("CHAT SEND " + text);
  }
  // With nothing to send the job ends without an error and with an empty text.
  if (commands.empty()) return out;
  const ChatClock::time_point sentAt = ChatClock::now();
  // substr(10) takes off "CHAT SEND ", ten characters with its space. All texts are remembered
  // before the exchange, since a poll may read the first back while the job is still at work.
  for (const std::string& command : commands) rememberSentChat(std::string_view(command).substr(10), sentAt);
  auto answers = exchange(password, commands);
  if (answers.err) {
    out.err = answers.err;
    return out;
  }
  const auto sent = std::count_if(answers.value.begin(), answers.value.end(),
                                  [](const std::string& a) { return contains(a, "Chat sent"); });
  // One accepted message is enough for success: if two of three are taken, the result says 2. An
  // error is given when none was.
  if (sent == 0) {
    const std::string first = answers.value.empty() ? std::string() : answers.value.front();
    out.err = error("nothing sent (" + firstLine(first) + "). Does the Remote Admin user have FF rights?");
    return out;
  }
  out.value = "Repeated messages sent (" + std::to_string(sent) + ")";
  return out;
}

Result<std::string> chatJob(std::string_view name, const std::string& password, const Json& args) {
  return chatJob(name, password, args,
                 [](const std::string& pw, const std::vector<std::string>& commands) { return rat(pw, commands); });
}

// Runs one wake-up of the messenger and returns true when it queued a round. The steps are ordered
// so that the time of the last round moves on even if the round cannot be sent.
bool messengerStep(const messengerDeps& d) {
  const Config conf = d.conf();
  if (!conf.SetupDone || !conf.MsgEnabled || !conf.Messages || conf.Messages->empty() || !d.gameRunning())
    return false;
  const ChatClock::time_point now = d.now();
  ChatClock::time_point last = lastRoundCopy();
  // The epoch means that no round has been timed yet, as after clearChat. The interval starts now,
  // so with 5 minutes set the first round comes 5 minutes later, not at once.
  if (last == ChatClock::time_point{}) {
    last = now;
    setLastRound(now);
  }
  const bool due = now - last >= roundInterval(d.minute, conf.MsgInterval);
  // The time is set before the host state, password and pending mark are checked. A round that
  // cannot go out is therefore skipped, and the next is due a full interval later.
  if (due) setLastRound(now);
  const HostState host = d.hostState();
  const std::string password = d.password();
  if (!due || host == HostState::notHosted || password.empty()) return false;
  // A round still waiting or running: a slow queue must not release a burst of rounds later.
  const int64_t pending = roundPendingSince.load();
  // A mark older than roundPendingLimit is ignored, so a queued round whose job never ran cannot
  // stop the messenger for good.
  if (pending != 0 && stamp(now) - pending < std::chrono::nanoseconds(roundPendingLimit).count()) return false;
  // The mark is set before queueing, because a job that finished quickly would otherwise clear it
  // first and leave a stale one behind. It is at least 1, since 0 means that no round waits.
  roundPendingSince = std::max<int64_t>(1, stamp(now));
  d.enqueueRound(Json{{"auto", true}});
  return true;
}

void messenger(const messengerDeps& d) {
  for (;;) {
    d.sleep(messengerWake);
    messengerStep(d);
  }
}

Json msgInfo() {
  // The shared pointer must outlive conf, which refers into the snapshot it holds.
  const std::shared_ptr<const Config> confHeld = confView();
  const Config& conf = *confHeld;
  const int64_t interval = std::max<int64_t>(1, conf.MsgInterval);
  const ChatClock::time_point last = lastRoundCopy();
  int64_t next = 0;
  if (conf.MsgEnabled && last != ChatClock::time_point{}) {
    // The interval runs on the steady clock; the page gets the wall-clock second it ends at.
    using std::chrono::nanoseconds;
    // Zero or negative: the time since the last round with its sign turned. If that round was 2
    // minutes ago and the interval is 5, the sum below is -120 + 300 seconds, so next lies 180
    // seconds after the current wall-clock time.
    const int64_t left = std::chrono::duration_cast<nanoseconds>(last - ChatClock::now()).count();
    const int64_t wall =
        std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t due = 0;
    // roundInterval may already return the largest value, so either addition can overflow; the
    // time is then pinned to the maximum.
    if (__builtin_add_overflow(left, roundInterval(msgMinute(), interval).count(), &due) ||
        __builtin_add_overflow(due, wall, &due))
      due = std::numeric_limits<int64_t>::max();
    next = due / 1'000'000'000;
  }
  const std::string rights = adminRightsKnown(conf.RATUser);
  return Json{{"enabled", conf.MsgEnabled},
              {"interval", interval},
              {"messages", textListJson(conf.Messages && !conf.Messages->empty() ? conf.Messages : std::nullopt)},
              {"next", next},
              {"rights", rights},
              {"chat_ok", rightsAllowChat(rights)},
              {"user", conf.RATUser}};
}

Result<MessagesChange> decodeMessagesChange(const Json& body) {
  MessagesChange change;
  TextList messages;
  if (!body.is_object() || !readBool(body, "enabled", change.enabled) || !readInt(body, "interval", change.interval) ||
      !readTextList(body, "messages", messages))
    return badInput("Invalid request");
  // A missing list and an empty one both become an empty list here.
  change.messages = messages.value_or(std::vector<std::string>{});
  return change;
}

Result<std::string> saveMessages(MessagesChange change, ChatClock::time_point now) {
  const bool enabled = change.enabled;
  const int64_t interval = change.interval;
  if (interval < intervalMin || interval > intervalMax) return badInput("Choose an interval between 1 and 120 minutes");
  std::vector<std::string> kept;
  for (const std::string& m : change.messages) {
    std::string text = cleanChat(m);
    if (!text.empty()) kept.push_back(std::move(text));
  }
  // Checked after cleaning, so blank entries do not count towards the ten.
  if (kept.size() > messagesMax) return badInput("At most 10 messages");
  bool wasOn = false, isOn = false;
  // Taken now because the lambda below moves kept away, while the count is still needed for the
  // switch and the log line.
  const size_t count = kept.size();
  Err saved = updateConf([&](Config& c) {
    wasOn = c.MsgEnabled;
    // Switching on without a usable message is saved as off; isOn picks up this result, not the
    // request.
    c.MsgEnabled = enabled && count > 0;
    c.MsgInterval = interval;
    c.Messages = std::move(kept);
    isOn = c.MsgEnabled;
  });
  if (saved) return error("Could not save: " + saved.text);
  // The interval restarts on the change from off to on. Editing the messages while they are on
  // leaves the running interval alone, and a failed save has already returned above.
  if (isOn && !wasOn) setLastRound(now);
  std::string line = fmt::format("Repeated messages {}: {} message{}, every {} min", isOn ? "on" : "off", count,
                                 count == 1 ? "" : "s", interval);
  logf("ok", "{}", line);
  return line;
}

Result<std::string> grantChatRights(bool gameRuns) {
  const std::string user = confView()->RATUser;
  if (Err e = setChatRights(user)) return withKind(e, ErrKind::failed);
  std::string message = "Chat allowed: " + user + " now has FF rights in admin.cfg";
  if (gameRuns) message += ". Restart the server to use it";
  logf("ok", "{}", message);
  return message;
}

}  // namespace tvn
