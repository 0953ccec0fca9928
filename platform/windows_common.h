#pragma once
// Helpers shared by the files of the Windows backend (never included outside platform/): UTF-8
// and UTF-16 conversion, the error of a failed system call, handles closed on scope exit, and
// starting a program from a command line.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"

namespace tvn::platform::win {

// UTF-8 to UTF-16; a byte that is not valid UTF-8 becomes U+FFFD.
std::wstring wide(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::wstring_view utf16);

// The path as the system calls take it (the path's own UTF-16 text).
inline const std::wstring& wpath(const std::filesystem::path& p) { return p.native(); }
// The path as UTF-8 for messages.
std::string pathUtf8(const std::filesystem::path& p);

// The error code of a system error number (a DWORD from GetLastError).
std::error_code codeOf(DWORD err);
// "OP PATH: reason", with the reason as the code's message starting in lower case, and the code.
Err fileError(const char* op, const std::filesystem::path& path, DWORD err);

// An environment variable as UTF-8; empty when it is not set.
std::string env(const wchar_t* name);

// A handle closed when it goes out of scope (INVALID_HANDLE_VALUE and null are both "none").
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
std::wstring quoteArg(std::wstring_view arg);
// The command line of these arguments (each quoted as needed), argv[0] first.
std::wstring commandLine(const std::vector<std::string>& argv);

// How a child process is started.
struct StartHow {
  std::filesystem::path workDir;  // empty: ours
  bool hidden = false;            // no window at all (CREATE_NO_WINDOW, SW_HIDE): the system's tools
  bool nulStreams = false;        // its standard streams on NUL (the only handles it inherits)
};
// Starts program (a full path) with argv as its command line; no handle of ours is inherited
// beyond the NUL streams asked for. On success the process handle is given back (the caller
// closes it); the error says why it could not start.
Result<HANDLE> startProcess(const std::filesystem::path& program, const std::vector<std::string>& argv, const StartHow& how);

// Whether the process behind the handle (opened with PROCESS_QUERY_LIMITED_INFORMATION) still
// runs and belongs to this user.
bool liveProcessOfThisUser(HANDLE p);

// The full path of a program of the system folder (System32), for example "taskkill.exe".
std::filesystem::path systemProgram(const wchar_t* file);

// Makes the system answer "not ready" instead of asking the person with a dialog (an empty
// card reader or optical drive) while the object lives, on this thread only.
struct NoDriveDialogs {
  DWORD old = 0;
  NoDriveDialogs() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old); }
  ~NoDriveDialogs() { ::SetThreadErrorMode(old, nullptr); }
  NoDriveDialogs(const NoDriveDialogs&) = delete;
  NoDriveDialogs& operator=(const NoDriveDialogs&) = delete;
};

}  // namespace tvn::platform::win
