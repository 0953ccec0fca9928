#include "gameproc/process.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

constexpr char gameFile[] = "JointOps.exe";

// The last answer to "does the game run", for joRunningKnown.
struct RunningFact {
  std::mutex runningFactMu;  // guards everything below
  bool known = false;
  bool running = false;
  uint64_t epoch = 0;  // moves at every start and stop; a check begun before one is not kept
  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds age{3000};
};

RunningFact& runningFact() {
  static RunningFact f;
  return f;
}

void forgetRunning() {
  RunningFact& f = runningFact();
  std::lock_guard lock(f.runningFactMu);
  ++f.epoch;
  f.known = false;
}

void pause(const StopOptions& opt, std::chrono::milliseconds d) {
  if (opt.sleep) opt.sleep(d);
  else std::this_thread::sleep_for(d);
}

}  // namespace

bool joRunning() {
  RunningFact& f = runningFact();
  uint64_t epoch = 0;
  {
    std::lock_guard lock(f.runningFactMu);
    epoch = f.epoch;
  }
  const bool running = platform::gameRunning();  // no lock held over the process table
  std::lock_guard lock(f.runningFactMu);
  if (f.epoch == epoch) {
    f.known = true;
    f.running = running;
    f.at = std::chrono::steady_clock::now();
  }
  return running;
}

bool joRunningKnown() {
  RunningFact& f = runningFact();
  {
    std::lock_guard lock(f.runningFactMu);
    if (f.known && std::chrono::steady_clock::now() - f.at < f.age) return f.running;
  }
  return joRunning();
}

std::chrono::milliseconds setRunningFactAge(std::chrono::milliseconds age) {
  RunningFact& f = runningFact();
  std::lock_guard lock(f.runningFactMu);
  return std::exchange(f.age, age);
}

Err startJO(const std::string& dir) {
  if (dir.empty()) return error("the JO folder is not set up yet");
  const fs::path exe = platform::gameProgram(platform::pathFromText(dir));  // any letter case
  const std::string exeText = platform::pathText(exe);
  const platform::FileProbe probe = platform::probeFile(exe, 4);
  if (!probe.exists || probe.isDir) return error(exeText + " was not found");
  std::vector<std::string> argv;
  if (probe.executable && platform::runsNatively(probe.head)) {
    argv = {exeText};
  } else if (std::string_view(platform::osName()) == "windows") {
    return error(exeText + " is not a Windows program");
  } else {
    std::string wine = platform::findProgram("wine");
    if (wine.empty()) return error("wine is not installed");
    argv = {wine, exeText};
  }
  argv.push_back("/w");
  argv.push_back("/serveonly");
  Err err = platform::spawnDetached(argv, platform::pathFromText(dir));
  forgetRunning();
  return err;
}

namespace {

// Signals every game process; the first refusal, naming the process and the system's reason.
// A process that ended meanwhile is no refusal.
Err signalAll(const StopOptions& opt, bool force) {
  for (int pid : platform::gameProcessesIn(opt.procRoot, opt.owner)) {
    Err why;
    if (platform::signalGame(opt.procRoot, opt.owner, pid, force, &why) || !why) continue;
    return Err{fmt::format("{} (process {}) could not be signalled: {}", gameFile, pid, why.text), why.code};
  }
  return {};
}

// The stop itself; stopJO forgets the running fact around it. A refused signal ends it at once:
// waiting could not change the answer.
Err stopGame(const StopOptions& opt) {
  if (Err e = signalAll(opt, false)) return e;
  for (int i = 0; i < opt.checks; ++i) {
    pause(opt, opt.interval);
    if (!platform::gameRunningIn(opt.procRoot, opt.owner)) return {};
  }
  if (Err e = signalAll(opt, true)) return e;
  // SIGKILL cannot be caught, but the end takes a moment to show: look a few more times.
  const std::chrono::milliseconds step = std::max(opt.interval / 5, std::chrono::milliseconds(1));
  for (int i = 0; i < 10; ++i) {
    if (!platform::gameRunningIn(opt.procRoot, opt.owner)) return {};
    pause(opt, step);
  }
  if (!platform::gameRunningIn(opt.procRoot, opt.owner)) return {};
  return error("JointOps.exe is still running after it was force-stopped");
}

}  // namespace

Err stopJO() { return stopJO(StopOptions{}); }

Err stopJO(const StopOptions& opt) {
  forgetRunning();
  Err err = stopGame(opt);
  forgetRunning();
  return err;
}

}  // namespace tvn
