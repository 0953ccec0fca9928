#pragma once
// What the job engine reaches outside itself: the Remote Admin client, the game process, the
// pauses after a map change and the clock. The defaults are the real ones; tests put stand-ins
// in place before any job runs and restore the defaults afterwards.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/err.h"
#include "rat/conn.h"

namespace tvn {

struct JobHooks {
  // Sends a command list (rat of the Remote Admin client).
  std::function<Result<std::vector<std::string>>(const std::string& pw, const std::vector<std::string>& commands,
                                                 const RatProgress& progress)>
      rat;
  // Holds the connection for the whole of body (ratHold). Left empty, it is made from rat: each
  // exchange of body is one rat call.
  std::function<Err(const std::string& pw, const RatHoldBody& body)> hold;
  std::function<std::string()> password;                  // the configured user's password (adminPassword)
  std::function<bool()> running;                          // joRunning
  std::function<Err(const std::string& dir)> start;       // startJO
  std::function<Err()> stop;                              // stopJO
  std::function<void(std::chrono::milliseconds)> pause;  // the wait after a map change
  std::function<int64_t()> unixNow;                       // seconds since 1970 UTC
  std::function<void()> weaponsChanged;                   // the weapon list cache must be read anew
};

// The hooks in force (a copy; guarded by hooksMu).
JobHooks jobHooks();
// Replaces the hooks; an empty member falls back to the real function.
void setJobHooks(JobHooks hooks);
// The real functions.
JobHooks defaultJobHooks();

}  // namespace tvn
