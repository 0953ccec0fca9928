// The process-wide notifier on the real clocks, settings, HTTPS client and activity log, and its
// two threads: the sender and the game watch.
#include <mutex>
#include <thread>

#include "activity/log.h"
#include "config/config.h"
#include "gameproc/process.h"
#include "notify/notify.h"

namespace tvn {

namespace {

using namespace std::chrono_literals;

constexpr auto gameLookEvery = 5s;

NotifyDeps liveNotifyDeps() {
  NotifyDeps d;
  d.now = [] { return std::chrono::steady_clock::now(); };
  d.wallNow = [] { return std::chrono::system_clock::now(); };
  d.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  d.conf = [] { return confView(); };
  d.post = [](const platform::HttpsPost& post) { return platform::httpsPost(post); };
  d.log = [](std::string_view kind, std::string text) { logLine(kind, std::move(text)); };
  return d;
}

// Looks at the game every few seconds while a game event is chosen; forgets it otherwise, so
// turning them on later tells of no change made while they were off.
void runGameWatch() {
  for (;;) {
    std::this_thread::sleep_for(gameLookEvery);
    const std::shared_ptr<const Config> conf = confView();
    bool wanted = false;
    if (!conf->NotifyURL.empty() && conf->NotifyEvents) {
      for (const std::string& name : *conf->NotifyEvents)
        wanted = wanted || name == notifyEventName(NotifyKind::gameEnded) || name == notifyEventName(NotifyKind::gameStarted);
    }
    if (!wanted) {
      forgetGameLook(notifier());
      continue;
    }
    const uint64_t stops = joStopMarks();  // before the look: a stop under way counts as made
    notifyGameLook(notifier(), joRunningKnown(), stops);
  }
}

}  // namespace

Notifier& notifier() {
  static Notifier& n = *new Notifier(liveNotifyDeps());
  return n;
}

void startNotifications() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      for (;;) sendNextNotification(notifier(), std::chrono::hours(1));
    }).detach();
    std::thread(runGameWatch).detach();
  });
}

void notifyEvent(NotifyKind kind, std::string text) { pushNotification(notifier(), kind, std::move(text)); }

void notifyChatLine(std::string_view name, std::string_view line) { notifyChatLine(notifier(), name, line); }

}  // namespace tvn
