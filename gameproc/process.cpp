#include "gameproc/process.h"

#include <thread>

#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

constexpr char gameFile[] = "JointOps.exe";

void pause(const StopOptions& opt, std::chrono::milliseconds d) {
  if (opt.sleep) opt.sleep(d);
  else std::this_thread::sleep_for(d);
}

}  // namespace

bool joRunning() { return platform::gameRunning(); }

Err startJO(const std::string& dir) {
  if (dir.empty()) return error("the JO folder is not set up yet");
  const fs::path exe = platform::pathFromText(dir) / gameFile;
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
  return platform::spawnDetached(argv, platform::pathFromText(dir));
}

Err stopJO() { return stopJO(StopOptions{}); }

Err stopJO(const StopOptions& opt) {
  for (int pid : platform::gameProcessesIn(opt.procRoot, opt.owner)) platform::signalGame(opt.procRoot, opt.owner, pid, false);
  for (int i = 0; i < opt.checks; ++i) {
    pause(opt, opt.interval);
    if (!platform::gameRunningIn(opt.procRoot, opt.owner)) return {};
  }
  for (int pid : platform::gameProcessesIn(opt.procRoot, opt.owner)) platform::signalGame(opt.procRoot, opt.owner, pid, true);
  // SIGKILL cannot be caught, but the end takes a moment to show: look a few more times.
  const std::chrono::milliseconds step = std::max(opt.interval / 5, std::chrono::milliseconds(1));
  for (int i = 0; i < 10; ++i) {
    if (!platform::gameRunningIn(opt.procRoot, opt.owner)) return {};
    pause(opt, step);
  }
  if (!platform::gameRunningIn(opt.procRoot, opt.owner)) return {};
  return error("JointOps.exe is still running after it was force-stopped");
}

}  // namespace tvn
