/*
 * Builds a fake add-on DLL as a byte string, heartbeatDll wrapping versionBlock's output in UTF-16
 * texts and zero padding.
 */
#include "addon_dll.h"

namespace tvn::test {

namespace {

void le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Adds no terminator, so callers append the zero bytes; only ASCII input gives valid UTF-16.
std::string wide(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace

std::string versionBlock(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  std::string out;
  le32(out, 0xFEEF04BD);
  le32(out, 0x00010000);
  le32(out, uint32_t{a} << 16 | b);
  le32(out, uint32_t{c} << 16 | d);
  le32(out, uint32_t{a} << 16 | b);
  le32(out, uint32_t{c} << 16 | d);
  // Brings the block to 52 bytes, after six 4-byte values.
  out.append(28, '\0');  // flags, OS, type, subtype, date
  return out;
}

std::string heartbeatDll(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  std::string out = "MZ";
  // With "MZ" this makes 512 bytes before the first text.
  out.append(510, '\0');
  out += wide("ProductName") + std::string(2, '\0') + wide("NovaHQ Heartbeat") + std::string(2, '\0');
  out.append(64, '\0');
  out += wide("VS_VERSION_INFO") + std::string(4, '\0');
  out += versionBlock(a, b, c, d);
  out.append(128, '\0');
  return out;
}

}  // namespace tvn::test
