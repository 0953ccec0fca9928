#pragma once
// The switches of the command line (help, version and the installer's), looked at before
// anything else is loaded.
#include <optional>
#include <string>
#include <vector>

namespace tvn {

// Handles the switches among args (the arguments after the program name). "--help" prints the
// switches and "--version" the program's name and version on standard output, and the process
// ends with 0; on Linux an argument the program does not know prints an error and the switches
// on standard error, and the process ends with 2 (on Windows it is skipped, as a program started
// from the desktop may be handed a file). Of these the first in argument order decides; then the
// first installer switch in argument order. Nothing when the program should go on and run
// normally (no switch, "--portable" or "--background"); otherwise the start was handled and the
// process should end with the returned status.
// On Windows (see install/selfinstall.h): without a switch, a copy outside the install folder
// offers to install itself; "--uninstall" asks and hands over to a temporary copy, which
// "--uninstall-from DIR" runs. On Linux: "--uninstall" removes the autostart unit and its link,
// says what it removed, and keeps the settings folder; "--uninstall-from DIR" does nothing.
std::optional<int> handleInstallerArgs(const std::vector<std::string>& args);

// What the switches among args ask for. First "--help", "--version" or, when unknownRefused, an
// argument that is none of the program's switches (the argument after "--uninstall-from" is its
// folder), whichever comes first: help, version or unknown (the argument in unknown). Otherwise
// the first installer switch in argument order decides, other arguments are skipped. folder is
// the argument after "--uninstall-from" (none: empty, with hasFolder false).
struct InstallerChoice {
  enum class Action { none, run, uninstall, uninstallFrom, help, version, unknown } action = Action::none;
  std::string folder;
  bool hasFolder = false;
  std::string unknown;
};
InstallerChoice chooseInstallerAction(const std::vector<std::string>& args, bool unknownRefused = false);

// The text "--help" prints: how to start the program and each switch, one line each.
const char* switchesHelp();

}  // namespace tvn
