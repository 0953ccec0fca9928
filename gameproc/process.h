#pragma once
// The game process: whether it runs, starting and stopping it, and the search for game folders.
// The one kept fact is the last answer to "does the game run" (for the polled state), under its
// own lock; every start and stop made here forgets it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/err.h"
#include "platform/platform.h"

namespace tvn {

// Whether this server's game runs: a JointOps.exe of this user (another account's process never
// counts) that runs from the configured game folder (see platform::gameRunning; before the setup,
// with no folder, any game of this user counts). Asked afresh at each call. Cheap: one pass over
// the process table, no child process. Never fails: anything unreadable reads as not running.
// The answer is also kept as the last known fact for joRunningKnown.
bool joRunning();

// Whether the game runs, as last learned: the kept answer while it is younger than the fact's
// age (3 s), no start or stop was made here since and the game folder is the same; otherwise
// joRunning() afresh. For answers that are asked often and only show the fact; a check before a
// change asks joRunning().
bool joRunningKnown();

// How long joRunningKnown keeps an answer; tests shorten it. Returns the previous age.
std::chrono::milliseconds setRunningFactAge(std::chrono::milliseconds age);

// The file in the settings folder that takes the game's output, and the limit of its size.
inline constexpr char gameOutputName[] = "game-output.log";
inline constexpr unsigned long long gameOutputLimit = 1000000;  // bytes; the older part goes to ".1"

// What a start needs besides the folder; tests give their own clock and learn of the end.
struct StartOptions {
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  std::chrono::seconds earlyEnd{20};  // an end sooner than this after the start is logged
  std::function<void()> ended;        // called after the game's end was handled (tests)
};

// Starts <dir>/JointOps.exe (its name in any letter case, platform::gameProgram) with "/w"
// "/serveonly" and dir as its working folder, without waiting for it. A native program
// (execute permission and a start the system runs by itself:
// ELF or "#!" on Linux, "MZ" on Windows) runs directly; anything else runs under wine from PATH on
// Linux ("wine is not installed" when there is none) and is refused on Windows. Under Wine:
// - WINEPREFIX is the prefix that holds dir (platform::winePrefixOf) unless our environment sets
//   one (a dir in no prefix leaves it as it is);
// - WINEDLLOVERRIDES gets "dinput8=n,b" after what our environment sets (the heartbeat add-on is
//   the folder's dinput8.dll), unless that already names dinput8;
// - with neither DISPLAY nor WAYLAND_DISPLAY set the start is refused: "There is no screen for the
//   game window. Start Tolvane from your desktop session."
// The game gets a session of its own, standard input on /dev/null and its output and errors
// appended to game-output.log in the settings folder (under gameOutputLimit bytes, the older part
// kept as game-output.log.1), after a line that names the start (Windows: its output is not kept,
// and the last line is always missing). When it ends sooner than
// opt.earlyEnd after the start, the activity log gets "JO ended {n} s after it started: {the
// last line of its output}" (the line cleaned of control characters and cut to 200 characters;
// "(no output)" when there was none). The error says why it could not be started. Forgets the
// kept running fact.
Err startJO(const std::string& dir);
Err startJO(const std::string& dir, const StartOptions& opt);

// How stopJO checks and waits; tests shorten the waits and narrow the process table.
struct StopOptions {
  std::filesystem::path procRoot = "/proc";                  // the process table to look in
  unsigned owner = platform::currentUser();                  // only this user's processes count
  int checks = 16;                                           // checks after the polite request
  std::chrono::milliseconds interval{500};                   // wait before each check
  std::function<void(std::chrono::milliseconds)> sleep;      // empty: really sleep
  std::filesystem::path dir;  // only the game of this folder counts; empty: every game of owner
};

// Asks every game process of this user that runs from the game folder (the configured one for
// stopJO(), opt.dir otherwise; see platform::gameRunning) to end (SIGTERM), then up to 16 times
// waits half a second and checks; success as soon as none runs. Still running after the last check: SIGKILL to every
// one, and an error when one still exists about a second later. A process is signalled only while
// it still counts as the game. A signal the system refuses ends the stop at once with
// "JointOps.exe (process N) could not be signalled: <the system's reason>". Blocks its caller
// for up to about 9 s.
Err stopJO();
Err stopJO(const StopOptions& opt);

// A count that grows by one when a stop (stopJO) begins and again when it ends: a game that went
// away while this number stayed the same ended without a stop from the program.
uint64_t joStopMarks();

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
