/*
 * Turns server events into short messages and delivers them to a webhook from a queue. Events are
 * filtered against the settings when pushed, then sendNextNotification takes one message at a time
 * and tries it until it is delivered, refused or out of tries. The queue, the pause and the memory
 * of logged failures are shared under notifyMu, which is released before any log line, POST or
 * sleep. A test message travels the same queue but carries a NotifyOutcome, through which the
 * sending thread wakes the caller waiting in sendTestNotification.
 */
#include "notify/notify.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/json.h"
#include "core/text.h"

namespace tvn {

using namespace std::chrono_literals;

// The enum value is the index into notifyEventNames, so both must keep the same order.
std::string_view notifyEventName(NotifyKind kind) { return notifyEventNames[static_cast<size_t>(kind)]; }

bool isNotifyEventName(std::string_view name) {
  return std::find(notifyEventNames.begin(), notifyEventNames.end(), name) != notifyEventNames.end();
}

std::string adminKickedText(std::string_view name, bool banned) {
  return fmt::format("Admin {} {}", banned ? "banned" : "kicked", name);
}
std::string filterKickedText(std::string_view name) { return fmt::format("The word filter kicked {}", name); }
std::string chatCallText(std::string_view name, std::string_view line) { return fmt::format("{} in chat: {}", name, line); }
std::string skipVoteText() { return "Players voted to skip the map: the next map is loading."; }
std::string nextMapVoteText(std::string_view map) { return fmt::format("Players voted {} as the next map.", map); }

std::string webhookBody(std::string_view text) {
  // The cut comes first, so the zero-width spaces added after each "@" do not count towards
  // notifyTextLimit and the result can be longer than it.
  const std::string plain = replaceAll(validUTF8(cutCodePoints(text, notifyTextLimit)), "@", "@\u200b");
  return dumpJson(Json{{"text", plain}, {"content", plain}});
}

std::string maskWebhookAddress(std::string_view url) {
  if (url.empty()) return {};
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return "…";
  std::string_view rest = url.substr(schemeEnd + 3);
  const size_t hostEnd = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, hostEnd);
  // The last "@" ends the user part, so a user name or password that itself holds an "@" is
  // removed whole.
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  const std::string_view tail = hostEnd == std::string_view::npos ? std::string_view() : rest.substr(hostEnd);
  std::string out = toLower(url.substr(0, schemeEnd)) + "://" + std::string(host) + "/…";
  // The tail includes its leading "/": "/hook/x/a1b2" has 12 characters and shows "a1b2", while
  // "/hook/a1b2" has 10 and shows nothing.
  if (codePointCount(tail) >= 12) {
    // The last 4 characters, cut at the start of a character.
    size_t from = tail.size();
    for (int left = 4; left > 0 && from > 0;) {
      --from;
      // UTF-8 continuation bytes (10xxxxxx) are stepped over without counting, so the cut never
      // lands inside a character.
      if ((static_cast<unsigned char>(tail[from]) & 0xC0) != 0x80) --left;
    }
    out += validUTF8(tail.substr(from));
  }
  return out;
}

namespace {

bool wordByte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_'; }

}  // namespace

bool holdsTriggerWord(std::string_view line, std::string_view trigger) {
  const std::string word = toLower(trimSpace(trigger));
  if (word.empty()) return false;
  const std::string text = toLower(line);
  // The search goes on after a hit inside a longer word: for "admin" in "admins? admin!" the first
  // hit fails on the "s" and the second one counts.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool leftFree = at == 0 || !wordByte(static_cast<unsigned char>(text[at - 1]));
    const size_t end = at + word.size();
    const bool rightFree = end == text.size() || !wordByte(static_cast<unsigned char>(text[end]));
    if (leftFree && rightFree) return true;
  }
  return false;
}

namespace {

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), as a point in time; nothing when unreadable.
std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  // The weekday is dropped unchecked, leaving day, month, year and clock as fields 0 to 3. A zone
  // after them is not read; the time is taken as UTC.
  const size_t comma = text.find(',');
  if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  const std::vector<std::string_view> parts = splitFields(text);
  if (parts.size() < 4) return std::nullopt;
  auto number = [](std::string_view s, int& out) {
    // At most four digits, so out cannot overflow.
    if (s.empty() || s.size() > 4) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  const std::string mon = toLower(parts[1]);
  const auto m = std::find(months.begin(), months.end(), mon);
  const std::vector<std::string_view> clock = splitOn(parts[3], ":");
  if (m == months.end() || !number(parts[0], day) || !number(parts[2], year) || clock.size() != 3 ||
      !number(clock[0], hh) || !number(clock[1], mm) || !number(clock[2], ss) || hh > 23 || mm > 59 || ss > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(m - months.begin() + 1)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the month does not have, such as 31 Feb, which the number checks let through.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hh) + std::chrono::minutes(mm) + std::chrono::seconds(ss);
}

}  // namespace

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view header, std::chrono::system_clock::time_point now) {
  header = trimSpace(header);
  if (header.empty()) return std::nullopt;
  std::chrono::seconds wait{0};
  if (header.find_first_not_of("0123456789") == std::string_view::npos) {
    // More than 9 digits goes straight to the longest pause, because std::stoll throws on a number
    // too large for it.
    if (header.size() > 9) return notifyLongestPause;
    wait = std::chrono::seconds(std::stoll(std::string(header)));
  } else {
    const auto when = httpDate(header);
    if (!when) return std::nullopt;
    // Rounded up so the wait does not end before the date: 2.3 s becomes 3 s. A date already past
    // gives a negative wait, which the clamp turns into 0.
    wait = std::chrono::ceil<std::chrono::seconds>(*when - now);
  }
  return std::clamp<std::chrono::seconds>(wait, 0s, notifyLongestPause);
}

namespace {

// A message the service did not take: answered as a failure of the service behind us (502).
Err notSent(std::string text) { return errOf(ErrKind::unreachable, std::move(text)); }

// Whether notifications are on and kind is chosen in these settings.
bool chosen(const Config& c, NotifyKind kind) {
  if (c.NotifyURL.empty() || !c.NotifyEvents) return false;
  const std::string_view name = notifyEventName(kind);
  return std::find(c.NotifyEvents->begin(), c.NotifyEvents->end(), name) != c.NotifyEvents->end();
}

// Queues one message under notifyMu; true when the oldest was dropped and that is to be logged.
bool queueNote(Notifier& n, PendingNote note, bool first) {
  bool report = false;
  {
    std::lock_guard lock(n.notifyMu);
    // Making room before adding keeps the queue at notifyQueueLimit. Only the first drop since a
    // delivery returns true, so a long outage gives one log line.
    if (n.queue.size() >= notifyQueueLimit) {
      n.queue.pop_front();
      report = !n.droppingReported;
      n.droppingReported = true;
    }
    if (first) {
      n.queue.push_front(std::move(note));
    } else {
      n.queue.push_back(std::move(note));
    }
  }
  n.queued.notify_one();
  return report;
}

void queueAndReport(Notifier& n, PendingNote note, bool first) {
  if (queueNote(n, std::move(note), first)) n.deps.log("err", "Notifications are not getting through: the oldest were dropped.");
}

}  // namespace

void pushNotification(Notifier& n, NotifyKind kind, std::string text) {
  const std::shared_ptr<const Config> conf = n.deps.conf();
  // The choice of events is tested only here; a message already queued is still sent if its event
  // is unchosen later.
  if (!conf || !chosen(*conf, kind)) return;
  queueAndReport(n, PendingNote{std::move(text), nullptr}, false);
}

void notifyChatLine(Notifier& n, std::string_view name, std::string_view line) {
  const std::shared_ptr<const Config> conf = n.deps.conf();
  if (!conf || !chosen(*conf, NotifyKind::chatTrigger) || !holdsTriggerWord(line, conf->NotifyTrigger)) return;
  const auto now = n.deps.now();
  const std::string key = toLower(name);
  {
    std::lock_guard lock(n.notifyMu);
    // Removing expired calls first means that an entry still found is within the gap, and names do
    // not pile up in the map. After a call at 0 s, one at 59 s is ignored without extending the
    // gap, and one at 60 s passes.
    std::erase_if(n.lastCall, [&](const auto& entry) { return now - entry.second >= notifyTriggerGap; });
    if (n.lastCall.count(key)) return;
    n.lastCall[key] = now;
  }
  queueAndReport(n, PendingNote{chatCallText(name, line), nullptr}, false);
}

void notifyGameLook(Notifier& n, bool running, uint64_t stopMarks) {
  std::optional<NotifyKind> event;
  {
    std::lock_guard lock(n.notifyMu);
    if (n.gameRan && *n.gameRan != running) {
      if (running) {
        event = NotifyKind::gameStarted;
      } else if (stopMarks == n.stopsSeen) {
        event = NotifyKind::gameEnded;
      }
    }
    n.gameRan = running;
    n.stopsSeen = stopMarks;
  }
  // Pushed after the lock is released: pushNotification takes notifyMu itself, and locking it
  // twice on one thread would deadlock.
  if (event == NotifyKind::gameStarted) pushNotification(n, *event, notifyGameStartedText);
  if (event == NotifyKind::gameEnded) pushNotification(n, *event, notifyGameEndedText);
}

void forgetGameLook(Notifier& n) {
  std::lock_guard lock(n.notifyMu);
  // stopsSeen may stay, as it is compared only when gameRan is set, and the next look sets both.
  n.gameRan.reset();
}

namespace {

// How one send went.
struct Sent {
  enum { delivered, retry, pause, giveUp } what;
  std::string problem;  // for the log and the test's answer
  std::chrono::seconds pauseFor{0};
};

Sent sendOnce(Notifier& n, const std::string& address, const std::string& text) {
  platform::HttpsPost post;
  post.url = address;
  post.headers = {{"Content-Type", "application/json"}};
  post.body = webhookBody(text);
  post.timeLimit = notifyTimeLimit;
  post.bodyLimit = 64 * 1024;
  const platform::HttpsAnswer a = n.deps.post(post);
  if (a.fail != platform::HttpsFail::none) {
    if (a.fail == platform::HttpsFail::tooLarge) return {Sent::delivered, {}};  // an answer came, only a long one
    return {Sent::retry, "No answer from the service."};
  }
  const std::string answered = fmt::format("The service answered {}.", a.status);
  if (a.status >= 200 && a.status < 300) return {Sent::delivered, {}};
  if (a.status == 429) {
    const auto wait = retryAfterDelay(a.retryAfter, n.deps.wallNow());
    // -1 stands for a missing or unreadable Retry-After and makes the sender use its own back-off;
    // 0 is a real answer meaning no wait.
    return {Sent::pause, answered, wait.value_or(std::chrono::seconds(-1))};
  }
  // Server errors and 408 may pass, so they are tried again. Other statuses that reach the end
  // would likely repeat, so the message is given up.
  if (a.status >= 500 || a.status == 408) return {Sent::retry, answered};
  return {Sent::giveUp, answered};
}

void tell(const std::shared_ptr<NotifyOutcome>& outcome, Err err) {
  if (!outcome) return;
  {
    std::lock_guard lock(outcome->outcomeMu);
    // Set under the lock the waiter uses for its check, so the wake-up cannot fall between that
    // check and its sleep.
    outcome->done = true;
    outcome->err = std::move(err);
  }
  outcome->settled.notify_all();
}

// Logs problem unless it was the last one logged since a delivery.
void logProblem(Notifier& n, const std::string& line) {
  {
    std::lock_guard lock(n.notifyMu);
    if (n.lastProblem == line) return;
    n.lastProblem = line;
  }
  n.deps.log("err", line);
}

}  // namespace

bool sendNextNotification(Notifier& n, std::chrono::milliseconds wait) {
  PendingNote note;
  {
    std::unique_lock lock(n.notifyMu);
    if (!n.queued.wait_for(lock, wait, [&] { return !n.queue.empty(); })) return false;
    note = std::move(n.queue.front());
    n.queue.pop_front();
  }
  const bool test = note.outcome != nullptr;
  std::chrono::seconds backOff = notifyFirstBackOff;
  std::string problem;
  for (int tries = 1;; ++tries) {
    // Read anew for each try, so a changed address applies to the next one and a cleared address
    // ends the message.
    const std::shared_ptr<const Config> conf = n.deps.conf();
    const std::string address = conf ? conf->NotifyURL : std::string();
    if (address.empty()) {  // turned off meanwhile: nothing to send to
      tell(note.outcome, badInput("Set a webhook address first."));
      return true;
    }
    const Sent sent = sendOnce(n, address, note.text);
    if (sent.what == Sent::delivered) {
      {
        std::lock_guard lock(n.notifyMu);
        // A delivery ends the outage: the next drop or failure is logged again, even with the same
        // text.
        n.droppingReported = false;
        n.lastProblem.clear();
      }
      tell(note.outcome, {});
      return true;
    }
    problem = sent.problem;
    if (test) {
      tell(note.outcome, notSent(problem));
      // After a 429 the test goes on to the pause below, though its caller already has the answer,
      // because this thread must hold back the whole queue.
      if (sent.what != Sent::pause) return true;
    }
    if (sent.what == Sent::giveUp) {
      logProblem(n, fmt::format("A notification was refused and dropped: {}", problem));
      return true;
    }
    // With back-off alone the waits are 2, 4, 8 and 16 s, 30 s in all, and the fifth failure drops
    // the message without another wait. A 429 counts as a try too.
    if (tries >= notifyTries && !test) {
      logProblem(n, fmt::format("A notification was dropped after {} tries: {}", notifyTries, problem));
      return true;
    }
    std::chrono::seconds pauseFor = backOff;
    if (sent.what == Sent::pause && sent.pauseFor >= std::chrono::seconds(0)) pauseFor = sent.pauseFor;
    if (sent.what == Sent::pause) {
      // The whole queue waits: the test message learns of the pause instead of its end.
      std::lock_guard lock(n.notifyMu);
      // Read by sendTestNotification, which refuses new tests until then.
      n.pausedUntil = n.deps.now() + pauseFor;
    }
    backOff *= 2;
    n.deps.sleep(pauseFor);
    if (test) return true;
  }
}

Err sendTestNotification(Notifier& n, std::chrono::milliseconds wait) {
  const std::shared_ptr<const Config> conf = n.deps.conf();
  if (!conf || conf->NotifyURL.empty()) return badInput("Set a webhook address first.");
  {
    std::lock_guard lock(n.notifyMu);
    const auto now = n.deps.now();
    // Refused at once, since a test queued now would sit behind the sleeping sender. The time left
    // is rounded up: 2.1 s reads as 3 s.
    if (now < n.pausedUntil) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(n.pausedUntil - now);
      return notSent(fmt::format("The service asked to wait: try again in {} s.", left.count()));
    }
  }
  // Shared with the queued note, because this caller may stop waiting while the sender still has
  // the outcome to write.
  auto outcome = std::make_shared<NotifyOutcome>();
  queueAndReport(n, PendingNote{notifyTestText, outcome}, true);
  std::unique_lock lock(outcome->outcomeMu);
  // Testing done also covers an outcome told before this wait began.
  if (!outcome->settled.wait_for(lock, wait, [&] { return outcome->done; })) return notSent("No answer from the service.");
  return outcome->err;
}

}  // namespace tvn
