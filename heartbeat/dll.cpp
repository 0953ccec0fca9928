#include "heartbeat/dll.h"

#include <cstdint>

#include <fmt/format.h>

#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

// One code point from the front of s (advancing it); an invalid sequence gives U+FFFD and
// consumes one byte.
char32_t nextCodePoint(std::string_view& s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  bool ok = len != 0 && len <= s.size();
  for (size_t i = 1; ok && i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    ok = (b & 0xC0) == 0x80;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  ok = ok && cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  if (!ok) {
    s.remove_prefix(1);
    return 0xFFFD;
  }
  s.remove_prefix(len);
  return cp;
}

void putUnit(std::string& out, uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The fixed version block opens with the signature FEEF04BD stored little-endian; the file
// version's halves follow at 8 and 12 bytes after it.
constexpr std::string_view versionSignature("\xBD\x04\xEF\xFE", 4);
constexpr size_t versionBlockBytes = 16;

}  // namespace

std::string utf16Bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  while (!text.empty()) {
    const char32_t cp = nextCodePoint(text);
    if (cp < 0x10000) {
      putUnit(out, cp);
    } else {
      const uint32_t v = cp - 0x10000;
      putUnit(out, 0xD800 | (v >> 10));
      putUnit(out, 0xDC00 | (v & 0x3FF));
    }
  }
  return out;
}

std::string heartbeatVersion(const fs::path& folder) {
  const std::string marker = utf16Bytes("NovaHQ");

  // Each piece is searched together with the last bytes of the one before, so a marker or a
  // signature that spans two pieces is found; block collects the bytes from the first
  // signature on until it holds the whole fixed part.
  const size_t carry = marker.size() - 1;
  std::string window;
  bool hasMarker = false;
  bool hasSignature = false;
  std::string block;
  const Err read = platform::readFilePieces(folder / "dinput8.dll", 1 << 20, [&](std::string_view fresh) {
    if (hasSignature && block.size() < versionBlockBytes) {
      block.append(fresh.substr(0, versionBlockBytes - block.size()));
    }
    window.append(fresh);
    if (!hasMarker) hasMarker = window.find(marker) != std::string::npos;
    if (!hasSignature) {
      const size_t at = window.find(versionSignature);
      if (at != std::string::npos) {
        hasSignature = true;
        block = window.substr(at, versionBlockBytes);
      }
    }
    if (hasMarker && hasSignature && block.size() >= versionBlockBytes) return false;
    window.erase(0, window.size() > carry ? window.size() - carry : 0);
    return true;
  });
  if (read) return "";
  if (!hasMarker) return "";
  if (block.size() < versionBlockBytes) return "unknown";

  const uint32_t ms = le32(block, 8);
  const uint32_t ls = le32(block, 12);
  std::string version = fmt::format("{}.{}.{}", ms >> 16, ms & 0xFFFF, ls >> 16);
  if ((ls & 0xFFFF) != 0) version += fmt::format(".{}", ls & 0xFFFF);
  return version;
}

std::string installedHeartbeat(InstalledCache& cache, const fs::path& folder) {
  const std::optional<platform::FileStamp> stamp = platform::fileStamp(folder / "dinput8.dll");
  if (!stamp) return "";
  const std::string key = fmt::format("{}|{}|{}", platform::pathText(folder), stamp->modified, stamp->size);

  std::lock_guard lock(cache.installedMu);
  if (key != cache.key) {
    cache.version = heartbeatVersion(folder);
    cache.key = key;
  }
  return cache.version;
}

}  // namespace tvn
