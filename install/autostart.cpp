#include "install/autostart.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/platform.h"

#ifndef TVN_INSTALL_BINDIR
#define TVN_INSTALL_BINDIR ""
#endif

namespace tvn {

namespace fs = std::filesystem;

namespace {

// The last answer of autostartEnabled, for autostartKnown.
struct AutostartFact {
  std::mutex autostartFactMu;  // guards everything below
  bool known = false;
  bool enabled = false;
  fs::path dir;        // the systemdUserDir it was asked for
  uint64_t epoch = 0;  // moves at every write; a check begun before one is not kept
  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds age{5000};
};

AutostartFact& autostartFact() {
  static AutostartFact f;
  return f;
}

void forgetAutostart() {
  AutostartFact& f = autostartFact();
  std::lock_guard lock(f.autostartFactMu);
  ++f.epoch;
  f.known = false;
}

}  // namespace

fs::path systemdUserDir() { return platform::autostartPlace(); }

fs::path autostartProgram(const fs::path& running, const fs::path& installBindir) {
  if (!installBindir.empty() && running.parent_path().lexically_normal() == installBindir.lexically_normal()) {
    return installBindir.lexically_normal() / running.filename();
  }
  return running;
}

Result<std::string> autostartUnit(const fs::path& program) { return platform::autostartEntry(program); }

Err setAutostartPath(const fs::path& program, bool on, const fs::path& unitDir, bool reload) {
  // One change at a time: two at once would share the unit's temporary file and race for the
  // link. It guards no record (nobody reads under it), so holding it over the files and the
  // reload delays only a second change.
  static std::mutex autostartChangeMu;
  std::lock_guard change(autostartChangeMu);
  forgetAutostart();
  Err err = platform::setAutostartIn(program, on, unitDir, reload);
  forgetAutostart();
  return err;
}

// The program the unit names for this program.
fs::path unitProgram() { return autostartProgram(platform::runningProgram(), TVN_INSTALL_BINDIR); }

Err setAutostart(bool on) {
  const fs::path program = unitProgram();
  if (on && program.empty()) return error("could not find the path of the running program");
  return setAutostartPath(program, on, systemdUserDir(), true);
}

bool autostartEnabled() {
  AutostartFact& f = autostartFact();
  uint64_t epoch = 0;
  {
    std::lock_guard lock(f.autostartFactMu);
    epoch = f.epoch;
  }
  const fs::path dir = systemdUserDir();
  const bool enabled = autostartEnabledIn(dir);  // no lock held over the file system
  std::lock_guard lock(f.autostartFactMu);
  if (f.epoch == epoch) {
    f.known = true;
    f.enabled = enabled;
    f.dir = dir;
    f.at = std::chrono::steady_clock::now();
  }
  return enabled;
}

bool autostartKnown() {
  AutostartFact& f = autostartFact();
  const fs::path dir = systemdUserDir();
  {
    std::lock_guard lock(f.autostartFactMu);
    if (f.known && f.dir == dir && std::chrono::steady_clock::now() - f.at < f.age) return f.enabled;
  }
  return autostartEnabled();
}

std::chrono::milliseconds setAutostartFactAge(std::chrono::milliseconds age) {
  AutostartFact& f = autostartFact();
  std::lock_guard lock(f.autostartFactMu);
  return std::exchange(f.age, age);
}

bool autostartEnabledIn(const fs::path& unitDir) { return platform::autostartEnabledIn(unitDir); }

bool autostartCurrent() {
  const fs::path program = unitProgram();
  return !program.empty() && platform::autostartCurrentIn(program, systemdUserDir());
}

}  // namespace tvn
