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

// Opens the address in the default browser; does not wait, ignores every failure. The browser
// helper gets only the three standard streams (all on /dev/null), no other descriptor of ours.
void openBrowser(const std::string& url);

// Marks the descriptor close-on-exec, so no program we start inherits it. Used on every socket
// the networking library opens without that flag. Failures are ignored (the descriptor stays
// usable).
void setCloseOnExec(int fd);

// Makes a write to a closed pipe or socket fail with an error instead of ending the process.
// Called once at start, before any thread is started.
void ignoreBrokenPipe();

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
// Creates or truncates the file, gives it the permissions, and writes all bytes.
Err writeFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode);
// Renames from over to, replacing an existing file.
Err replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Reads the whole file.
Result<std::string> readFile(const std::filesystem::path& file);

}  // namespace tvn::platform
