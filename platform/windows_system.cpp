// Windows backend of the OS layer: start at log-in, the value "Tolvane" under the user's "Run"
// registry key.
#include "platform/windows_common.h"

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

namespace {

constexpr wchar_t valueName[] = L"Tolvane";

Err registryError(const char* op, const fs::path& key, LSTATUS rc) {
  Err e = win::fileError(op, fs::path(L"HKEY_CURRENT_USER") / key, static_cast<DWORD>(rc));
  return e;
}

}  // namespace

fs::path autostartPlace() { return fs::path(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"); }

Result<std::string> autostartEntry(const fs::path& program) {
  const std::string path = win::pathUtf8(program);
  // The data is a command line: a quote cannot be written inside the quoted path at all.
  if (path.find_first_of("\"\r\n") != std::string::npos || path.find('\0') != std::string::npos) {
    return error("the program's path cannot be written into the autostart entry: " + path);
  }
  return "\"" + path + "\" --background";
}

Err setAutostartIn(const fs::path& program, bool on, const fs::path& place, bool /*reload*/) {
  if (place.empty()) return error("there is no place for the autostart entry");
  HKEY key = nullptr;
  if (on) {
    Result<std::string> data = autostartEntry(program);
    if (data.err) return data.err;
    const std::wstring text = win::wide(data.value);
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, place.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return registryError("open", place, rc);
    rc = ::RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return registryError("write", place, rc);
    return {};
  }
  LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, place.c_str(), 0, KEY_SET_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return registryError("open", place, rc);
  rc = ::RegDeleteValueW(key, valueName);
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return registryError("remove", place, rc);
  return {};
}

bool autostartEnabledIn(const fs::path& place) {
  if (place.empty()) return false;
  return ::RegGetValueW(HKEY_CURRENT_USER, place.c_str(), valueName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                        nullptr, nullptr) == ERROR_SUCCESS;
}

// The value has had one form only; whether it names this program is the install's matter.
bool autostartCurrentIn(const fs::path& /*program*/, const fs::path& place) { return autostartEnabledIn(place); }

}  // namespace tvn::platform
