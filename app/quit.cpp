#include "app/quit.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "activity/log.h"
#include "bot/loop.h"
#include "core/writes.h"
#include "history/seen.h"

namespace tvn {

void endProgram(const std::function<void()>& end, std::chrono::milliseconds saveLimit,
                std::chrono::milliseconds writeLimit) {
  // The save runs on a thread of its own, left behind when it takes longer (the process ends).
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done] {
    if (Err e = flushStats()) logf("err", "Could not save the player stats: {}", e.text);
    (void)flushSeen();  // a failure is logged by the save
    done->set_value();
  }).detach();
  (void)finished.wait_for(saveLimit);
  // From here no write begins (one that tries waits for the end), and the end waits for the
  // writes under way, so none is cut in half (admin.cfg is rewritten in place).
  (void)closeWrites(writeLimit);
  if (end) {
    end();
    openWrites();  // only a stand-in end returns
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tvn
