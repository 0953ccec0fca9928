#pragma once
// Hashes, keyed hashes and the comparison of secrets, from the system's crypto library (Linux:
// OpenSSL in platform/linux_crypto.cpp; Windows: BCrypt in platform/windows_crypto.cpp).
#include <string>
#include <string_view>

namespace tvn::platform {

// The SHA-256 digest of data: 32 raw bytes.
std::string sha256(std::string_view data);

// The HMAC-SHA256 of data under key: 32 raw bytes.
std::string hmacSha256(std::string_view key, std::string_view data);

// Whether a and b hold the same bytes, in a time that depends only on their lengths (for
// comparing secrets and proofs). Different lengths are unequal.
bool equalSecret(std::string_view a, std::string_view b);

}  // namespace tvn::platform
