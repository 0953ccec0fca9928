#pragma once
// The operating-system layer. Nothing outside platform/ calls an OS interface directly; a
// Windows backend implements this same header.
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/err.h"

namespace tvn::platform {

// "linux" or "windows": the system name that the page is told.
const char* osName();

// The folder that holds config.json and stats.json (it ends in "Tolvane"). It may not exist yet.
std::filesystem::path settingsDir();

// Shows a message to the person at the PC. Only the fatal start error uses it.
void messageBox(std::string_view caption, std::string_view text);

// Opens the address in the default browser; does not wait, ignores every failure.
void openBrowser(const std::string& url);

// The computer's host name as the system reports it now.
std::string hostName();

// Fills out with bytes from the system's cryptographically strong source. False on failure.
bool strongRandom(unsigned char* out, size_t n);

// The local address the system would use to reach the network (no packet is sent), or
// "127.0.0.1" when that cannot be learned.
std::string lanAddress();

// Whether a process of the game (JointOps.exe) runs. Read failures count as not running.
bool gameRunning();
// The same test over another process table root (tests point it at a fake one).
bool gameRunningIn(const std::filesystem::path& procRoot);

// Lets the process keep as many files and connections open as the system allows this user
// (the web server serves up to 1024 connections at once).
void raiseOpenFileLimit();

// The local wall-clock time now, broken down.
std::tm localTimeNow();

// Creates the folder and all missing parents with the given permissions.
Err makeDirs(const std::filesystem::path& dir, unsigned mode);

// Writes all bytes to the file, creating or truncating it. An existing file keeps its
// permissions; a new one gets mode, less the bits the process's umask takes away. The file is
// flushed to disk before the call returns.
Err writeFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Replaces the file's content by bytes through "<file>.tmp": a temporary file left by an earlier
// attempt is removed, the new content is written and flushed there, renamed over the file, and
// the folder is flushed, so a crash or power cut leaves the old or the new file, never a partial
// one. The new file keeps the permissions of the file it replaces; a new file gets mode less the
// umask's bits. On failure the file is untouched (a failed rename leaves the ".tmp" behind).
Err writeFileAtomic(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Rewrites the file's content in place (no rename: the game may hold the file open). Room for the
// new size is reserved before any byte changes, so a full disk fails the call with the file
// untouched; the file is flushed before the call returns. A missing file is created with mode
// less the umask's bits; an existing one keeps its permissions.
Err rewriteFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// The permission bits (07777) of the file.
Result<unsigned> fileMode(const std::filesystem::path& file);

// Whether the error says that the file or a folder on its path does not exist.
bool isMissing(const Err& err);

// Renames from over to, replacing an existing file.
Err replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Reads the whole file.
Result<std::string> readFile(const std::filesystem::path& file);

}  // namespace tvn::platform
