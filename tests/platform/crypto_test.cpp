/*
 * Checks the digests against known answers, turned into hex for comparison, and the secret
 * comparison on equal, differing, longer and empty input.
 */
#include <gtest/gtest.h>

#include "platform/crypto.h"

namespace tvn {
namespace {

// Bytes are taken as unsigned: from 0x80 up a signed char could be negative and index outside
// digits. 0xBA gives 11 and 10, so "ba".
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Published test vectors: FIPS 180-2 for SHA-256, RFC 4231 case 2 for HMAC-SHA256.
TEST(Crypto, DigestsMatchPublishedVectors) {
  EXPECT_EQ(hex(platform::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(platform::hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, SecretsCompareByContentAndLength) {
  EXPECT_TRUE(platform::equalSecret("", ""));
  EXPECT_TRUE(platform::equalSecret("proof", "proof"));
  EXPECT_FALSE(platform::equalSecret("proof", "proog"));
  EXPECT_FALSE(platform::equalSecret("proof", "proof!"));
  EXPECT_FALSE(platform::equalSecret("", "x"));
}
}  // namespace
}  // namespace tvn
