/*
 * Starts the program's long-running work from one table, in table order, on the caller's thread.
 * An entry either launches a detached thread itself or calls another module's start function.
 * Threads launched here are never joined and get their clocks, sleeps and game checks passed in as
 * callables.
 */
#include "app/tasks.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "app/messenger.h"
#include "bot/loop.h"
#include "gameproc/process.h"
#include "heartbeat/heartbeat.h"
#include "history/seen.h"
#include "history/recorder.h"
#include "jobs/actions.h"
#include "jobs/hooks.h"
#include "jobs/queue.h"
#include "maps/weapons.h"
#include "notify/notify.h"
#include "server/session.h"

namespace tvn {

namespace {

// A signed-in page was seen lately: the refresher and the add-on check work only then.
bool someoneLooks() { return sessionSeenWithin(std::chrono::seconds(120)); }

struct BackgroundTask {
  const char* name;  // for a reader of this list
  // A plain function pointer, so a lambda used here cannot capture. It has to return, because the
  // next task starts only after it does.
  void (*start)();
};

const BackgroundTask tasks[] = {
    {"job worker",
     [] {
       // Set before the worker thread exists, so the hook is in place for its first job.
       setOnWeaponsChanged(resetWeaponCache);
       std::thread(worker).detach();
     }},
    {"automatic refresher",
     [] {
       // The values fill RefresherDeps by position, so their order must follow its members. The
       // steady clock is unaffected by changes to the system time; unixNow is looked up through
       // jobHooks() at each call.
       std::thread(autoRefresher, RefresherDeps{
                                      [] { return std::chrono::steady_clock::now(); },
                                      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                                      someoneLooks,
                                      [] { return joRunning(); },
                                      [] { return jobHooks().unixNow(); },
                                  })
           .detach();
     }},
    {"repeated messages", startMessenger},
    {"chat bot", startBot},
    {"players seen", startSeen},
    {"history recorder",
     [] {
       // std::thread copies its arguments, so std::ref is needed to hand over the shared store
       // itself. The folder and the minute are evaluated once, here.
       std::thread(runHistoryRecorder, std::ref(historyStore()),
                   RecorderDeps{
                       [] { return std::chrono::system_clock::now(); },
                       [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                       [] { return joRunning(); },
                       historyFolder(),
                       historyMinute(),
                   })
           .detach();
     }},
    {"add-on check schedule", [] { std::thread(runHeartbeatSchedule, someoneLooks).detach(); }},
    {"notifications: the webhook sender and the game watch", startNotifications},
};

}  // namespace

void startBackgroundTasks() {
  static std::once_flag started;
  std::call_once(started, [] {
    for (const BackgroundTask& task : tasks) task.start();
  });
}

}  // namespace tvn
