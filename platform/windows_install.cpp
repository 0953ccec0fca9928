// Windows backend of the OS layer: the per-user install. The install folder, folder comparison,
// the message box that asks, the two shortcuts (through the shell's link object), registry values
// below HKEY_CURRENT_USER and the end of other running copies.
#include "platform/windows_common.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;
using win::Handle;
using win::wide;
using win::wpath;

namespace {

// A known folder of this user; empty when the system has none.
fs::path knownFolder(REFKNOWNFOLDERID id) {
  // Starts as null because it is freed on every path below, and CoTaskMemFree accepts null when
  // the call fails.
  PWSTR found = nullptr;
  fs::path out;
  // KF_FLAG_CREATE makes the folder if it is missing, so a path returned here can be written to
  // straight away.
  if (::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &found) == S_OK && found) out = found;
  ::CoTaskMemFree(found);
  return out;
}

// The full, long form of a path, in lower case, without a trailing separator.
std::wstring comparable(const fs::path& p) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(wpath(p).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // On success the count leaves out the terminator; when the buffer is too small it is the size
  // needed, terminator included. A count at or above the buffer size therefore means "try again
  // larger".
  if (n >= full.size()) {
    full.resize(n + 1);
    n = ::GetFullPathNameW(wpath(p).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  // An empty result stands for failure, and sameFolder relies on that.
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  // Short (8.3) names become long ones where the folder exists.
  std::wstring longer(full.size() + MAX_PATH, L'\0');
  const DWORD m = ::GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
  // GetLongPathNameW fails for a path that does not exist; the full form is then kept as it is.
  if (m > 0 && m < longer.size()) full.assign(longer.data(), m);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  for (wchar_t& c : full) c = c == L'/' ? L'\\' : c;
  ::CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
  return full;
}

// The shell's link objects work inside COM; one apartment per call on this thread.
struct ComUse {
  // Also true for S_FALSE, when this thread had already entered COM in the same mode: that call
  // must be balanced by CoUninitialize too. A thread already in the other mode gives a failure,
  // which must not be balanced.
  bool ok;
  ComUse() : ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComUse() {
    if (ok) ::CoUninitialize();
  }
  ComUse(const ComUse&) = delete;
  ComUse& operator=(const ComUse&) = delete;
};

// Shared by makeShortcuts and removeShortcuts, so that removal looks for exactly the files that
// were written.
constexpr wchar_t linkName[] = L"Tolvane.lnk";

// Where the two shortcuts go: the Start-menu programs folder and the desktop.
std::vector<fs::path> shortcutFolders() {
  std::vector<fs::path> out;
  for (const KNOWNFOLDERID* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    fs::path dir = knownFolder(*id);
    // An unknown folder is left out, so the list can be shorter than two; makeShortcuts checks for
    // this, while removeShortcuts works with what there is.
    if (!dir.empty()) out.push_back(dir);
  }
  return out;
}

// Needs COM already started on this thread, which makeShortcuts does through ComUse. Each step
// runs only if the ones before it succeeded, so the result is the first failure.
HRESULT writeLink(const fs::path& file, const fs::path& target, const fs::path& workDir, const std::wstring& description) {
  IShellLinkW* link = nullptr;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
  if (FAILED(hr)) return hr;
  hr = link->SetPath(wpath(target).c_str());
  if (SUCCEEDED(hr)) hr = link->SetWorkingDirectory(wpath(workDir).c_str());
  if (SUCCEEDED(hr)) hr = link->SetDescription(description.c_str());
  IPersistFile* persist = nullptr;
  // A second interface of the same object, with its own reference: it is released apart from link.
  if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  if (SUCCEEDED(hr)) {
    hr = persist->Save(wpath(file).c_str(), TRUE);
    persist->Release();
  }
  link->Release();
  return hr;
}

}  // namespace

fs::path installDir() {
  fs::path base;
  const std::string local = win::env(L"LOCALAPPDATA");
  if (!local.empty()) base = fs::path(wide(local));
  else base = knownFolder(FOLDERID_LocalAppData);
  return base / L"Programs" / L"Tolvane";
}

// Compares the normalised texts: "C:/Games/" and "c:\games" both become "c:\games". If neither
// path can be resolved, the two empty texts do not count as a match.
bool sameFolder(const fs::path& a, const fs::path& b) {
  const std::wstring x = comparable(a), y = comparable(b);
  return !x.empty() && x == y;
}

// Blocks until the box is closed and returns MessageBoxW's button id, or 0 if it could not be
// shown. flags takes the MB_ values for buttons and icon.
int askUser(std::string_view caption, std::string_view text, unsigned flags) {
  const std::wstring c = wide(caption), t = wide(text);
  return ::MessageBoxW(nullptr, t.c_str(), c.c_str(), flags | MB_SETFOREGROUND);
}

Err makeShortcuts(const fs::path& target, const fs::path& workDir, std::string_view description) {
  // Must outlive every writeLink call below.
  ComUse com;
  if (!com.ok) return error("the shell's link object is not available");
  const std::vector<fs::path> folders = shortcutFolders();
  // Checked before anything is written, so an unknown folder does not leave one shortcut without
  // the other.
  if (folders.size() < 2) return error("the Start-menu or desktop folder is not known");
  std::string failed;
  for (const fs::path& dir : folders) {
    // A failure does not end the loop: the other shortcut is still tried, and the error names each
    // one that failed.
    const HRESULT hr = writeLink(dir / linkName, target, workDir, wide(description));
    if (FAILED(hr)) {
      failed += (failed.empty() ? "" : "; ") + win::pathUtf8(dir / linkName) + ": " +
                std::system_category().message(static_cast<int>(HRESULT_CODE(hr)));
    }
  }
  if (!failed.empty()) return error("could not write the shortcut " + failed);
  return {};
}

void removeShortcuts() {
  for (const fs::path& dir : shortcutFolders()) ::DeleteFileW(wpath(dir / linkName).c_str());
}

Err writeRegistryValues(const fs::path& key, const std::vector<RegValue>& values) {
  HKEY k = nullptr;
  // Opens the key if it exists and creates it otherwise; values not named in the list stay
  // untouched.
  const LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, wpath(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
  if (opened != ERROR_SUCCESS) return win::fileError("open", fs::path(L"HKEY_CURRENT_USER") / key, static_cast<DWORD>(opened));
  std::string failed;
  for (const RegValue& v : values) {
    const std::wstring name = wide(v.name);
    LSTATUS rc;
    if (v.number) {
      const DWORD n = *v.number;
      rc = ::RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
    } else {
      const std::wstring text = wide(v.text);
      // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8.
      rc = ::RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (rc != ERROR_SUCCESS) failed += (failed.empty() ? "" : ", ") + v.name;
  }
  ::RegCloseKey(k);
  if (!failed.empty()) return error("could not write the registry values " + failed);
  return {};
}

Err removeRegistryKey(const fs::path& key) {
  const LSTATUS rc = ::RegDeleteTreeW(HKEY_CURRENT_USER, wpath(key).c_str());
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
    // RegDeleteTree leaves the key itself.
    const LSTATUS gone = ::RegDeleteKeyW(HKEY_CURRENT_USER, wpath(key).c_str());
    // A key that is not there counts as removed in both calls, so removing twice is no error.
    if (gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND) return {};
    return win::fileError("remove", fs::path(L"HKEY_CURRENT_USER") / key, static_cast<DWORD>(gone));
  }
  return win::fileError("remove", fs::path(L"HKEY_CURRENT_USER") / key, static_cast<DWORD>(rc));
}

// Matches on the file name alone, ignoring case, wherever the program lies. The copies are
// terminated without being asked to close first.
void endOtherCopies(std::string_view name) {
  const std::wstring want = wide(name);
  const DWORD self = ::GetCurrentProcessId();
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return;
  std::vector<HANDLE> ended;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the size is set beforehand.
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap.h, &e); more; more = ::Process32NextW(snap.h, &e)) {
    if (e.th32ProcessID == self || ::CompareStringOrdinal(e.szExeFile, -1, want.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
    // Held open from the check to the end, so the number cannot pass to another process between.
    HANDLE p = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, e.th32ProcessID);
    if (!p) continue;
    // Termination only begins here, so the handle is kept for the wait below. Waiting after the
    // scan lets all copies shut down at the same time.
    if (win::liveProcessOfThisUser(p) && ::TerminateProcess(p, 1)) ended.push_back(p);
    else ::CloseHandle(p);
  }
  // Gone for certain before the caller touches their files.
  for (HANDLE p : ended) {
    ::WaitForSingleObject(p, 5000);
    ::CloseHandle(p);
  }
}

}  // namespace tvn::platform
