#pragma once
// The one Remote Admin connection to the game server: dial, challenge login, command exchange,
// the probe before each list, one transparent reconnect after the server dropped an idle
// connection, and the error texts the user sees.
//
// Every live request to the game server goes through rat() (or ratDo() on ratShared for the
// bot). A whole command list runs under ratConn::mu, so no other caller's command comes between
// its commands. No caller may hold another lock of its own while calling either; the progress
// callback runs with mu held and may take the job-record lock (order: mu, then jobMu).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "platform/platform.h"

namespace tvn {

// Called after each command of a list with (commands done so far, total commands).
using RatProgress = std::function<void(size_t done, size_t total)>;

// One command list sent inside a hold of the connection: one answer per command, or the first
// error.
using HeldExchange =
    std::function<Result<std::vector<std::string>>(const std::vector<std::string>& commands, const RatProgress& progress)>;
// What runs under one hold: its exchanges follow each other with no other caller's command in
// between. Its error (or none) is the hold's.
using RatHoldBody = std::function<Err(const HeldExchange& exchange)>;

// The open TCP connection; its definition stays inside conn.cpp.
struct ratSocket;

struct ratConn {
  std::mutex mu;                     // held for the whole of one ratDo call
  std::unique_ptr<ratSocket> conn;   // the logged-in connection, or none
  std::string key;                   // "host|port|user|password" that conn logged in with; empty when none

  // Time limits of one dial, one write and one read. Only tests change them.
  std::chrono::milliseconds dialLimit{5000};
  std::chrono::milliseconds writeLimit{5000};
  std::chrono::milliseconds readLimit{8000};

  // The processes that count as the game. When the connection goes to this PC (a loopback
  // address, or one of its own), the socket at the far end must be held by one of them before
  // the login block is sent; otherwise connect fails with "The Remote Admin port N is held by
  // another program, not the game." and the password never leaves. Called under mu. By default
  // platform::gameProcesses; only tests that serve Remote Admin from a stand-in program point it
  // elsewhere (before the connection is used).
  std::function<std::vector<int>()> gameProcesses;

  explicit ratConn(std::function<std::vector<int>()> games = platform::gameProcesses);
  ~ratConn();
  ratConn(const ratConn&) = delete;
  ratConn& operator=(const ratConn&) = delete;

  // Runs the command list (the description's "do"): reads the settings, takes mu, connects or
  // reuses the connection, probes with "GET GAMESTATE" unless the list is exactly that one
  // command, then sends each command in order. One answer text per command, or the first error.
  // Skips the game-folder check of rat(); the bot calls this directly on ratShared.
  Result<std::vector<std::string>> ratDo(const std::string& password, const std::vector<std::string>& commands,
                                         const RatProgress& progress = {});

  // Runs body with mu held for its whole length, so a check and the command it guards (a
  // player's place, then the kick) go to the server with nothing in between. Each exchange is
  // sent as ratDo sends a list, but the probe is made once per hold, and not at all when the
  // first list begins with "GET GAMESTATE" (its answer is the probe). body must not call ratDo,
  // hold or rat.
  Err hold(const std::string& password, const RatHoldBody& body);

  // The steps below expect the caller to hold mu (ratDo does).

  // Closes any open connection, dials host:port, reads the challenge, checks that a connection to
  // this PC reached the game (see gameProcesses) and logs in.
  Err connect(const std::string& host, int64_t port, const std::string& user, const std::string& password);
  // Writes one command frame and returns the answer text.
  Result<std::string> send(std::string_view command);
  // Reads one frame and returns its payload bytes.
  Result<std::string> readFrame();
  // Resets the connection (zero linger) if one is open, then forgets it and the key.
  void abort();
};

// The connection shared by the whole program.
extern ratConn& ratShared;

// The one way to send commands to the game server: refuses while the game folder is not set up,
// otherwise ratShared.ratDo with the same arguments.
Result<std::vector<std::string>> rat(const std::string& password, const std::vector<std::string>& commands,
                                     const RatProgress& progress = {});

// hold on ratShared after the same check as rat(); every error has the kind unreachable.
Err ratHold(const std::string& password, const RatHoldBody& body);

// Distinct error values that callers compare with sameErr. Every error of rat() has the kind
// unreachable (answered 502).
extern const Err errLoginRefused;
extern const Err errMapChanging;

// True when the error carries the code of a connection the peer closed, reset or aborted (or our
// own socket closed under the operation).
bool isClosed(const Err& e);

// Whether the text is one IP address exactly as the address parser writes it back (IPv4 dotted,
// IPv6 compressed in lower case), so nothing can ride along after it: the parser stops at a NUL
// and drops the zone of an address that is not link-local. A link-local IPv6 address may carry
// its zone when that is the plain name of an interface of this PC ("fe80::1%eth0"): letters,
// digits, "_", "." and "-", at most 15.
bool isRatAddress(const std::string& text);

// The address dialled: "[host]:port" when the host contains a colon (IPv6), else "host:port".
std::string ratDialAddress(std::string_view host, int64_t port);

// The factor for the pauses after a map change, read once at start from TVN_RAT_SPEED.
double ratSpeed();
// The rule behind it: a finite decimal number greater than 0, otherwise 1.0.
double parseRatSpeed(const char* value);

}  // namespace tvn
