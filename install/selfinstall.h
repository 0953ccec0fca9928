#pragma once
// The Windows program installs itself for the current user: started from anywhere but its install
// folder, it offers the install, copies itself there, makes the Start-menu and desktop shortcuts
// and the uninstall entry, asks about starting at log-in and starts the installed copy. The
// uninstall hands over to a temporary copy, which removes exactly the install folder and the
// entries. Everything the steps do to the system goes through an InstallHost, so tests can give
// their own and answer the questions.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/err.h"
#include "platform/platform.h"

namespace tvn {

// What the install and the uninstall do to the system. systemHost() gives the real one.
struct InstallHost {
  std::filesystem::path installDir;   // where the program is installed
  std::filesystem::path tempDir;      // where the uninstall's temporary copy goes
  std::filesystem::path settingsDir;  // the settings folder, removed only when the user agrees
  // A question or message box: caption, text and flags; the button pressed.
  std::function<int(const std::string& caption, const std::string& text, unsigned flags)> ask;
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<void()> endOtherCopies;  // every other running Tolvane.exe of this user
  std::function<Err(const std::filesystem::path& dir)> makeDirs;
  // Copies a file so that the destination is the old file or the whole new one, never a part.
  std::function<Err(const std::filesystem::path& from, const std::filesystem::path& to)> copyFile;
  std::function<Err(const std::filesystem::path& target, const std::filesystem::path& workDir)> makeShortcuts;
  std::function<void()> removeShortcuts;
  std::function<Err(const std::vector<platform::RegValue>& values)> writeUninstallEntry;
  std::function<Err()> removeUninstallEntry;
  std::function<Err(const std::filesystem::path& program, bool on)> setAutostart;
  std::function<Err(const std::filesystem::path& program, const std::vector<std::string>& args)> start;
  std::function<Err(const std::filesystem::path& dir)> removeFolder;  // the folder with everything in it
};

// The real system. With TVN_DIALOG_ANSWERS set (button numbers separated by commas, for tests
// of the whole program) the questions are not shown: each prints "dialog FLAGS: CAPTION: TEXT"
// (line breaks as \n) on standard output and takes the next answer, 0 once they run out.
InstallHost systemHost();

// The name of the program file of an installation.
inline constexpr const char* installedProgramName = "Tolvane.exe";
// The uninstall entry's key below HKEY_CURRENT_USER.
inline constexpr const char* uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvane";

// The uninstall entry's values, in the order they are written, for a program installed in dir.
std::vector<platform::RegValue> uninstallValues(const std::filesystem::path& dir);

// Offers the install of the running program file and carries it out; the process then ends with
// the status given (0 also when the user cancels). A step that fails after the copy is told in
// one message that lists those steps, and the installed copy is still started.
int installProgram(const std::filesystem::path& running, const InstallHost& host);

// Asks, then starts a temporary copy of the running program that finishes the uninstall of its
// folder; the process then ends with the status given.
int startUninstall(const std::filesystem::path& running, const InstallHost& host);

// Finishes the uninstall of folder (in the temporary copy): only when folder is the install
// folder itself and holds Tolvane.exe is anything removed; any other folder is refused with a
// message, and nothing is deleted. Then the shortcuts, the uninstall entry and the autostart
// value go, and the settings folder too when the user says so.
int finishUninstall(const std::filesystem::path& folder, const InstallHost& host);

}  // namespace tvn
