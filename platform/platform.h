#pragma once
// The operating-system layer. Nothing outside platform/ calls an OS interface directly. The Linux
// backend is platform/linux*.cpp, the Windows backend platform/windows*.cpp; both implement this
// same header. Paths given to it are std::filesystem paths; text that leaves it is UTF-8 (inside
// the Windows backend every path and text is converted to UTF-16 and back).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/err.h"

namespace tvn::platform {

// "linux" or "windows": the system name that the page is told.
const char* osName();

// The folder that holds config.json and stats.json (it ends in "Tolvane"). It may not exist yet.
std::filesystem::path settingsDir();

// The user's home folder as UTF-8 text, as the environment names it: Linux HOME, Windows
// USERPROFILE. Empty when it is not set.
std::string homeFolder();

// Shows a message to the person at the PC. Only the fatal start error uses it.
void messageBox(std::string_view caption, std::string_view text);

// Opens the address in the default browser; does not wait, ignores every failure. The browser
// helper gets only the three standard streams (all on /dev/null), no other descriptor of ours.
void openBrowser(const std::string& url);

// A socket as the networking library hands it out: a descriptor on Linux, a SOCKET handle on
// Windows.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// Marks the socket close-on-exec (Windows: not inheritable), so no program we start inherits it.
// Used on every socket the networking library opens without that flag. Failures are ignored (the
// socket stays usable).
void setCloseOnExec(NativeSocket fd);

// Makes a write to a closed pipe or socket fail with an error instead of ending the process.
// Called once at start, before any thread is started.
void ignoreBrokenPipe();

// Calls onClose at most once, on a thread of its own, when the system asks this program to close
// the way a click on its window's X would. Windows: a hidden top-level window of this process
// takes that request (WM_CLOSE, as a polite stop of the game sends). Linux: nothing is watched
// (the request is a signal there, which the caller handles). For the simulated game.
void watchCloseRequest(std::function<void()> onClose);

// The system's own DNS domain (the "domain" line of the resolver settings, else the first
// "search" entry), lower-cased without a trailing dot; empty when it has none.
std::string dnsDomain();

// The computer's host name as the system reports it now.
std::string hostName();

// Fills out with bytes from the system's cryptographically strong source. False on failure.
bool strongRandom(unsigned char* out, size_t n);

// The local address the system would use to reach the network (no packet is sent), or
// "127.0.0.1" when that cannot be learned.
std::string lanAddress();

// Lets the process keep as many files and connections open as the system allows this user
// (the web server serves up to 1024 connections at once).
void raiseOpenFileLimit();

// The local wall-clock time now, broken down.
std::tm localTimeNow();

// Creates the folder and all missing parents with the given permissions.
Err makeDirs(const std::filesystem::path& dir, unsigned mode);

// What a write does with the permissions of a file that is already there.
enum class ExistingMode {
  keep,   // an existing file keeps its permissions; a new one gets mode less the umask's bits
          // (the game's files, whose permissions are the owner's choice)
  force,  // the file ends up with exactly mode, whatever it had and whatever the umask, set
          // before any byte is written (this program's own files in the settings folder)
};

// Writes all bytes to the file, creating or truncating it. Permissions as existing says (an
// existing file keeps them by default). The file is flushed to disk before the call returns.
Err writeFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode,
              ExistingMode existing = ExistingMode::keep);

// Replaces the file's content by bytes through "<file>.tmp": a temporary file left by an earlier
// attempt is removed, the new content is written and flushed there, renamed over the file, and
// the folder is flushed, so a crash or power cut leaves the old or the new file, never a partial
// one. By default the new file keeps the permissions of the file it replaces and a new file gets
// mode less the umask's bits; with ExistingMode::force it gets exactly mode in every case. On
// failure the file is untouched (a failed rename leaves the ".tmp" behind).
Err writeFileAtomic(const std::filesystem::path& file, std::string_view bytes, unsigned mode,
                    ExistingMode existing = ExistingMode::keep);

// Creates the file with the bytes, only when no entry of that name exists: an existing file,
// folder or link (a link is never followed) is left untouched and the error's code is
// std::errc::file_exists. The new file gets mode less the umask's bits; it and its folder are
// flushed to disk before the call returns. A failure after the file was created removes it again,
// so the call leaves a whole new file or none.
Err createFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Rewrites the file's content in place (no rename: the game may hold the file open). Room for the
// new size is reserved before any byte changes, so a full disk fails the call with the file
// untouched; the file is flushed before the call returns. A missing file is created with mode
// less the umask's bits; an existing one keeps its permissions.
Err rewriteFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// The permission bits (07777) of the file. Windows: 0400 for a read-only file, else 0600 (who
// else may open it is the folder's access list, not the file's bits).
Result<unsigned> fileMode(const std::filesystem::path& file);

// Whether the error says that the file or a folder on its path does not exist.
bool isMissing(const Err& err);

// Renames from over to, replacing an existing file.
Err replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Reads the whole file.
Result<std::string> readFile(const std::filesystem::path& file);


// ---- game process, folder search and autostart (platform/linux_process.cpp) -------------------

// The user this program runs as (its effective user id). Only that user's processes count as
// the game: a process of another account is never counted, read beyond its folder, or signalled.
// Windows: the relative id (last part) of this user's SID; an account there is its SID, so only
// this user can be named, and any other owner below matches no process.
unsigned currentUser();

// Which game processes count, for the questions below: dir is the game folder of this server.
// A game process counts when its working folder, or the folder of the program path it was started
// with, is dir (the same folder, whatever path leads to it); a process where neither can be read
// counts too. Several servers on one PC thus leave each other alone. An empty dir: every game
// process of the owner counts. Linux: the working folder is the process's cwd; a Windows program
// path ("C:\...", as Wine shows it) is looked up through the drive letters of the Wine prefix
// that holds dir (winePrefixOf), "Z:" being the root without one. Windows: the folder of the
// process's image (another process's working folder cannot be read there).

// Whether a process of the game (JointOps.exe) runs: one of this user's (the owner of its
// process folder), not a zombie, whose command name, or the last component of its first
// argument ('/' and '\\' both separate), is JointOps.exe ignoring ASCII case, and that runs from
// dir (see above). The owner is checked before any file of the process is opened. Read failures
// count as not running. While the game process found last still counts, only that process is
// looked at; otherwise one pass over the process table with no allocation per process. Windows:
// a process of this user whose image name is JointOps.exe (ASCII case ignored) and that has not
// ended, from a snapshot of the process table.
bool gameRunning(const std::filesystem::path& dir = {});
// The same test over another process table root, counting only processes whose folder belongs
// to owner (tests point it at a folder of their own and name another owner than the folder's).
// Windows has one process table, the system's: procRoot is not looked at there.
bool gameRunningIn(const std::filesystem::path& procRoot, unsigned owner = currentUser(),
                   const std::filesystem::path& dir = {});
// The process ids of every process that counts as the game, over that process table root.
std::vector<int> gameProcessesIn(const std::filesystem::path& procRoot, unsigned owner = currentUser(),
                                 const std::filesystem::path& dir = {});
// The process ids of every process of this user that counts as the game, from any folder.
std::vector<int> gameProcesses();

// Sends SIGTERM (force false) or SIGKILL (force true) to the process, but only while it still
// counts as the game of owner (and of dir) in that process table; a number reused meanwhile by
// another process is never signalled. False when nothing was sent. When the system refused (the
// process is not ours to signal, or could not be looked at), why (when given) gets the system's
// reason; a process that is gone or no longer counts as the game leaves it empty. Windows: the
// process is held open while it is checked and asked; the polite request is WM_CLOSE to each of
// its top-level windows (taskkill /PID when it has none), the forced one TerminateProcess.
bool signalGame(const std::filesystem::path& procRoot, unsigned owner, int pid, bool force, Err* why = nullptr,
                const std::filesystem::path& dir = {});

// The Wine prefix that holds dir: the folder above the innermost "drive_c" among dir's parts
// (dir itself or one of its parents), e.g. /home/u/Games/jo for /home/u/Games/jo/drive_c/JO. Empty
// when dir lies in no drive_c folder, and always on Windows (no Wine there). Looks at the text of
// the path only.
std::filesystem::path winePrefixOf(const std::filesystem::path& dir);

// One end of a TCP connection: the address as 16 bytes (an IPv4 address as ::ffff:a.b.c.d) and
// the port.
struct TcpEnd {
  std::array<unsigned char, 16> address{};
  int port = 0;
  bool operator==(const TcpEnd&) const = default;
};

// Whether the socket at the far end of our TCP connection (our end local, the far end remote) is
// held by one of the processes pids: found among this PC's TCP sockets and open in one of them.
// False when the far end is not a socket of this PC, or is unknown until the other side has
// accepted the connection. Reads only the socket tables and those processes' descriptor lists.
// Windows: the owning process of the far end's row in the system's TCP tables (a connection the
// other side has not accepted yet already shows its listener's process there). A live far end
// whose row names no owner (Wine before version 9 names none for accepted sockets) counts as held
// while pids is not empty: nothing more can be known on such a system.
bool peerHeldBy(const std::vector<int>& pids, const TcpEnd& local, const TcpEnd& remote);
// The same over another process table root (its net/tcp, net/tcp6 and PID/fd; tests). Windows:
// procRoot is not looked at.
bool peerHeldByIn(const std::filesystem::path& procRoot, const std::vector<int>& pids, const TcpEnd& local,
                  const TcpEnd& remote);

// The game's program file in folder: the entry named JointOps.exe with its letters in any ASCII
// case (a copy from a CD or another system may be spelled JOINTOPS.EXE or jointops.exe), that
// is no folder (a link is followed). The exact spelling first, then the other spellings in byte
// order of their names. folder/JointOps.exe when there is none or the folder cannot be read, so
// a "not found" names the usual spelling. Reads at most the folder's listing. Windows:
// folder/JointOps.exe (the system ignores letter case in names already).
std::filesystem::path gameProgram(const std::filesystem::path& folder);

// What a start needs to know about a file, without following more than the file itself.
struct FileProbe {
  bool exists = false;      // something is there (a link is followed)
  bool isDir = false;       // it is a folder
  bool executable = false;  // this user may execute it
  std::string head;         // its first bytes (up to the number asked for), when readable
};
FileProbe probeFile(const std::filesystem::path& file, size_t headBytes);

// Whether a program file whose first bytes are head runs on this system by itself. Linux: the ELF
// magic or a "#!" interpreter line; Windows: a Windows program file ("MZ").
bool runsNatively(std::string_view head);

// The full path of an executable program of that name found in PATH; empty when there is none.
std::string findProgram(std::string_view name);

// What a detached program gets besides its arguments, and what is told of its end.
struct SpawnOptions {
  // Set in its environment on top of this program's own (a name given here replaces ours).
  // Windows: not used (nothing started there needs it).
  std::vector<std::pair<std::string, std::string>> env;
  // Where its standard output and error are appended (created with mode 0600 when missing);
  // empty: /dev/null. Before a write would take the file past outputLimit bytes the file is
  // renamed to "<file>.1" (replacing an older one) and a new one begun, so neither grows past it.
  // A file that cannot be written loses the output and nothing else. Windows: not used (the
  // output goes to NUL).
  std::filesystem::path outputFile;
  unsigned long long outputLimit = 1000000;
  std::string outputFirst;  // written to outputFile before the program's own output
  // Called once, on a thread of ours, when the program has ended (after its output written until
  // then is in the file), with the last line of its output that is not blank: at most 4096 bytes,
  // as they came, without the line end. Windows: always empty.
  std::function<void(std::string lastLine)> onEnd;
};

// Starts argv[0] (a full path) with these arguments in workDir, in a session of its own, with
// standard input on /dev/null, output and error as opt says and no other descriptor of this
// process. Does not wait for it; a thread of its own reads its output and reaps it when it ends,
// so it never lingers as a zombie, then keeps reading what its children still write for up to 2 s.
// The error says why it could not be started (the program file is not run at all then).
Err spawnDetached(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                  const SpawnOptions& opt = {});

// Runs argv[0] (found in PATH when it has no '/') with its streams on /dev/null and waits for
// it at most timeout, killing it after that. True when it ran and ended with status 0.
bool runQuiet(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// One folder entry, as the folder lists it.
struct DirEntry {
  std::string name;
  bool isDir = false;   // a folder, or a link to one
  bool isLink = false;  // a symbolic link
};
// The entries of a folder (without "." and ".."), in the order the system gives them, or the
// error when the folder cannot be read. Only the folder itself is read, never the files in it.
Result<std::vector<DirEntry>> listDir(const std::filesystem::path& dir);

// What a folder is, whatever path leads to it (links followed): the same value for the same
// folder. Nothing when it cannot be looked at.
struct FolderId {
  unsigned long long dev = 0, ino = 0;
  auto operator<=>(const FolderId&) const = default;
};
std::optional<FolderId> folderId(const std::filesystem::path& dir);

// Whether the folder lies on a file system whose answers may be slow or never come: a network
// file system (NFS, SMB/CIFS, 9P, AFS, Ceph, Coda, ...) or one served by a program (FUSE).
// Linux: the file-system type that statfs reports; Windows: a drive of type DRIVE_REMOTE (a
// mapped network drive or a \\server\share path). False when it cannot be learned.
bool onRemoteFileSystem(const std::filesystem::path& dir);

// The full path of the running program file, links resolved; a program file that was replaced
// while it runs keeps the path it was started from.
std::filesystem::path runningProgram();

// ---- renames that never replace (the map-name fixer; platform/linux_rename.cpp) ----

// Renames from to to, but only when nothing by the name to exists: an existing entry is never
// replaced. When to is taken the error's code is std::errc::file_exists.
Err renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Appends bytes to the file in one write, creating it with mode less the umask's bits when it is
// missing. Only a regular file with a single name is written: a symbolic link (never followed), a
// folder, a pipe, a device or a file with further hard links is refused with an error and left as
// it is. The open never waits (a pipe without a reader is refused at once). flush: the file's data
// is flushed to disk before the call returns.
Err appendFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode, bool flush = false);

// ---- paths as text, file stamps, reading in pieces, start at log-in (platform/linux_system.cpp) --

// The path as UTF-8 text (Linux: its bytes as they are). Never throws.
std::string pathText(const std::filesystem::path& path);
// The path that UTF-8 text names (Linux: the bytes as they are; Windows: invalid UTF-8 becomes
// U+FFFD). Never throws.
std::filesystem::path pathFromText(std::string_view text);

// The size and the modification time of a file, links followed.
struct FileStamp {
  unsigned long long size = 0;
  long long modified = 0;  // in the system's own units; only compared with another stamp
  bool operator==(const FileStamp&) const = default;
};
// Nothing when the file's status cannot be had (missing, unreadable folder, a folder).
std::optional<FileStamp> fileStamp(const std::filesystem::path& file);

// Reads the file from its start in pieces of at most pieceBytes (above 0) and gives each to
// each, until each answers false or the file ends. The error says why the file could not be
// opened or read; a stop asked for by each is no error.
Err readFilePieces(const std::filesystem::path& file, size_t pieceBytes,
                   const std::function<bool(std::string_view piece)>& each);

// Start at log-in. The place of the entry: on Linux the systemd user unit folder
// ($XDG_CONFIG_HOME/systemd/user, else $HOME/.config/systemd/user; empty when neither is set);
// on Windows the registry key, below HKEY_CURRENT_USER, that holds the "Run" values.
std::filesystem::path autostartPlace();
// The entry's text that starts program with --background: on Linux the unit "tolvane.service",
// started with the graphical session (After=, PartOf= and WantedBy=graphical-session.target) and
// only while the program file is there (ConditionPathExists=; quotes, backslashes, '%' and '$' in
// the path escaped for systemd); on Windows the value's data, the quoted path and
// " --background". An error when the path cannot be written into it (a line break; on Windows
// also a quote).
Result<std::string> autostartEntry(const std::filesystem::path& program);
// Writes the entry for program into place (on), or removes it (off; a missing one is fine).
// Linux: the unit and its link graphical-session.target.wants/tolvane.service, exactly what
// `systemctl --user enable` makes; anything else in the link's place is replaced, and the link
// default.target.wants/tolvane.service of a unit written before is removed (on and off). reload:
// ask the user's systemd to read its units again afterwards (best effort, its failure is
// ignored). Windows: the value "Tolvane" of the key; reload is not needed there.
Err setAutostartIn(const std::filesystem::path& program, bool on, const std::filesystem::path& place, bool reload);
// Whether the entry is there (Linux: either link exists, a dangling one too).
bool autostartEnabledIn(const std::filesystem::path& place);
// Whether the entry is exactly what setAutostartIn(program, true, place) writes. Linux: the unit's
// text, the link to it, and no link of the earlier form. Windows: the value is there.
bool autostartCurrentIn(const std::filesystem::path& program, const std::filesystem::path& place);

// One place where the search for game folders begins.
struct SearchStart {
  std::filesystem::path dir;
  int depth = 3;            // folder levels below dir that are still read
  bool systemRoot = false;  // dir is "/": the system folders directly below it are never entered
  bool wineManager = false; // a Wine manager's folder: a drive_c found below it is read 4 levels deep
};
// Where the search for game folders begins, in this order. Linux: $HOME (without a trailing '/'),
// then $HOME/.wine/drive_c when it is a folder (depth 3 each); then the Wine prefixes of the
// common managers, depth 4 each: every $HOME/Games/*/drive_c, $HOME/.local/share/lutris (a
// manager's folder), every $HOME/.local/share/bottles/bottles/*/drive_c and every
// $HOME/.var/app/*/data (a sandboxed app's data, a manager's folder), each set in name order and
// only folders that are there; then "/" as the system root (depth 3). Windows: USERPROFILE when
// set, then each drive root C:\ to Z:\ whose status can be had (an empty card reader asks
// nothing). Depth 3 each.
std::vector<SearchStart> gameSearchStarts();

// The program's arguments after its own name, as UTF-8 (Windows: read from the UTF-16 command
// line, since argv holds them in the ANSI code page).
std::vector<std::string> programArgs(int argc, char** argv);

// ---- the per-user install (Windows: platform/windows_install.cpp; Linux: the Debian package) ----

// The folder the program installs itself to for this user: LOCALAPPDATA (when empty, the
// system's per-user local data folder), then Programs\Tolvane. Linux: empty (the package installs it).
std::filesystem::path installDir();

// Whether a and b name the same folder: compared as full, long paths without regard to letter
// case (Windows), or as canonical paths (Linux). Folders that do not exist compare by their full
// form. Never throws.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// Message-box flags of the install's dialogs, and the buttons they answer with.
inline constexpr unsigned askError = 16;         // MB_ICONERROR, OK
inline constexpr unsigned askYesNo = 36;         // MB_YESNO | MB_ICONQUESTION
inline constexpr unsigned askYesNoWarning = 52;  // MB_YESNO | MB_ICONWARNING
inline constexpr unsigned askInfo = 64;          // MB_ICONINFORMATION, OK
inline constexpr unsigned askOkCancel = 65;      // MB_OKCANCEL | MB_ICONINFORMATION
inline constexpr int answerOk = 1;               // IDOK
inline constexpr int answerYes = 6;              // IDYES

// Shows a modal message box with these flags (always in the foreground) and gives the button
// pressed; 0 when none could be shown. Linux: prints caption and text on standard error and
// answers 0 (no).
int askUser(std::string_view caption, std::string_view text, unsigned flags);

// The shortcuts "Tolvane.lnk" in this user's Start-menu programs folder and on the desktop, to
// target, starting in workDir, with description; made through the shell's link object (no
// script). The error names each shortcut that could not be written. Linux: an error.
Err makeShortcuts(const std::filesystem::path& target, const std::filesystem::path& workDir, std::string_view description);
// Removes both shortcuts; missing ones are fine.
void removeShortcuts();

// One value of a registry key below HKEY_CURRENT_USER: text (REG_SZ) or, when number is set, a
// number (REG_DWORD).
struct RegValue {
  std::string name;
  std::string text;
  std::optional<uint32_t> number;
};
// Writes the values into the key below HKEY_CURRENT_USER (created when missing), in their order;
// every value is tried, and the error lists those that could not be written. Linux: an error.
Err writeRegistryValues(const std::filesystem::path& key, const std::vector<RegValue>& values);
// Removes the key below HKEY_CURRENT_USER with its values; a missing key is fine.
Err removeRegistryKey(const std::filesystem::path& key);

// Ends, forcibly, every other running process of this user whose program file is named name
// (ASCII case ignored); never this process. Linux: nothing.
void endOtherCopies(std::string_view name);

}  // namespace tvn::platform
