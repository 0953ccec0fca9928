/*
 * Builds the bytes sent to the game server and decodes those received, keeping no state between
 * calls. A login block goes out through encodeFrame and a command through commandFrame, which adds
 * its terminator and then uses the same framing. On the way back, frameLength reads the length
 * from a header and answerText cleans the payload.
 */
#include "rat/wire.h"

#include <algorithm>

namespace tvn {

namespace {
constexpr uint64_t loginK = 0x04B05731;  // multiplier; its low byte is 49
constexpr uint64_t loginC = 0xEA710793;  // addend; its low byte is 147
}  // namespace

uint32_t frameLength(std::span<const uint8_t, ratFrameHeaderSize> header) {
  return static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
         (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
}

std::array<uint8_t, ratLoginBlockSize> loginPacket(std::span<const uint8_t> challenge, std::string_view user,
                                                   std::string_view password) {
  // Zero-filled, so short names and passwords are padded and byte 64 is still zero when mixing
  // starts.
  std::array<uint8_t, ratLoginBlockSize> b{};
  const size_t userLen = std::min<size_t>(32, user.size());
  const size_t passLen = std::min<size_t>(32, password.size());
  for (size_t i = 0; i < userLen; ++i) b[i] = static_cast<uint8_t>(user[i]);
  for (size_t i = 0; i < passLen; ++i) b[32 + i] = static_cast<uint8_t>(password[i]);

  // The challenge bytes count as signed 8-bit values in the sum.
  const size_t n = challenge.size();
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // The sign matters: 0xFF counts as -1 and adds 1 to the sum, not 65025.
    const int64_t c = static_cast<int8_t>(challenge[i]);
    sum += static_cast<uint64_t>(c * c) + i;
  }
  // Guards the modulo against zero. A 32-byte challenge repeats, so b[64] gets challenge[0].
  if (n > 0) {
    for (size_t j = 0; j < b.size(); ++j) b[j] = static_cast<uint8_t>(b[j] + challenge[j % n]);
  }

  // Unsigned 64-bit arithmetic wraps, which is what the transform expects.
  const uint64_t seed = (sum + n) * loginK + loginC;
  const uint64_t t1 = (seed % 65536) * loginK + 1;
  const uint64_t t2 = (t1 % 65536) * loginK + 1;
  // Must come before the loop below, whose added values depend on the byte's position.
  if (t2 % 2 == 1) std::reverse(b.begin(), b.end());

  uint64_t a = seed % 256;
  const uint64_t step = t1 % 256;
  uint64_t s = t2 % 65536;
  for (size_t j = 0; j < b.size(); ++j) {
    // Advances before use, so the first byte already gets the second state.
    s = (s * loginK + 1) % 65536;
    b[j] = static_cast<uint8_t>((b[j] + ((j + a) % 256) + (s % 256)) % 256);
    a = (a + step) % 256;
  }
  return b;
}

std::string encodeFrame(std::string_view payload) {
  const auto length = static_cast<uint32_t>(ratFrameHeaderSize + payload.size());
  std::string out;
  out.reserve(ratFrameHeaderSize + payload.size());
  for (uint8_t h : ratHeader) out.push_back(static_cast<char>(h));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  out.append(payload);
  return out;
}

std::string commandFrame(std::string_view command) {
  std::string payload;
  payload.reserve(command.size() + 1);
  payload.append(command);
  // The NUL counts towards the length: "GET GAMESTATE" is 13 bytes, giving a frame of 22.
  payload.push_back('\0');
  return encodeFrame(payload);
}

std::string answerText(std::string_view payload) {
  size_t end = payload.size();
  while (end > 0 && payload[end - 1] == '\0') --end;
  payload = payload.substr(0, end);
  std::string out;
  out.reserve(payload.size());
  for (size_t i = 0; i < payload.size(); ++i) {
    // A lone "\r" stays, so "\r\r\n" becomes "\r\n".
    if (payload[i] == '\r' && i + 1 < payload.size() && payload[i + 1] == '\n') continue;
    out.push_back(payload[i]);
  }
  return out;
}

}  // namespace tvn
