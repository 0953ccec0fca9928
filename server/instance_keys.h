#pragma once
// The two secrets of a running instance, both kept as owner-only files in the settings folder:
//   instance-key  made on the first start and kept; the running program proves with it, in its
//                 ping answer, that it is this program of this user (a second start checks the
//                 proof before it hands over).
//   setup-token   made at every start while the setup is not done, removed when it is saved;
//                 only a browser that opened the setup address with it (and so got the setup
//                 cookie) may run the setup.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/err.h"
#include "server/http.h"

namespace tvn {

// The secrets the running program answers with. One per process (instanceKeys()).
struct InstanceKeys {
  std::mutex keysMu;       // guards the two below; nothing else is locked under it
  std::string pingSecret;  // empty: the ping gives no proof
  std::string setupToken;  // empty: no setup address is open
};

// The process-wide record (never destroyed).
InstanceKeys& instanceKeys();

// The name of the setup cookie.
inline constexpr std::string_view setupCookieName = "tvn_setup";
// The refusal of a setup route to a browser on this PC without the setup cookie.
inline constexpr std::string_view setupRefusal =
    "Open Tolvane from its menu entry or the address it printed to finish the setup.";

// The value of the first query parameter of that name in a request target ("/p?a=1&b=2"),
// exactly as sent (no percent decoding); nothing when it is absent.
std::optional<std::string> queryValue(std::string_view target, std::string_view name);

// A query value as a form sends it, decoded: "+" is a space and "%XX" a byte; a "%" without two
// hex digits stays as it is.
std::string formDecoded(std::string_view value);

// The value of the first cookie of that name over all Cookie headers (surrounding double quotes
// removed), if any.
std::optional<std::string> cookieValue(const HttpRequest& req, std::string_view name);

// ---- the ping proof ----

// Reads the ping secret from the settings folder's instance-key, or, when that is missing,
// empty or readable by others, makes a new one (32 strong random bytes in base64url) and
// saves it there with permissions 0600. The error says why neither worked.
Result<std::string> loadPingSecret();

// Sets the secret the ping answers with (empty: no proof).
void setPingSecret(std::string secret);

// Whether a nonce may be answered: 16 to 128 characters of the base64url alphabet.
bool nonceShapeOK(std::string_view nonce);

// The proof for a nonce sent to the instance listening on port: the HMAC-SHA256 of
// "tvn-ping PORT NONCE" under the secret, in base64url. Binding the port means an answer
// relayed from an instance on another port does not pass.
std::string pingProof(std::string_view secret, int64_t port, std::string_view nonce);

// The proof this process gives for a nonce on that port; empty when it has no secret or the
// nonce has the wrong shape.
std::string ownPingProof(int64_t port, std::string_view nonce);

// ---- the setup token ----

// Makes a new setup token (32 strong random bytes in base64url), writes it to the settings
// folder's setup-token with permissions 0600 (replacing an older one) and makes it the one the
// setup address accepts. The error says why the file could not be written; the token then
// still works in this process (the printed address carries it). An empty token (no random
// source) is an error and opens nothing.
Result<std::string> openSetupToken();

// The token in the settings folder's setup-token, as the running instance wrote it; nothing
// when the file is missing, unreadable or empty.
std::optional<std::string> savedSetupToken();

// The setup address accepts no token any more, and the file setup-token is removed (a missing
// one is fine). Called when the setup is saved, and at a start with the setup already done.
void closeSetupToken();

// The token the setup address accepts now (empty: none).
std::string currentSetupToken();

// Whether text is the current setup token (compared in constant time); false without one.
bool setupTokenMatches(std::string_view text);

// Whether the request carries the setup cookie with the current token.
bool hasSetupCookie(const HttpRequest& req);

// "http://127.0.0.1:PORT/?setup=TOKEN": the address that opens the setup.
std::string setupAddress(int64_t port, std::string_view token);

// GET /?setup=TOKEN: with the current token, sets the setup cookie (HttpOnly, SameSite=Strict,
// Path=/); with any value, answers 303 to "/" so that the token leaves the address bar.
void serveSetupLink(const HttpRequest& req, HttpResponse& res, std::string_view token);

}  // namespace tvn
