#include "install/autostart.h"

#include <cstdlib>
#include <system_error>

#include "platform/platform.h"

#ifndef TVN_INSTALL_BINDIR
#define TVN_INSTALL_BINDIR ""
#endif

namespace tvn {

namespace fs = std::filesystem;

namespace {

constexpr char unitName[] = "tolvane.service";

fs::path linkIn(const fs::path& unitDir) { return unitDir / "default.target.wants" / unitName; }

// Removes a file or link (a dangling link too); a missing one is fine.
Err removePresent(const fs::path& p) {
  std::error_code ec;
  if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return {};
  if (!fs::remove(p, ec) && ec) return systemError("could not remove " + p.string() + ": " + ec.message(), ec);
  return {};
}

}  // namespace

fs::path systemdUserDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return fs::path(xdg) / "systemd" / "user";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config" / "systemd" / "user";
  return {};
}

fs::path autostartProgram(const fs::path& running, const fs::path& installBindir) {
  if (!installBindir.empty() && running.parent_path().lexically_normal() == installBindir.lexically_normal()) {
    return installBindir.lexically_normal() / running.filename();
  }
  return running;
}

Result<std::string> autostartUnit(const fs::path& program) {
  Result<std::string> r;
  const std::string path = program.string();
  std::string quoted;
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') {
      r.err = error("the program's path cannot be written into the autostart unit: " + path);
      return r;
    }
    // systemd reads '\' and '"' as escapes inside quotes, '%' as a specifier and '$' as a variable.
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  // KillMode=process: when the program ends (a quit, a crash before its restart) systemd stops only
  // the program. The game it started lives in the same unit and must keep running.
  r.value = "[Unit]\nDescription=Tolvane\n\n[Service]\nExecStart=\"" + quoted +
            "\" --background\nRestart=on-failure\nKillMode=process\n\n[Install]\nWantedBy=default.target\n";
  return r;
}

Err setAutostartPath(const fs::path& program, bool on, const fs::path& unitDir, bool reload) {
  if (unitDir.empty()) return error("neither XDG_CONFIG_HOME nor HOME is set, so there is no place for the autostart unit");
  const fs::path unit = unitDir / unitName;
  const fs::path link = linkIn(unitDir);
  Err err;
  if (on) {
    Result<std::string> text = autostartUnit(program);
    if (text.err) return text.err;
    if ((err = platform::makeDirs(link.parent_path(), 0755))) return err;
    const fs::path tmp = unit.string() + ".tmp";
    if ((err = platform::writeFile(tmp, text.value, 0644))) return err;
    if ((err = platform::replaceFile(tmp, unit))) return err;
    // Only a link to this unit counts as ours: anything else in its place is replaced.
    if ((err = removePresent(link))) return err;
    std::error_code ec;
    fs::create_symlink(unit, link, ec);
    if (ec) return systemError("could not link " + link.string() + ": " + ec.message(), ec);
  } else {
    // The link first: without it the unit no longer starts at log-in.
    if ((err = removePresent(link))) return err;
    if ((err = removePresent(unit))) return err;
  }
  if (reload) (void)platform::runQuiet({"systemctl", "--user", "daemon-reload"}, std::chrono::seconds(5));
  return {};
}

Err setAutostart(bool on) {
  const fs::path program = autostartProgram(platform::runningProgram(), TVN_INSTALL_BINDIR);
  if (on && program.empty()) return error("could not find the path of the running program");
  return setAutostartPath(program, on, systemdUserDir(), true);
}

bool autostartEnabled() { return autostartEnabledIn(systemdUserDir()); }

bool autostartEnabledIn(const fs::path& unitDir) {
  if (unitDir.empty()) return false;
  std::error_code ec;
  return fs::symlink_status(linkIn(unitDir), ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace tvn
