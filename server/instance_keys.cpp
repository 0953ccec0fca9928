/*
 * Keeps a running instance's ping secret and setup token, in memory under one mutex and as
 * owner-only files, and answers the checks made against them. loadPingSecret returns a stored or
 * new key without installing it, so setPingSecret has to follow before ownPingProof gives a proof.
 * openSetupToken puts a token in force, serveSetupLink trades it for a cookie, hasSetupCookie
 * checks that cookie on later requests, and closeSetupToken ends its use. Both files are written
 * under a temporary name and then moved into place.
 */
#include "server/instance_keys.h"

#include <filesystem>
#include <system_error>

#include "core/base64url.h"
#include "core/text.h"
#include "platform/crypto.h"
#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

constexpr unsigned ownerOnly = 0600;

// 32 strong random bytes in base64url; empty when the system gives none.
std::string randomText() {
  unsigned char bytes[32];
  if (!platform::strongRandom(bytes, sizeof bytes)) return {};
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

fs::path pingSecretPath() { return platform::settingsDir() / "instance-key"; }
fs::path setupTokenPath() { return platform::settingsDir() / "setup-token"; }

// The file's text without surrounding white space; nothing when it cannot be read.
std::optional<std::string> readTrimmed(const fs::path& file) {
  Result<std::string> r = platform::readFile(file);
  if (r.err) return std::nullopt;
  return std::string(trimSpace(r.value));
}

// Writes bytes to a new file of its own beside file with permissions 0600 (a file of that
// name left over is removed first, so it cannot keep wider permissions). The temporary name.
Result<fs::path> writeOwnerOnly(const fs::path& file, std::string_view bytes) {
  if (Err e = platform::makeDirs(file.parent_path(), 0755)) return e;
  const std::string tag = randomText();
  fs::path tmp = file;
  // The random part keeps two starts at the same moment from writing the same temporary file. It
  // stays in the target's folder, since a plain rename cannot cross file systems.
  tmp += "." + tag.substr(0, 12) + ".tmp";
  std::error_code ignored;
  fs::remove(tmp, ignored);
  if (Err e = platform::writeFile(tmp, bytes, ownerOnly)) {
    fs::remove(tmp, ignored);
    return e;
  }
  // The caller now owns this file and has to move it into place or remove it.
  return tmp;
}

}  // namespace

InstanceKeys& instanceKeys() {
  // Made on first use and left on the heap, so a thread still answering while the process exits
  // can lock keysMu.
  static InstanceKeys& keys = *new InstanceKeys;
  return keys;
}

std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (const size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  for (std::string_view part : splitOn(query, "&")) {
    const size_t eq = part.find('=');
    const std::string_view key = part.substr(0, eq);
    if (key != name) continue;
    // A bare "setup" without "=" counts as present with an empty value. Only the first "=" splits,
    // so "a=b=c" gives "b=c".
    return std::string(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
  }
  return std::nullopt;
}

std::string formDecoded(std::string_view value) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out += ' ';
    } else if (value[i] == '%' && i + 2 < value.size() && digit(value[i + 1]) >= 0 && digit(value[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, which is "+". It goes straight to out and both digits are
      // skipped, so a decoded "+" or "%" is not decoded again.
      out += static_cast<char>(digit(value[i + 1]) * 16 + digit(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::optional<std::string> cookieValue(const HttpRequest& req, std::string_view name) {
  for (const std::string& header : headerValues(req, "Cookie")) {
    for (std::string_view part : splitOn(header, ";")) {
      part = trimSpace(part);
      const size_t eq = part.find('=');
      if (eq == std::string_view::npos || trimSpace(part.substr(0, eq)) != name) continue;
      std::string_view value = trimSpace(part.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

// ---- the ping proof ----

Result<std::string> loadPingSecret() {
  const fs::path file = pingSecretPath();
  std::optional<std::string> have = readTrimmed(file);
  Result<unsigned> mode = platform::fileMode(file);
  // Any group or other bit makes the file unfit: 0600 & 077 is 0, while 0644 & 077 is 044. A mode
  // that cannot be read counts as not private.
  const bool private_ = !mode.err && (mode.value & 077) == 0;
  if (have && have->size() >= 32 && private_) return *have;

  const std::string secret = randomText();
  if (secret.empty()) return error("no random bytes for the instance key");
  Result<fs::path> tmp = writeOwnerOnly(file, secret + "\n");
  if (tmp.err) return tmp.err;
  std::error_code ignored;
  if (have) {
    // A key that others could read, or a damaged one: replaced.
    if (Err e = platform::replaceFile(tmp.value, file)) {
      fs::remove(tmp.value, ignored);
      return e;
    }
    return secret;
  }
  // Two starts at the same moment: the first key in place wins and both use it.
  Err e = platform::renameNoReplace(tmp.value, file);
  if (!e) return secret;
  fs::remove(tmp.value, ignored);
  if (e.code != std::errc::file_exists) return e;
  // The other start moved a finished file into place, so its key is taken instead of ours. The
  // length is tested again because the file may also be one that could not be read above.
  std::optional<std::string> theirs = readTrimmed(file);
  if (theirs && theirs->size() >= 32) return *theirs;
  return error("could not read " + platform::pathText(file));
}

void setPingSecret(std::string secret) {
  InstanceKeys& keys = instanceKeys();
  std::lock_guard lock(keys.keysMu);
  keys.pingSecret = std::move(secret);
}

// The alphabet has no space, so the nonce stays one field of the message that pingProof signs.
bool nonceShapeOK(std::string_view nonce) {
  if (nonce.size() < 16 || nonce.size() > 128) return false;
  for (char c : nonce) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string pingProof(std::string_view secret, int64_t port, std::string_view nonce) {
  const std::string message = "tvn-ping " + std::to_string(port) + " " + std::string(nonce);
  return base64url(platform::hmacSha256(secret, message));
}

std::string ownPingProof(int64_t port, std::string_view nonce) {
  if (!nonceShapeOK(nonce)) return {};
  std::string secret;
  {
    // Only the copy is made under the lock; the HMAC runs after it is released.
    InstanceKeys& keys = instanceKeys();
    std::lock_guard lock(keys.keysMu);
    secret = keys.pingSecret;
  }
  if (secret.empty()) return {};
  return pingProof(secret, port, nonce);
}

// ---- the setup token ----

Result<std::string> openSetupToken() {
  const std::string token = randomText();
  if (token.empty()) return error("no random bytes for the setup token");
  {
    InstanceKeys& keys = instanceKeys();
    std::lock_guard lock(keys.keysMu);
    // In force before the file is written, so whoever reads this token from the file finds it
    // already accepted here.
    keys.setupToken = token;
  }
  const fs::path file = setupTokenPath();
  Result<fs::path> tmp = writeOwnerOnly(file, token + "\n");
  if (tmp.err) return tmp.err;
  if (Err e = platform::replaceFile(tmp.value, file)) {
    std::error_code ignored;
    fs::remove(tmp.value, ignored);
    return e;
  }
  return token;
}

std::optional<std::string> savedSetupToken() {
  std::optional<std::string> token = readTrimmed(setupTokenPath());
  if (!token || token->empty()) return std::nullopt;
  return token;
}

void closeSetupToken() {
  {
    InstanceKeys& keys = instanceKeys();
    std::lock_guard lock(keys.keysMu);
    // Cleared first, so the token stops matching even when the file cannot be removed.
    keys.setupToken.clear();
  }
  std::error_code ignored;
  fs::remove(setupTokenPath(), ignored);
}

std::string currentSetupToken() {
  InstanceKeys& keys = instanceKeys();
  std::lock_guard lock(keys.keysMu);
  return keys.setupToken;
}

bool setupTokenMatches(std::string_view text) {
  // Compared on a copy, outside the lock. The empty test comes first so that an empty cookie
  // cannot match while no setup is open.
  const std::string token = currentSetupToken();
  return !token.empty() && platform::equalSecret(text, token);
}

bool hasSetupCookie(const HttpRequest& req) {
  std::optional<std::string> value = cookieValue(req, setupCookieName);
  return value && setupTokenMatches(*value);
}

std::string setupAddress(int64_t port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?setup=" + std::string(token);
}

void serveSetupLink(const HttpRequest&, HttpResponse& res, std::string_view token) {
  // Only a token that matched is copied into the header. A wrong one gets the same redirect
  // without a cookie, and a cookie set earlier stays.
  if (setupTokenMatches(token)) {
    addHeader(res, "Set-Cookie", std::string(setupCookieName) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict");
  }
  res.status = 303;
  setHeader(res, "Location", "/");
  // The requested address holds the token, so the answer is kept out of caches and the address out
  // of the Referer header.
  setHeader(res, "Cache-Control", "no-store");
  setHeader(res, "Referrer-Policy", "no-referrer");
  res.body.clear();
}

}  // namespace tvn
