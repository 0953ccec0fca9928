/*
 * Gives tests an HTTP client, a raw connection and a handle on the program run as a child process.
 * The socket helpers work on non-blocking sockets with an absolute deadline, so connecting,
 * sending and reading in one request share a single time budget. httpRequest parses everything
 * received so far after each read, until parseReply finds the answer complete. Socket failures
 * come back as return values, while setupCookie and a failed program start also record a test
 * failure. A test calls waitListening before it uses port().
 */
#include "support/support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace tvn::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, since poll would take that as waiting without end; after the deadline poll
  // just looks once.
  return left < 0 ? 0 : static_cast<int>(left);
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Connects to 127.0.0.1:port within the deadline; the socket, or -1.
int connectLoopback(int port, Clock::time_point deadline) {
  // Non-blocking, so that poll can enforce the deadline on the connect and on later sends.
  // SOCK_CLOEXEC keeps child programs from inheriting the socket and holding the connection open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // The socket becomes writable when the attempt ends, whether it worked or not, so SO_ERROR has
    // to tell which.
    if (::poll(&p, 1, msLeft(deadline)) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The send buffer is full: wait for room, then try the same bytes again. The deadline counts
      // only in this wait.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, msLeft(deadline)) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Kept apart from -1 so that readUntilClosed can tell a silent peer from a reset.
constexpr ssize_t timedOut = -2;

// Reads once (waiting until the deadline): the number of bytes appended, 0 when the peer closed,
// -1 on an error (a reset), timedOut when nothing came in time.
ssize_t readSome(int fd, std::string& into, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return timedOut;
    if (ready < 0) return -1;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // poll can report data that recv then does not find. Going round again is bounded, because
    // msLeft shrinks towards 0.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n > 0) into.append(buf, static_cast<size_t>(n));
    return n;
  }
}

// Parses a complete or partial answer; true when it is complete (given whether the peer closed).
bool parseReply(const std::string& raw, bool headOnly, bool closed, HttpReply& r) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t sp = line.find(' ');
  if (line.rfind("HTTP/", 0) != 0 || sp == std::string::npos) return false;
  // In "HTTP/1.1 303 See Other" the first space is at 8, so atoi starts at 9 and stops after 303.
  r.status = std::atoi(line.c_str() + sp + 1);
  // The same r is filled again after each read; without this the headers of earlier attempts would
  // pile up.
  r.headers.clear();
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  r.body = raw.substr(end + 4);
  // These answers have no body. A HEAD answer may still announce a Content-Length, and waiting for
  // those bytes would run into the timeout.
  if (headOnly || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200)) return true;
  if (r.has("Content-Length")) {
    size_t want = std::strtoul(r.header("Content-Length").c_str(), nullptr, 10);
    // With Content-Length 5, a body of 3 bytes means read on, and one of 7 is cut to 5.
    if (r.body.size() >= want) {
      r.body.resize(want);
      return true;
    }
    return false;
  }
  // Without a length only the peer's close marks the end of the body.
  return closed;
}

}  // namespace

// An absent header and an empty one both give an empty text; has() tells them apart.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return {};
}

bool HttpReply::has(std::string_view name) const {
  for (const auto& h : headers) {
    if (sameName(h.first, name)) return true;
  }
  return false;
}

HttpReply httpRequest(int port, const std::string& method, const std::string& path, const Headers& headers,
                      const std::string& body, std::chrono::milliseconds timeout) {
  HttpReply r;
  auto deadline = Clock::now() + timeout;
  int fd = connectLoopback(port, deadline);
  if (fd < 0) {
    r.error = "could not connect";
    return r;
  }
  std::string req = method + " " + path + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& [k, v] : headers) {
    // A Host from the test takes the place of the default, so a test can send a foreign one.
    hasHost = hasHost || sameName(k, "Host");
    req += k + ": " + v + "\r\n";
  }
  if (!hasHost) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A Content-Length among the given headers is sent too, so pass one only with an empty body.
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  if (!sendAll(fd, req, deadline)) {
    ::close(fd);
    r.error = "could not send";
    return r;
  }
  std::string raw;
  bool done = false;
  for (;;) {
    ssize_t n = readSome(fd, raw, deadline);
    // Covers both an error and a time-out; whatever arrived before goes into the error text below.
    if (n < 0) break;
    if (parseReply(raw, method == "HEAD", n == 0, r)) {
      done = true;
      break;
    }
    if (n == 0) break;
  }
  ::close(fd);
  if (!done) {
    // parseReply may have set the status from a partial answer. Back to 0, it tells callers that
    // no complete answer came; headers and body keep what was parsed.
    r.status = 0;
    r.error = raw.empty() ? "no answer" : "incomplete answer: " + raw.substr(0, 200);
  }
  return r;
}

std::string setupCookie(int port, const fs::path& appdata) {
  // White space at the end is stripped, as a line end from the file would break the request line.
  std::string token = harness::fileText(appdata / "Tolvane" / "setup-token");
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  if (token.empty()) {
    ADD_FAILURE() << "no setup token in " << (appdata / "Tolvane" / "setup-token");
    return {};
  }
  HttpReply r = httpRequest(port, "GET", "/?setup=" + token);
  const std::string set = r.header("Set-Cookie");
  if (r.status != 303 || !set.starts_with("tvn_setup=")) {
    ADD_FAILURE() << "the setup address gave no cookie: " << r.status << " " << set << r.error;
    return {};
  }
  // Drops the attributes: "tvn_setup=abc; Path=/" becomes "tvn_setup=abc". Without a semicolon the
  // whole text stays.
  return set.substr(0, set.find(';'));
}

// A failed connect leaves fd at -1; send then gives false and the reads return empty at once.
RawConn::RawConn(int port, std::chrono::milliseconds timeout) { fd = connectLoopback(port, Clock::now() + timeout); }

RawConn::~RawConn() {
  if (fd >= 0) ::close(fd);
}

// Leaves -1 behind, so the moved-from object does not close the socket.
RawConn::RawConn(RawConn&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

bool RawConn::send(std::string_view bytes) { return fd >= 0 && sendAll(fd, bytes, Clock::now() + 5s); }

// On a time-out the text so far is still returned, with closed false. Without a connection closed
// is false as well.
std::string RawConn::readUntilClosed(std::chrono::milliseconds timeout, bool& closed) {
  std::string got;
  closed = false;
  auto deadline = Clock::now() + timeout;
  while (fd >= 0) {
    ssize_t n = readSome(fd, got, deadline);
    if (n == timedOut) break;
    if (n <= 0) {  // an orderly close or a reset
      closed = true;
      break;
    }
  }
  return got;
}

// The result can run past text, since a read takes whatever has arrived. Those bytes are used up:
// the next call starts empty and cannot match across the two.
std::string RawConn::readUntil(std::string_view text, std::chrono::milliseconds timeout) {
  std::string got;
  auto deadline = Clock::now() + timeout;
  while (fd >= 0 && got.find(text) == std::string::npos) {
    if (readSome(fd, got, deadline) <= 0) break;
  }
  return got;
}

// ---- the program as a child process ------------------------------------------------------

Program::Program(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // The program's path comes first because Child::start runs the first argument.
  args.insert(args.begin(), TVN_PROGRAM);
  args.push_back("--background");
  harness::Launch launch;
  launch.args = std::move(args);
  // The add-on release check of a signed-in state poll goes to loopback, never out: a closed
  // port answers at once.
  env.try_emplace("TVN_GH_API", "http://127.0.0.1:9");
  launch.env = std::move(env);
  // ADD_FAILURE does not leave the test, so the code after a failed start still runs.
  if (Err e = child.start(std::move(launch))) ADD_FAILURE() << e.text;
  pid = child.pid;
}

// Searches all output since the start, so text printed before this call counts too.
bool Program::waitOutput(const std::string& text, std::chrono::milliseconds timeout, bool fromStderr) {
  return child.waitOutput(text, timeout, fromStderr);
}

// Also gives false as soon as the child ends without the line, so a crash at start does not use up
// the whole timeout.
bool Program::waitListening(std::chrono::milliseconds timeout) {
  // The line is "Tolvane listening on HOST:PORT".
  std::optional<std::string> line = child.waitLine(" listening on ", timeout);
  if (!line) return false;
  // The last colon is the one before the port, even for a host such as "[::1]". Without a colon
  // npos + 1 wraps to 0, and atoi gives 0 for a line that starts with a letter.
  listenPort = std::atoi(line->c_str() + line->rfind(':') + 1);
  return listenPort > 0;
}

// 0 until waitListening() has read the line.
int Program::port() const { return listenPort; }

// Death by a signal gives nothing as well; running() tells it from a time-out.
std::optional<int> Program::waitExit(std::chrono::milliseconds timeout) { return child.waitExit(timeout); }

bool Program::running() { return child.running(); }

std::string Program::out() { return child.out(); }

std::string Program::err() { return child.err(); }

}  // namespace tvn::test
