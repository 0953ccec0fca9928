#include "install/installer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "install/autostart.h"
#include "install/selfinstall.h"
#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

// Removes one file or link (a dangling link too). False only when it exists and stays.
bool removeEntry(const fs::path& p, bool& removedAny) {
  std::error_code ec;
  if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return true;
  if (!fs::remove(p, ec) || ec) {
    std::fprintf(stderr, "Tolvane: could not remove %s: %s\n", platform::pathText(p).c_str(), ec ? ec.message().c_str() : "unknown error");
    return false;
  }
  std::printf("Removed %s\n", platform::pathText(p).c_str());
  removedAny = true;
  return true;
}

int uninstall() {
  fs::path dir = systemdUserDir();
  if (dir.empty()) {
    std::fprintf(stderr, "Tolvane: neither XDG_CONFIG_HOME nor HOME is set; nothing removed.\n");
    return 1;
  }
  bool removedAny = false;
  // The links first (that of the earlier form too): without them the unit no longer starts at log-in.
  bool ok = removeEntry(dir / "graphical-session.target.wants" / "tolvane.service", removedAny);
  ok = removeEntry(dir / "default.target.wants" / "tolvane.service", removedAny) && ok;
  ok = removeEntry(dir / "tolvane.service", removedAny) && ok;
  if (ok && !removedAny) std::printf("Tolvane does not start at log-in; nothing to remove.\n");
  if (ok) std::printf("The settings folder is kept.\n");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

InstallerChoice chooseInstallerAction(const std::vector<std::string>& args) {
  using Action = InstallerChoice::Action;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--portable" || arg == "--background") return {Action::run, {}, false};
    if (arg == "--uninstall") return {Action::uninstall, {}, false};
    if (arg == "--uninstall-from") {
      if (i + 1 >= args.size()) return {Action::uninstallFrom, {}, false};
      return {Action::uninstallFrom, args[i + 1], true};
    }
  }
  return {};
}

std::optional<int> handleInstallerArgs(const std::vector<std::string>& args) {
  using Action = InstallerChoice::Action;
  // Only the Windows program installs itself; the Debian package installs it on Linux.
  const bool selfInstall = !platform::installDir().empty();
  const InstallerChoice choice = chooseInstallerAction(args);
  switch (choice.action) {
    case Action::run:
      return std::nullopt;
    case Action::uninstall:
      return selfInstall ? startUninstall(platform::runningProgram(), systemHost()) : uninstall();
    case Action::uninstallFrom:
      if (!selfInstall || !choice.hasFolder) return 0;
      return finishUninstall(platform::pathFromText(choice.folder), systemHost());
    case Action::none:
      break;
  }
  if (!selfInstall) return std::nullopt;
  const fs::path running = platform::runningProgram();
  if (platform::sameFolder(running.parent_path(), platform::installDir())) return std::nullopt;  // the installed copy
  return installProgram(running, systemHost());
}

}  // namespace tvn
