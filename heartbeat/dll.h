#pragma once
// The installed heartbeat add-on: its version as the version block inside dinput8.dll tells it.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace tvn {

// The text as UTF-16 in little-endian byte order, without a byte-order mark; characters beyond
// the basic plane become surrogate pairs, and bytes that are not UTF-8 become U+FFFD.
std::string utf16Bytes(std::string_view text);

// The add-on version of the folder's dinput8.dll: empty when the file cannot be read or lacks
// the UTF-16 marker "NovaHQ" (another program's DLL); "unknown" when it has the marker but no
// complete fixed version block (signature FEEF04BD and the file version after it); else
// "a.b.c", or "a.b.c.d" when the last part is not 0. Reads the file in pieces, so any size works,
// and stops as soon as both were found.
std::string heartbeatVersion(const std::filesystem::path& folder);

// The version last read, and for which file: the folder, the modification time and the size.
struct InstalledCache {
  std::mutex installedMu;  // guards key and version; held while a changed DLL is read
  std::string key;
  std::string version;
};

// heartbeatVersion of the folder, read again only when the folder, the DLL's modification time
// or its size changed since the last call; empty when the DLL's status cannot be had.
std::string installedHeartbeat(InstalledCache& cache, const std::filesystem::path& folder);

}  // namespace tvn
