#include "install/autostart.h"

#include "platform/platform.h"

#ifndef TVN_INSTALL_BINDIR
#define TVN_INSTALL_BINDIR ""
#endif

namespace tvn {

namespace fs = std::filesystem;

fs::path systemdUserDir() { return platform::autostartPlace(); }

fs::path autostartProgram(const fs::path& running, const fs::path& installBindir) {
  if (!installBindir.empty() && running.parent_path().lexically_normal() == installBindir.lexically_normal()) {
    return installBindir.lexically_normal() / running.filename();
  }
  return running;
}

Result<std::string> autostartUnit(const fs::path& program) { return platform::autostartEntry(program); }

Err setAutostartPath(const fs::path& program, bool on, const fs::path& unitDir, bool reload) {
  return platform::setAutostartIn(program, on, unitDir, reload);
}

Err setAutostart(bool on) {
  const fs::path program = autostartProgram(platform::runningProgram(), TVN_INSTALL_BINDIR);
  if (on && program.empty()) return error("could not find the path of the running program");
  return setAutostartPath(program, on, systemdUserDir(), true);
}

bool autostartEnabled() { return autostartEnabledIn(systemdUserDir()); }

bool autostartEnabledIn(const fs::path& unitDir) { return platform::autostartEnabledIn(unitDir); }

}  // namespace tvn
