// Windows backend of platform/crypto.h: the system's crypto library (BCrypt).
#include "platform/windows_common.h"

#include <bcrypt.h>

#include "platform/crypto.h"

namespace tvn::platform {

namespace {

constexpr ULONG digestBytes = 32;

// The provider of SHA-256, plain or keyed, opened once and shared by every thread (BCrypt
// algorithm handles may be used from several threads at once). Null when it cannot be opened.
BCRYPT_ALG_HANDLE provider(bool keyed) {
  static const BCRYPT_ALG_HANDLE plain = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? h : nullptr;
  }();
  static const BCRYPT_ALG_HANDLE hmac = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)) ? h
                                                                                                                       : nullptr;
  }();
  return keyed ? hmac : plain;
}

// The digest of data, keyed when key is given; empty on failure (as the Linux build does).
std::string digest(bool keyed, std::string_view key, std::string_view data) {
  BCRYPT_ALG_HANDLE alg = provider(keyed);
  if (!alg) return {};
  // BCrypt takes sizes as ULONG: larger inputs than that are not hashed here.
  if (key.size() > 0xFFFFFFFFu || data.size() > 0xFFFFFFFFu) return {};
  // An HMAC with an empty key still needs a key pointer that is not null.
  static unsigned char none = 0;
  unsigned char out[digestBytes];
  BCRYPT_HASH_HANDLE hash = nullptr;
  PUCHAR keyPtr = keyed ? (key.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()))) : nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, keyPtr, static_cast<ULONG>(keyed ? key.size() : 0), 0))) return {};
  bool ok = BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                            static_cast<ULONG>(data.size()), 0)) &&
            BCRYPT_SUCCESS(::BCryptFinishHash(hash, out, digestBytes, 0));
  ::BCryptDestroyHash(hash);
  if (!ok) return {};
  return std::string(reinterpret_cast<const char*>(out), digestBytes);
}

}  // namespace

std::string sha256(std::string_view data) { return digest(false, {}, data); }

std::string hmacSha256(std::string_view key, std::string_view data) { return digest(true, key, data); }

bool equalSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the earlier ones held; volatile keeps the compiler from
  // ending the loop early.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

}  // namespace tvn::platform
