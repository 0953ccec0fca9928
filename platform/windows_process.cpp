// Windows backend of the OS layer: the game process, starting programs and the running program's
// own path. The game is found in a Toolhelp snapshot of the process table (no child process: the
// system's tasklist may print nothing under Wine), counting only processes of this user.
#include "platform/windows_common.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;
using win::Handle;
using win::wpath;

namespace win {

std::wstring quoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  // Backslashes count only before a quote: there they are doubled, and the quote escaped.
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring commandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += L' ';
    line += quoteArg(wide(a));
  }
  return line;
}

fs::path systemProgram(const wchar_t* file) {
  wchar_t dir[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fs::path(L"C:\\Windows\\System32") / file;
  return fs::path(std::wstring(dir, n)) / file;
}

Result<HANDLE> startProcess(const fs::path& program, const std::vector<std::string>& argv, const StartHow& how) {
  std::wstring line = commandLine(argv);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
  if (how.hidden) {
    flags |= CREATE_NO_WINDOW;
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  } else {
    flags |= DETACHED_PROCESS;  // no console of ours; a windowed program shows its own window
  }

  // With NUL streams the child inherits exactly that handle and nothing else: the attribute list
  // limits inheritance to the handles it names.
  Handle nul;
  std::unique_ptr<char[]> attrBuf;
  BOOL inherit = FALSE;
  if (how.nulStreams) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    nul.h = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (!nul.valid()) return fileError("open", L"NUL", ::GetLastError());
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrBuf.reset(new char[size]);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.get());
    if (!::InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size)) {
      return fileError("start", program, ::GetLastError());
    }
    if (!::UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul.h, sizeof nul.h, nullptr, nullptr)) {
      const DWORD e = ::GetLastError();
      ::DeleteProcThreadAttributeList(si.lpAttributeList);
      return fileError("start", program, e);
    }
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul.h;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }

  PROCESS_INFORMATION pi{};
  const std::wstring dir = how.workDir.empty() ? std::wstring() : how.workDir.native();
  const BOOL ok = ::CreateProcessW(wpath(program).c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                                   dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  const DWORD e = ok ? 0 : ::GetLastError();
  if (si.lpAttributeList) ::DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) {
    Err err = fileError("start", program, e);
    err.text = "could not start " + pathUtf8(program) + ": " + err.text.substr(err.text.find(": ") + 2);
    return err;
  }
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace win

namespace {

constexpr std::wstring_view gameImage = L"JointOps.exe";

bool isGameName(std::wstring_view name) {
  if (name.size() != gameImage.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t a = name[i], b = gameImage[i];
    if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a - L'A' + L'a');
    if (b >= L'A' && b <= L'Z') b = static_cast<wchar_t>(b - L'A' + L'a');
    if (a != b) return false;
  }
  return true;
}

// The user of the token, copied out.
std::vector<unsigned char> tokenUser(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
  return buf;
}

// This process's user, asked once.
PSID ownUser() {
  static const std::vector<unsigned char> user = [] {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::vector<unsigned char>{};
    std::vector<unsigned char> u = tokenUser(token);
    ::CloseHandle(token);
    return u;
  }();
  return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

// Whether the process (its handle) still runs and belongs to owner. An account is a SID here, not
// a number: only this user (owner == currentUser()) can be told, any other owner matches nothing.
// A process whose token cannot be read (another user's) does not count.
bool liveProcessOf(HANDLE p, unsigned owner) {
  if (owner != currentUser()) return false;
  DWORD code = 0;
  if (!::GetExitCodeProcess(p, &code) || code != STILL_ACTIVE) return false;  // ended, its handles still held
  HANDLE token = nullptr;
  if (!::OpenProcessToken(p, TOKEN_QUERY, &token)) return false;
  std::vector<unsigned char> user = tokenUser(token);
  ::CloseHandle(token);
  const PSID own = ownUser();
  return !user.empty() && own && ::EqualSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, own);
}

// The full path of the process's image; empty when it cannot be had.
std::wstring imagePath(HANDLE p) {
  wchar_t image[MAX_PATH * 2];
  DWORD size = sizeof image / sizeof image[0];
  if (!::QueryFullProcessImageNameW(p, 0, image, &size)) return {};
  return std::wstring(image, size);
}

// Whether the image path lies in dir (any dir when it is empty; an image that cannot be read
// counts, as nothing then tells the process apart).
bool imageInFolder(const std::wstring& image, const fs::path& dir) {
  if (dir.empty() || image.empty()) return true;
  return sameFolder(fs::path(image).parent_path(), dir);
}

// Whether the process behind the handle is the game of owner: its image is JointOps.exe, it runs,
// it is owner's and its image lies in dir.
bool handleIsGame(HANDLE p, unsigned owner, const fs::path& dir) {
  const std::wstring image = imagePath(p);
  if (image.empty()) return false;
  std::wstring_view path(image);
  const size_t slash = path.find_last_of(L"\\/");
  if (!isGameName(slash == std::wstring_view::npos ? path : path.substr(slash + 1))) return false;
  return liveProcessOf(p, owner) && imageInFolder(image, dir);
}

// Calls found(pid) for every game process of owner whose image lies in dir; stops early when
// found returns false.
template <class F>
void scanGame(unsigned owner, const fs::path& dir, F found) {
  if (owner != currentUser()) return;
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap.h, &e); more; more = ::Process32NextW(snap.h, &e)) {
    if (!isGameName(e.szExeFile)) continue;
    Handle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    if (!p.valid() || !liveProcessOf(p.h, owner)) continue;
    if (!dir.empty() && !imageInFolder(imagePath(p.h), dir)) continue;
    if (!found(static_cast<int>(e.th32ProcessID))) break;
  }
}

// Whether that one process is still the game of owner and dir.
bool stillGame(DWORD pid, unsigned owner, const fs::path& dir) {
  Handle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return p.valid() && handleIsGame(p.h, owner, dir);
}

std::atomic<int> lastGamePid{0};

struct CloseRequest {
  DWORD pid;
  bool any = false;
};

BOOL CALLBACK closeWindowOf(HWND wnd, LPARAM param) {
  auto* req = reinterpret_cast<CloseRequest*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(wnd, &owner);
  if (owner == req->pid && ::PostMessageW(wnd, WM_CLOSE, 0, 0)) req->any = true;
  return TRUE;
}

bool hasExecutableSuffix(const fs::path& file) {
  std::wstring ext = file.extension().native();
  ::CharLowerBuffW(ext.data(), static_cast<DWORD>(ext.size()));
  return ext == L".exe" || ext == L".com" || ext == L".bat" || ext == L".cmd";
}

bool isFile(const fs::path& p) {
  const DWORD a = ::GetFileAttributesW(wpath(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool win::liveProcessOfThisUser(HANDLE p) { return liveProcessOf(p, currentUser()); }

unsigned currentUser() {
  // The relative id, the last part of this user's SID.
  static const unsigned rid = [] {
    const PSID sid = ownUser();
    if (!sid || !::IsValidSid(sid)) return 0u;
    const UCHAR parts = *::GetSidSubAuthorityCount(sid);
    return parts == 0 ? 0u : static_cast<unsigned>(*::GetSidSubAuthority(sid, parts - 1));
  }();
  return rid;
}

bool gameRunningIn(const fs::path& /*procRoot*/, unsigned owner, const fs::path& dir) {
  bool any = false;
  scanGame(owner, dir, [&](int) {
    any = true;
    return false;
  });
  return any;
}

bool gameRunning(const fs::path& dir) {
  const unsigned owner = currentUser();
  if (const int pid = lastGamePid.load(std::memory_order_relaxed); pid > 0 && stillGame(static_cast<DWORD>(pid), owner, dir)) {
    return true;
  }
  int found = 0;
  scanGame(owner, dir, [&](int pid) {
    found = pid;
    return false;
  });
  lastGamePid.store(found, std::memory_order_relaxed);
  return found > 0;
}

std::vector<int> gameProcessesIn(const fs::path& /*procRoot*/, unsigned owner, const fs::path& dir) {
  std::vector<int> pids;
  scanGame(owner, dir, [&](int pid) {
    pids.push_back(pid);
    return true;
  });
  return pids;
}

std::vector<int> gameProcesses() { return gameProcessesIn({}, currentUser()); }

fs::path winePrefixOf(const fs::path& /*dir*/) { return {}; }

bool signalGame(const fs::path& /*procRoot*/, unsigned owner, int pid, bool force, Err* why, const fs::path& dir) {
  if (pid <= 0) return false;
  // The system's reason for a refusal; a process that is gone (an invalid number) is none.
  auto refused = [why](DWORD e) {
    if (why && e != ERROR_INVALID_PARAMETER) {
      const std::error_code code = win::codeOf(e);
      *why = systemError(code.message(), code);
    }
    return false;
  };
  // The open handle pins the process: its number is not given to another process while the
  // handle is held, so the check and the request below are about the same process.
  Handle p(::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!p.valid()) return refused(::GetLastError());
  if (!handleIsGame(p.h, owner, dir)) return false;
  if (force) return ::TerminateProcess(p.h, 1) ? true : refused(::GetLastError());
  // Politely: the close request the user's own click on the window's X would send.
  CloseRequest req{static_cast<DWORD>(pid)};
  ::EnumWindows(closeWindowOf, reinterpret_cast<LPARAM>(&req));
  if (req.any) return true;
  const fs::path taskkill = win::systemProgram(L"taskkill.exe");
  if (runQuiet({win::pathUtf8(taskkill), "/PID", std::to_string(pid)}, std::chrono::seconds(10))) return true;
  if (why) *why = error("taskkill could not ask it to close");
  return false;
}

FileProbe probeFile(const fs::path& file, size_t headBytes) {
  FileProbe probe;
  const DWORD a = ::GetFileAttributesW(wpath(file).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return probe;
  probe.exists = true;
  probe.isDir = a & FILE_ATTRIBUTE_DIRECTORY;
  probe.executable = !probe.isDir && hasExecutableSuffix(file);
  if (probe.isDir || headBytes == 0) return probe;
  Handle f(::CreateFileW(wpath(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return probe;
  probe.head.resize(headBytes);
  DWORD got = 0;
  if (!::ReadFile(f.h, probe.head.data(), static_cast<DWORD>(headBytes), &got, nullptr)) got = 0;
  probe.head.resize(got);
  return probe;
}

bool runsNatively(std::string_view head) { return head.starts_with("MZ"); }

std::string findProgram(std::string_view name) {
  if (name.empty()) return {};
  const std::wstring path = win::wide(win::env(L"PATH"));
  const fs::path bare = win::wide(name);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    fs::path dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || !dir.is_absolute()) continue;  // a relative entry would depend on the working folder
    for (const wchar_t* ext : {L"", L".exe", L".com"}) {
      if (*ext && bare.has_extension()) continue;
      fs::path candidate = dir / bare;
      candidate += ext;
      if (isFile(candidate) && hasExecutableSuffix(candidate)) return win::pathUtf8(candidate);
    }
  }
  return {};
}

Err spawnDetached(const std::vector<std::string>& argv, const fs::path& workDir, const SpawnOptions& opt) {
  if (argv.empty()) return error("no program to start");
  Result<HANDLE> started = win::startProcess(fs::path(win::wide(argv[0])), argv, {workDir, false, false});
  if (started.err) return started.err;
  if (!opt.onEnd) {
    // The process lives on by itself: nothing to reap on Windows once its handle is closed.
    ::CloseHandle(started.value);
    return {};
  }
  // The waiter: owns the handle, tells the end and lets go.
  std::thread([p = started.value, onEnd = opt.onEnd] {
    ::WaitForSingleObject(p, INFINITE);
    ::CloseHandle(p);
    onEnd(std::string());
  }).detach();
  return {};
}

bool runQuiet(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) return false;
  std::string program = argv[0];
  if (program.find_first_of("/\\") == std::string::npos) program = findProgram(program);
  if (program.empty()) return false;
  Result<HANDLE> started = win::startProcess(fs::path(win::wide(program)), argv, {{}, true, true});
  if (started.err) return false;
  Handle p(started.value);
  const long long ms = timeout.count() < 0 ? 0 : timeout.count();
  const DWORD wait = ::WaitForSingleObject(p.h, ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms));
  if (wait != WAIT_OBJECT_0) {
    ::TerminateProcess(p.h, 1);
    ::WaitForSingleObject(p.h, 5000);
    return false;
  }
  DWORD code = 1;
  return ::GetExitCodeProcess(p.h, &code) && code == 0;
}

std::vector<SearchStart> gameSearchStarts() {
  std::vector<SearchStart> starts;
  const std::string profile = win::env(L"USERPROFILE");
  if (!profile.empty()) starts.push_back({fs::path(win::wide(profile)), 3, false});
  win::NoDriveDialogs quiet;
  for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
    const std::wstring root = std::wstring(1, letter) + L":\\";
    if (::GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) starts.push_back({fs::path(root), 3, false});
  }
  return starts;
}

std::vector<std::string> programArgs(int /*argc*/, char** /*argv*/) {
  int n = 0;
  LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> args;
  if (!wargv) return args;
  for (int i = 1; i < n; ++i) args.push_back(win::utf8(wargv[i]));
  ::LocalFree(wargv);
  return args;
}

fs::path runningProgram() {
  std::wstring buf(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
  return {};
}

}  // namespace tvn::platform
