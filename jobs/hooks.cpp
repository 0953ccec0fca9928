/*
 * Keeps one process-wide set of hooks through which jobs reach the Remote Admin client, the game
 * process and the clock. It starts as the real functions; setJobHooks completes a partial set
 * before swapping it in, and jobHooks hands out copies, so a hook can run without hooksMu held.
 */
#include "jobs/hooks.h"

#include <mutex>
#include <thread>

#include "gamefiles/admin.h"
#include "gameproc/process.h"

namespace tvn {

namespace {
std::mutex hooksMu;  // guards hooksInForce; held only to copy or replace it
JobHooks hooksInForce = defaultJobHooks();
}  // namespace

JobHooks defaultJobHooks() {
  JobHooks h;
  h.rat = [](const std::string& pw, const std::vector<std::string>& commands, const RatProgress& progress) {
    return rat(pw, commands, progress);
  };
  h.hold = [](const std::string& pw, const RatHoldBody& body) { return ratHold(pw, body); };
  h.password = [] { return adminPassword(); };
  h.running = [] { return joRunning(); };
  h.start = [](const std::string& dir) { return startJO(dir); };
  h.stop = [] { return stopJO(); };
  h.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  h.unixNow = [] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  h.weaponsChanged = [] {};
  return h;
}

JobHooks jobHooks() {
  std::lock_guard lock(hooksMu);
  return hooksInForce;
}

void setJobHooks(JobHooks hooks) {
  JobHooks d = defaultJobHooks();
  // Must run before rat gets its default: afterwards rat would never be empty, and a set with
  // neither would get a hold built from single rat calls instead of the real ratHold.
  if (!hooks.hold) {
    if (hooks.rat) {
      // rat is captured by copy because hooks is moved from at the end.
      hooks.hold = [rat = hooks.rat](const std::string& pw, const RatHoldBody& body) {
        return body([&](const std::vector<std::string>& commands, const RatProgress& progress) {
          return rat(pw, commands, progress);
        });
      };
    } else {
      hooks.hold = d.hold;
    }
  }
  if (!hooks.rat) hooks.rat = d.rat;
  if (!hooks.password) hooks.password = d.password;
  if (!hooks.running) hooks.running = d.running;
  if (!hooks.start) hooks.start = d.start;
  if (!hooks.stop) hooks.stop = d.stop;
  if (!hooks.pause) hooks.pause = d.pause;
  if (!hooks.unixNow) hooks.unixNow = d.unixNow;
  if (!hooks.weaponsChanged) hooks.weaponsChanged = d.weaponsChanged;
  std::lock_guard lock(hooksMu);
  hooksInForce = std::move(hooks);
}

}  // namespace tvn
