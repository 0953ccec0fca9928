#pragma once
// The game process: whether it runs, starting and stopping it, and the search for game folders.
// The one kept fact is the last answer to "does the game run" (for the polled state), under its
// own lock; every start and stop made here forgets it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/err.h"
#include "platform/platform.h"

namespace tvn {

// Whether a JointOps.exe of this user runs (another account's process never counts); asked
// afresh at each call. Cheap: one pass over the process table, no child process. Never fails:
// anything unreadable reads as not running.
// The answer is also kept as the last known fact for joRunningKnown.
bool joRunning();

// Whether the game runs, as last learned: the kept answer while it is younger than the fact's
// age (3 s) and no start or stop was made here since; otherwise joRunning() afresh. For answers
// that are asked often and only show the fact; a check before a change asks joRunning().
bool joRunningKnown();

// How long joRunningKnown keeps an answer; tests shorten it. Returns the previous age.
std::chrono::milliseconds setRunningFactAge(std::chrono::milliseconds age);

// Starts <dir>/JointOps.exe (its name in any letter case, platform::gameProgram) with "/w"
// "/serveonly" and dir as its working folder, without waiting for it. A native program
// (execute permission and a start the system runs by itself:
// ELF or "#!" on Linux, "MZ" on Windows) runs directly; anything else runs under wine from PATH on
// Linux ("wine is not installed" when there is none) and is refused on Windows. It gets
// a session of its own and only its three standard streams, all on /dev/null, and is reaped
// when it ends. The error says why it could not be started. Forgets the kept running fact.
Err startJO(const std::string& dir);

// How stopJO checks and waits; tests shorten the waits and narrow the process table.
struct StopOptions {
  std::filesystem::path procRoot = "/proc";                  // the process table to look in
  unsigned owner = platform::currentUser();                  // only this user's processes count
  int checks = 16;                                           // checks after the polite request
  std::chrono::milliseconds interval{500};                   // wait before each check
  std::function<void(std::chrono::milliseconds)> sleep;      // empty: really sleep
};

// Asks every game process of this user to end (SIGTERM), then up to 16 times waits half a second
// and checks; success as soon as none runs. Still running after the last check: SIGKILL to every
// one, and an error when one still exists about a second later. A process is signalled only while
// it still counts as the game. A signal the system refuses ends the stop at once with
// "JointOps.exe (process N) could not be signalled: <the system's reason>". Blocks its caller
// for up to about 9 s.
Err stopJO();
Err stopJO(const StopOptions& opt);

// One place where the folder search begins.
struct SearchRoot {
  std::filesystem::path dir;
  int depth = 3;           // folder levels below dir that are still read
  bool systemRoot = false; // dir is "/": the system folders directly below it are never entered
  bool wineManager = false;// a Wine manager's folder: a drive_c found below it is read 4 levels deep
};

// Where the folder search looks and how long it may take; tests give their own roots, clock and
// file-system probe.
struct SearchOptions {
  std::vector<SearchRoot> roots;
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  std::chrono::milliseconds limit{20000};                      // the whole search's deadline
  // Whether a folder lies on a network or FUSE file system (never entered); empty:
  // platform::onRemoteFileSystem.
  std::function<bool(const std::filesystem::path&)> remote;
};

// The system's places to begin (platform::gameSearchStarts(): on Linux $HOME, then
// $HOME/.wine/drive_c when it exists, then the prefixes of the common Wine managers, then /; on
// Windows the user's profile, then each drive).
SearchOptions defaultSearch();

// Folders that hold a file named JointOps.exe (any letter case), in the order found, each once
// (paths compared in lower case). A folder named "steamapps", "common" or with "steam" in its
// name costs no depth; below a Wine manager's root a folder named drive_c is read to 4 levels
// below it (when that is more than it had left); system folders and folders on a network or
// FUSE file system (whose answers may never come) are skipped, roots included; links are
// followed, but never into a folder already visited with as much depth left. Stops at the
// deadline or once more than 12 are found.
// Reads nothing but folder listings. Never fails: unreadable folders are skipped.
// Without options: the system's places (defaultSearch), through sharedSearch.
std::vector<std::string> findJOCandidates();
std::vector<std::string> findJOCandidates(const SearchOptions& opt);

// The folder search, one at a time in the whole program. When none runs, runs
// findJOCandidates(opt) on a thread of its own; when one runs, started by any caller, waits for
// that one's answer instead of starting another. Either way waits at most opt.limit and a tenth
// more, then answers an empty list and leaves the search to end alone (a folder whose system
// call never returns cannot hold the caller). Never fails.
std::vector<std::string> sharedSearch(const SearchOptions& opt);

}  // namespace tvn
