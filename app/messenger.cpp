/*
 * Connects the messenger loop to the running program through a set of callables, and runs that
 * loop on one detached thread. Each callable looks up its value when called, so the loop gets
 * current settings and game state; minute alone is fixed when the set is built.
 */
#include "app/messenger.h"

#include <mutex>
#include <thread>

#include "chat/messages.h"
#include "gamefiles/admin.h"
#include "jobs/queue.h"
#include "live/state.h"
#include "platform/platform.h"

namespace tvn {

messengerDeps liveMessengerDeps() {
  messengerDeps d;
  d.now = [] { return ChatClock::now(); };
  d.sleep = [](std::chrono::nanoseconds t) { std::this_thread::sleep_for(t); };
  d.conf = [] { return getConf(); };
  d.gameRunning = [] { return platform::gameRunning(platform::pathFromText(confView()->JODir)); };  // the game of our folder
  d.hostState = [] { return hostStateCopy(); };
  d.password = [] { return adminPassword(); };
  d.enqueueRound = [](Json args) { enqueue("chatround", std::move(args), "messages"); };  // recorded as "messages"
  d.minute = msgMinute();
  return d;
}

void startMessenger() {
  static std::once_flag started;
  // The dependencies are built on the new thread, so startMessenger returns without waiting for
  // them.
  std::call_once(started, [] { std::thread([] { messenger(liveMessengerDeps()); }).detach(); });
}

}  // namespace tvn
