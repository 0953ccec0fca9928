#pragma once
// The text form of random bytes and keyed hashes in addresses and cookies.
#include <string>
#include <string_view>

namespace tvn {

// The bytes in base64url without padding (the URL- and cookie-safe alphabet "A-Z a-z 0-9 - _").
std::string base64url(std::string_view bytes);

}  // namespace tvn
