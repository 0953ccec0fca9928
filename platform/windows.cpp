// Windows backend of the OS layer: text conversion, the settings folder, the message box, the
// browser, sockets, names and randomness.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows_common.h"

#include <bcrypt.h>
#include <iphlpapi.h>
#include <shlobj.h>

#include <cwctype>
#include <ctime>
#include <thread>

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

namespace win {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string pathUtf8(const fs::path& p) { return utf8(p.native()); }

std::error_code codeOf(DWORD err) { return std::error_code(static_cast<int>(err), std::system_category()); }

Err fileError(const char* op, const fs::path& path, DWORD err) {
  const std::error_code code = codeOf(err);
  std::string msg = code.message();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.')) msg.pop_back();
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  return systemError(std::string(op) + " " + pathUtf8(path) + ": " + msg, code);
}

std::string env(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  if (got == 0 || got >= n) return {};
  value.resize(got);
  return utf8(value);
}

}  // namespace win

namespace {

// Winsock for the calls of this file; the networking library starts its own as well.
struct WinsockUse {
  bool ok = false;
  WinsockUse() {
    WSADATA data{};
    ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    if (ok) ::WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
};

std::wstring computerName(COMPUTER_NAME_FORMAT which) {
  DWORD size = 0;
  ::GetComputerNameExW(which, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(which, name.data(), &size)) return {};
  name.resize(size);
  return name;
}

// A DNS name in lower case without the trailing dot.
std::string dnsName(std::wstring name) {
  if (!name.empty()) ::CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
  while (!name.empty() && name.back() == L'.') name.pop_back();
  return win::utf8(name);
}

// The DNS suffix of the first working network adapter that has one (what the resolver appends
// to short names, like the first "search" entry on Linux).
std::wstring adapterDnsSuffix() {
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<unsigned char> buf(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    const ULONG rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, first, &size);
    if (rc == ERROR_BUFFER_OVERFLOW) continue;
    if (rc != NO_ERROR) return {};
    for (auto* a = first; a; a = a->Next) {
      if (a->OperStatus == IfOperStatusUp && a->IfType != IF_TYPE_SOFTWARE_LOOPBACK && a->DnsSuffix && *a->DnsSuffix) {
        return a->DnsSuffix;
      }
    }
    return {};
  }
  return {};
}

}  // namespace

const char* osName() { return "windows"; }

fs::path settingsDir() {
  const std::string appdata = win::env(L"APPDATA");
  if (!appdata.empty()) return fs::path(win::wide(appdata)) / L"Tolvane";
  PWSTR known = nullptr;
  fs::path base;
  if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) == S_OK && known) base = known;
  ::CoTaskMemFree(known);
  if (base.empty()) return fs::path(L"Tolvane");
  return base / L"Tolvane";
}

std::string homeFolder() { return win::env(L"USERPROFILE"); }

void messageBox(std::string_view caption, std::string_view text) {
  // A text with a NUL character in it cannot be shown whole: the box gets none rather than a part.
  const std::wstring c = win::wide(caption), t = win::wide(text);
  const bool cOk = c.find(L'\0') == std::wstring::npos, tOk = t.find(L'\0') == std::wstring::npos;
  ::MessageBoxW(nullptr, tOk ? t.c_str() : nullptr, cOk ? c.c_str() : nullptr, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void openBrowser(const std::string& url) {
  // The shell's URL handler picks the default browser; rundll32 from the system folder only.
  Result<HANDLE> started = win::startProcess(win::systemProgram(L"rundll32.exe"),
                                             {"rundll32.exe", "url.dll,FileProtocolHandler", url}, {{}, true, false});
  if (!started.err) ::CloseHandle(started.value);
}

void setCloseOnExec(NativeSocket fd) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
}

void ignoreBrokenPipe() {
  // Windows has no signal for a write to a closed socket: the write fails with an error already.
}

namespace {

// The callback of the one close watcher, called once by its window's thread.
std::function<void()>* closeCallback = nullptr;

LRESULT CALLBACK closeWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) {
    if (closeCallback && *closeCallback) (*closeCallback)();
    ::DestroyWindow(wnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace

void watchCloseRequest(std::function<void()> onClose) {
  static bool started = false;  // one watcher per process; later calls are ignored
  if (started) return;
  started = true;
  closeCallback = new std::function<void()>(std::move(onClose));  // lives as long as the process
  // The window's thread owns the window and its message loop; it ends with the window.
  std::thread([] {
    const HINSTANCE self = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = closeWindowProc;
    wc.hInstance = self;
    wc.lpszClassName = L"TolvaneCloseRequest";
    ::RegisterClassW(&wc);
    // Top-level (so a stop that looks for the process's windows finds it) and never shown.
    HWND wnd = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, self, nullptr);
    if (!wnd) return;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }).detach();
}

std::string dnsDomain() {
  std::string domain = dnsName(computerName(ComputerNameDnsDomain));
  if (domain.empty()) domain = dnsName(adapterDnsSuffix());
  return domain;
}

std::string hostName() { return win::utf8(computerName(ComputerNameDnsHostname)); }

bool strongRandom(unsigned char* out, size_t n) {
  while (n > 0) {
    const ULONG part = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    out += part;
    n -= part;
  }
  return true;
}

std::string lanAddress() {
  WinsockUse winsock;
  if (!winsock.ok) return "127.0.0.1";
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return "127.0.0.1";
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &dest.sin_addr);
  std::string result = "127.0.0.1";
  if (::connect(s, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0) {
    sockaddr_in local{};
    int len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) && local.sin_addr.s_addr != INADDR_ANY) {
      result = text;
    }
  }
  ::closesocket(s);
  return result;
}

void raiseOpenFileLimit() {
  // Sockets and file handles have no per-process limit below the system's own on Windows.
}

std::tm localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_s(&tm, &now);
  return tm;
}

std::string pathText(const fs::path& path) { return win::utf8(path.native()); }

fs::path pathFromText(std::string_view text) { return fs::path(win::wide(text)); }

}  // namespace tvn::platform
