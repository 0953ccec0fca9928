// The settings decoder over any file. The oracle: whatever it takes, writing the settings and
// decoding them again gives the same settings, and the web port stays in its range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvn::Config c;
  if (!tvn::decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size), c)) return 0;
  if (c.WebPort < 1024 || c.WebPort > 65535) __builtin_trap();
  const std::string once = tvn::serializeConfig(c);
  tvn::Config again;
  if (!tvn::decodeConfig(once, again)) __builtin_trap();
  if (tvn::serializeConfig(again) != once) __builtin_trap();
  return 0;
}
