// The start at log-in and quitting the program.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "bot/loop.h"
#include "core/writes.h"
#include "activity/log.h"
#include "install/autostart.h"
#include "server/api.h"
#include "server/api_live.h"

namespace tvn {

namespace {

std::mutex quitMu;  // guards quitSignal
QuitSignal quitSignal{[] {
  std::fflush(nullptr);
  std::_Exit(0);
}};

// Saves changed player statistics on a thread of its own and waits for it at most limit; a
// failure is logged. The thread is left behind when the save takes longer (the process ends).
void flushStatsWithin(std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done] {
    if (Err e = flushStats()) logf("err", "Could not save the player stats: {}", e.text);
    done->set_value();
  }).detach();
  (void)finished.wait_for(limit);
}

}  // namespace

void setQuitSignal(QuitSignal s) {
  std::lock_guard lock(quitMu);
  quitSignal = std::move(s);
}

Result<Json> postAutostart(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  bool on = false;
  if (body.err || !readBool(body.value, "on", on)) return badInput("Invalid request");
  if (Err e = setAutostart(on)) return withKind(e, ErrKind::failed);
  return Json{{"ok", true}};
}

Result<Json> postQuit(const ApiCall&) {
  QuitSignal s;
  {
    std::lock_guard lock(quitMu);
    s = quitSignal;
  }
  // The answer goes out first; a file write under way is let finish (admin.cfg is written in
  // place), at most 2 seconds, and changed player statistics are saved, at most 2 seconds more.
  std::thread([s] {
    std::this_thread::sleep_for(s.delay);
    flushStatsWithin(std::chrono::seconds(2));
    (void)waitForWrites(std::chrono::seconds(2));
    s.exit();
  }).detach();
  return Json{{"ok", true}};
}

}  // namespace tvn
