#pragma once
// Helpers shared by the test suites. Everything here talks only to the loopback address, and
// every wait is bounded by a deadline.
//
//   tvn::test::TempDir dir;                        // removed again at the end of the test
//   tvn::test::writeConfig(dir.path, {{"web_port", port}});
//   tvn::test::Program p({}, {{"APPDATA", dir.path.string()}});   // always adds --background
//   ASSERT_TRUE(p.waitListening());
//   auto r = tvn::test::httpRequest(p.port(), "GET", "/api/ping");
//   EXPECT_EQ(r.status, 200);
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "tools/harness/harness.h"

namespace tvn::test {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Temporary folders, environment guards and ports come from the harness the benchmarks share.
using harness::EnvGuard;
using harness::freePort;
using harness::freePortRun;
using harness::PortBlocker;
using harness::TempDir;

// Writes <appdata>/Tolvane/config.json with exactly these members (the program fills in the
// rest from its defaults).
void writeConfig(const std::filesystem::path& appdata, const Json& members);
// Reads <appdata>/Tolvane/config.json (null when missing or unreadable).
Json readConfig(const std::filesystem::path& appdata);

struct HttpReply {
  int status = 0;          // 0 when no answer came (error says why)
  Headers headers;         // in arrival order
  std::string body;
  std::string error;       // empty on success
  // The first header of that name, ignoring letter case; empty when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// One HTTP/1.1 request on a fresh connection to 127.0.0.1:port ("Connection: close").
// Host defaults to "127.0.0.1:PORT" unless headers give one; Content-Length is added for a body.
HttpReply httpRequest(int port, const std::string& method, const std::string& path, const Headers& headers = {},
                      const std::string& body = "", std::chrono::milliseconds timeout = 10s);

// Opens the setup the way the owner's browser does: reads the token from
// <appdata>/Tolvane/setup-token and sends GET /?setup=TOKEN to the program on port. The Cookie
// header value the setup routes then accept ("tvn_setup=..."); empty, after a test failure,
// when there was no token or no cookie came back.
std::string setupCookie(int port, const std::filesystem::path& appdata);

// A raw TCP connection to 127.0.0.1:port for tests that misbehave on purpose (slow or idle
// clients). Closed on destruction.
struct RawConn {
  explicit RawConn(int port, std::chrono::milliseconds timeout = 5s);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  RawConn(RawConn&& other) noexcept;
  bool connected() const { return fd >= 0; }
  // Sends all bytes; false when the connection is gone.
  bool send(std::string_view bytes);
  // Reads whatever arrives until the peer closes or the timeout passes. closed tells which.
  std::string readUntilClosed(std::chrono::milliseconds timeout, bool& closed);
  // Reads until what arrived (since the last call) contains text, the peer closes, or the
  // timeout passes; returns what arrived.
  std::string readUntil(std::string_view text, std::chrono::milliseconds timeout);
  int fd = -1;
};

// The program under test (TVN_PROGRAM), started as a child process with the given arguments
// and "--background" appended, and the given environment variables set on top of this
// process's own. Standard output and standard error are captured. The child is killed and
// reaped on destruction. A failed start is a test failure.
struct Program {
  Program(std::vector<std::string> args, std::map<std::string, std::string> env);

  // Waits until standard output (or, with fromStderr, standard error) contains text.
  bool waitOutput(const std::string& text, std::chrono::milliseconds timeout = 20s, bool fromStderr = false);
  // Waits for the "listening on HOST:PORT" line; port() then gives the port.
  bool waitListening(std::chrono::milliseconds timeout = 20s);
  int port() const;
  // Waits for the child to end; its exit status, or nothing on time-out or death by a signal.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = 20s);
  bool running();

  std::string out();  // captured standard output so far
  std::string err();  // captured standard error so far

  pid_t pid = -1;

 private:
  harness::Child child;
  int listenPort = 0;
};

}  // namespace tvn::test
