#include "gameproc/process.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "activity/log.h"
#include "config/config.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

constexpr char gameFile[] = "JointOps.exe";

std::atomic<uint64_t> stopMarks{0};  // for joStopMarks: grows when a stop begins and when it ends

// The last answer to "does the game run", for joRunningKnown.
struct RunningFact {
  std::mutex runningFactMu;  // guards everything below
  bool known = false;
  bool running = false;
  std::string dir;     // the game folder the answer is about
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

namespace {

// The configured game folder (empty before the setup).
std::string gameFolder() { return confView()->JODir; }

}  // namespace

bool joRunning() {
  RunningFact& f = runningFact();
  uint64_t epoch = 0;
  {
    std::lock_guard lock(f.runningFactMu);
    epoch = f.epoch;
  }
  const std::string dir = gameFolder();
  const bool running = platform::gameRunning(platform::pathFromText(dir));  // no lock held over the process table
  std::lock_guard lock(f.runningFactMu);
  if (f.epoch == epoch) {
    f.known = true;
    f.running = running;
    f.dir = dir;
    f.at = std::chrono::steady_clock::now();
  }
  return running;
}

bool joRunningKnown() {
  RunningFact& f = runningFact();
  const std::string dir = gameFolder();
  {
    std::lock_guard lock(f.runningFactMu);
    if (f.known && f.dir == dir && std::chrono::steady_clock::now() - f.at < f.age) return f.running;
  }
  return joRunning();
}

std::chrono::milliseconds setRunningFactAge(std::chrono::milliseconds age) {
  RunningFact& f = runningFact();
  std::lock_guard lock(f.runningFactMu);
  return std::exchange(f.age, age);
}

namespace {

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Whether a WINEDLLOVERRIDES value ("name,name=mode;name=mode") names dinput8.
bool namesDinput8(std::string_view overrides) {
  for (std::string_view entry : splitOn(overrides, ";")) {
    for (std::string_view name : splitOn(entry.substr(0, entry.find('=')), ",")) {
      name = trimSpace(name);
      if (equalFold(name, "dinput8") || equalFold(name, "dinput8.dll")) return true;
    }
  }
  return false;
}

// What a game in dir started under Wine gets in its environment besides ours, or why it cannot be
// started there.
Result<std::vector<std::pair<std::string, std::string>>> wineEnvironment(const std::string& dir) {
  if (envText("DISPLAY").empty() && envText("WAYLAND_DISPLAY").empty()) {
    return error("There is no screen for the game window. Start Tolvane from your desktop session.");
  }
  std::vector<std::pair<std::string, std::string>> env;
  const fs::path prefix = platform::winePrefixOf(platform::pathFromText(dir));
  if (envText("WINEPREFIX").empty() && !prefix.empty()) env.emplace_back("WINEPREFIX", platform::pathText(prefix));
  const std::string overrides = envText("WINEDLLOVERRIDES");
  if (!namesDinput8(overrides)) {
    env.emplace_back("WINEDLLOVERRIDES", overrides.empty() ? "dinput8=n,b" : overrides + ";dinput8=n,b");
  }
  return env;
}

// The game's last line of output as the activity log shows it: valid UTF-8, control characters
// as spaces, trimmed, at most 200 characters.
std::string outputLine(std::string_view raw) {
  std::string text = validUTF8(raw);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  std::string_view shown = trimSpace(text);
  if (shown.empty()) return "(no output)";
  constexpr size_t cap = 200;
  if (codePointCount(shown) <= cap) return std::string(shown);
  return std::string(cutCodePoints(shown, cap - 1)) + "\xE2\x80\xA6";
}

// The line that opens a start's part of the output file.
std::string startLine(const std::vector<std::string>& argv) {
  const std::tm t = platform::localTimeNow();
  std::string line = fmt::format("---- {:04}-{:02}-{:02} {:02}:{:02}:{:02} started:", t.tm_year + 1900, t.tm_mon + 1,
                                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  for (const std::string& a : argv) line += " " + a;
  return line + " ----\n";
}

}  // namespace

Err startJO(const std::string& dir) { return startJO(dir, StartOptions{}); }

Err startJO(const std::string& dir, const StartOptions& opt) {
  if (dir.empty()) return error("the JO folder is not set up yet");
  const fs::path exe = platform::gameProgram(platform::pathFromText(dir));  // any letter case
  const std::string exeText = platform::pathText(exe);
  const platform::FileProbe probe = platform::probeFile(exe, 4);
  if (!probe.exists || probe.isDir) return error(exeText + " was not found");
  std::vector<std::string> argv;
  platform::SpawnOptions spawn;
  if (probe.executable && platform::runsNatively(probe.head)) {
    argv = {exeText};
  } else if (std::string_view(platform::osName()) == "windows") {
    return error(exeText + " is not a Windows program");
  } else {
    std::string wine = platform::findProgram("wine");
    if (wine.empty()) return error("wine is not installed");
    auto env = wineEnvironment(dir);
    if (env.err) return env.err;
    spawn.env = std::move(env.value);
    argv = {wine, exeText};
  }
  argv.push_back("/w");
  argv.push_back("/serveonly");

  const fs::path settings = appDataDir();
  (void)platform::makeDirs(settings, 0700);
  spawn.outputFile = settings / gameOutputName;
  spawn.outputLimit = gameOutputLimit;
  spawn.outputFirst = startLine(argv);
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now = opt.now;
  if (!now) now = [] { return Clock::now(); };
  const Clock::time_point startedAt = now();
  spawn.onEnd = [now, startedAt, early = opt.earlyEnd, ended = opt.ended](std::string last) {
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(now() - startedAt);
    if (ran < early) logf("err", "JO ended {} s after it started: {}", ran.count(), outputLine(last));
    if (ended) ended();
  };
  Err err = platform::spawnDetached(argv, platform::pathFromText(dir), spawn);
  forgetRunning();
  return err;
}

namespace {

// Signals every game process; the first refusal, naming the process and the system's reason.
// A process that ended meanwhile is no refusal.
Err signalAll(const StopOptions& opt, bool force) {
  for (int pid : platform::gameProcessesIn(opt.procRoot, opt.owner, opt.dir)) {
    Err why;
    if (platform::signalGame(opt.procRoot, opt.owner, pid, force, &why, opt.dir) || !why) continue;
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
    if (!platform::gameRunningIn(opt.procRoot, opt.owner, opt.dir)) return {};
  }
  if (Err e = signalAll(opt, true)) return e;
  // SIGKILL cannot be caught, but the end takes a moment to show: look a few more times.
  const std::chrono::milliseconds step = std::max(opt.interval / 5, std::chrono::milliseconds(1));
  for (int i = 0; i < 10; ++i) {
    if (!platform::gameRunningIn(opt.procRoot, opt.owner, opt.dir)) return {};
    pause(opt, step);
  }
  if (!platform::gameRunningIn(opt.procRoot, opt.owner, opt.dir)) return {};
  return error("JointOps.exe is still running after it was force-stopped");
}

}  // namespace

uint64_t joStopMarks() { return stopMarks.load(); }

Err stopJO() {
  StopOptions opt;
  opt.dir = platform::pathFromText(gameFolder());
  return stopJO(opt);
}

Err stopJO(const StopOptions& opt) {
  stopMarks.fetch_add(1);  // before the game goes: a watcher that sees it gone knows it was stopped
  forgetRunning();
  Err err = stopGame(opt);
  forgetRunning();
  stopMarks.fetch_add(1);
  return err;
}

}  // namespace tvn
