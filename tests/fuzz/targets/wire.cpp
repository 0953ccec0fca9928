// The Remote Admin frame reader over any byte stream: each frame's length is checked before its
// payload is taken, payloads become answer texts, and a payload framed again reads back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rat/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  while (stream.size() >= tvn::ratFrameHeaderSize) {
    std::span<const uint8_t, tvn::ratFrameHeaderSize> header(reinterpret_cast<const uint8_t*>(stream.data()),
                                                             tvn::ratFrameHeaderSize);
    const uint32_t length = tvn::frameLength(header);
    if (!tvn::frameLengthOk(length)) break;  // the connection would be dropped here
    if (length < tvn::ratMinFrameLength || length > tvn::ratMaxFrameLength) __builtin_trap();
    if (stream.size() < length) break;  // would wait for more bytes
    std::string_view payload = stream.substr(tvn::ratFrameHeaderSize, length - tvn::ratFrameHeaderSize);
    std::string text = tvn::answerText(payload);
    if (text.size() > payload.size()) __builtin_trap();

    std::string again = tvn::encodeFrame(payload);
    std::span<const uint8_t, tvn::ratFrameHeaderSize> againHeader(reinterpret_cast<const uint8_t*>(again.data()),
                                                                  tvn::ratFrameHeaderSize);
    if (tvn::frameLength(againHeader) != length || std::string_view(again).substr(8) != payload) __builtin_trap();
    stream.remove_prefix(length);
  }
  (void)tvn::loginPacket(std::span<const uint8_t>(data, size), stream, stream);
  return 0;
}
