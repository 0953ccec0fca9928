#pragma once
// Hashes, keyed hashes and the text form of secrets, all from the system's crypto library.
#include <string>
#include <string_view>

namespace tvn {

// The SHA-256 digest of data: 32 raw bytes.
std::string sha256(std::string_view data);

// The HMAC-SHA256 of data under key: 32 raw bytes.
std::string hmacSha256(std::string_view key, std::string_view data);

// Whether a and b hold the same bytes, in a time that depends only on their lengths (for
// comparing secrets and proofs). Different lengths are unequal.
bool equalSecret(std::string_view a, std::string_view b);

// The bytes in base64url without padding (the URL- and cookie-safe alphabet "A-Z a-z 0-9 - _").
std::string base64url(std::string_view bytes);

}  // namespace tvn
