#pragma once
// The installer switches of the command line, looked at before anything else is loaded.
#include <optional>
#include <string>
#include <vector>

namespace tvn {

// Handles the installer switches among args (the arguments after the program name); the first
// switch in argument order decides. Nothing when the program should go on and run normally
// (no switch, "--portable" or "--background"); otherwise the start was handled and the process
// should end with the returned status.
// On Windows (see install/selfinstall.h): without a switch, a copy outside the install folder
// offers to install itself; "--uninstall" asks and hands over to a temporary copy, which
// "--uninstall-from DIR" runs. On Linux: "--uninstall" removes the autostart unit and its link,
// says what it removed, and keeps the settings folder; "--uninstall-from DIR" does nothing.
std::optional<int> handleInstallerArgs(const std::vector<std::string>& args);

// What the installer switches among args ask for: the first switch in argument order decides,
// other arguments are skipped. folder is the argument after "--uninstall-from" (none: empty,
// with hasFolder false).
struct InstallerChoice {
  enum class Action { none, run, uninstall, uninstallFrom } action = Action::none;
  std::string folder;
  bool hasFolder = false;
};
InstallerChoice chooseInstallerAction(const std::vector<std::string>& args);

}  // namespace tvn
