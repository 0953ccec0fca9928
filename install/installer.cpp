#include "install/installer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/version.h"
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

const char* switchesHelp() {
  return "Usage: tolvane [SWITCH]\n"
         "Serves the admin page of a Joint Operations server and opens it in the browser.\n"
         "\n"
         "  --background          serve without opening the browser (what the start at log-in uses)\n"
         "  --portable            run from where the program lies\n"
         "  --uninstall           remove the start at log-in, say what was removed, and end;\n"
         "                        the settings are kept\n"
         "  --uninstall-from DIR  end at once (used by the Windows uninstaller)\n"
         "  --help                print this text and end\n"
         "  --version             print the version and end\n";
}

InstallerChoice chooseInstallerAction(const std::vector<std::string>& args, bool unknownRefused) {
  using Action = InstallerChoice::Action;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help") return {Action::help, {}, false, {}};
    if (arg == "--version") return {Action::version, {}, false, {}};
    if (arg == "--uninstall-from") {
      ++i;  // its folder, whatever it looks like
      continue;
    }
    const bool known = arg == "--portable" || arg == "--background" || arg == "--uninstall";
    if (!known && unknownRefused) return {Action::unknown, {}, false, arg};
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--portable" || arg == "--background") return {Action::run, {}, false, {}};
    if (arg == "--uninstall") return {Action::uninstall, {}, false, {}};
    if (arg == "--uninstall-from") {
      if (i + 1 >= args.size()) return {Action::uninstallFrom, {}, false, {}};
      return {Action::uninstallFrom, args[i + 1], true, {}};
    }
  }
  return {};
}

std::optional<int> handleInstallerArgs(const std::vector<std::string>& args) {
  using Action = InstallerChoice::Action;
  // Only the Windows program installs itself; the Debian package installs it on Linux.
  const bool selfInstall = !platform::installDir().empty();
  // A Windows program started from the desktop may be handed a file; a Linux one is started by
  // someone who typed the switches, or by the unit and the launcher, which name only known ones.
  const bool linuxRules = std::string_view(platform::osName()) != "windows";
  const InstallerChoice choice = chooseInstallerAction(args, linuxRules);
  switch (choice.action) {
    case Action::help:
      std::fputs(switchesHelp(), stdout);
      std::fflush(stdout);
      return 0;
    case Action::version:
      std::printf("%s %s\n", productName, appVersion);
      std::fflush(stdout);
      return 0;
    case Action::unknown: {
      const bool isSwitch = !choice.unknown.empty() && choice.unknown[0] == '-';
      std::fprintf(stderr, "tolvane: %s: %s\n\n", isSwitch ? "unknown switch" : "unexpected argument", choice.unknown.c_str());
      std::fputs(switchesHelp(), stderr);
      std::fflush(stderr);
      return 2;
    }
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
