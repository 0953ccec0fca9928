#pragma once
// Generated stand-ins for the heartbeat add-on's dinput8.dll.
#include <cstdint>
#include <string>

namespace tvn::test {

// The UTF-16 little-endian marker text the add-on carries.
inline const std::string novaMarker("N\0o\0v\0a\0H\0Q\0", 12);

// A fixed version block: signature FEEF04BD, structure version, file version a.b.c.d, product
// version, and the rest of the fixed part.
std::string versionBlock(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// A small DLL-like file: a header, the marker inside a product-name text, padding, and the
// version resource with its block.
std::string heartbeatDll(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

}  // namespace tvn::test
