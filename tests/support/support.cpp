#include "support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace tvn::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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

// A plain bind of 127.0.0.1:port (no listen); the socket, or -1.
int bindPort(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects to 127.0.0.1:port within the deadline; the socket, or -1.
int connectLoopback(int port, Clock::time_point deadline) {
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
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, msLeft(deadline)) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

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
  r.status = std::atoi(line.c_str() + sp + 1);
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
  if (headOnly || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200)) return true;
  if (r.has("Content-Length")) {
    size_t want = std::strtoul(r.header("Content-Length").c_str(), nullptr, 10);
    if (r.body.size() >= want) {
      r.body.resize(want);
      return true;
    }
    return false;
  }
  return closed;
}

}  // namespace

// ---- folders and environment ------------------------------------------------------------

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tvn-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

EnvGuard::EnvGuard(std::string varName, std::optional<std::string> value) : name(std::move(varName)) {
  if (const char* v = std::getenv(name.c_str())) old = v;
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

EnvGuard::~EnvGuard() {
  if (old) ::setenv(name.c_str(), old->c_str(), 1);
  else ::unsetenv(name.c_str());
}

void writeConfig(const fs::path& appdata, const Json& members) {
  fs::create_directories(appdata / "Tolvane");
  std::ofstream(appdata / "Tolvane" / "config.json", std::ios::binary) << members.dump(2);
}

Json readConfig(const fs::path& appdata) {
  std::ifstream in(appdata / "Tolvane" / "config.json", std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  Json j = Json::parse(text.str(), nullptr, false);
  return j.is_discarded() ? Json(nullptr) : j;
}

// ---- ports -------------------------------------------------------------------------------

int freePort() {
  int fd = bindPort(0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int port = ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
  ::close(fd);
  return port;
}

int freePortRun(int count) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> base(20000, 60000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int first = base(rng);
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
      int fd = bindPort(first + i);
      if (fd < 0) break;
      held.push_back(fd);
    }
    bool all = static_cast<int>(held.size()) == count;
    for (int fd : held) ::close(fd);
    if (all) return first;
  }
  return 0;
}

PortBlocker::PortBlocker(int port) {
  fd = bindPort(port);
  ok = fd >= 0 && ::listen(fd, 1) == 0;
}

PortBlocker::~PortBlocker() {
  if (fd >= 0) ::close(fd);
}

// ---- HTTP --------------------------------------------------------------------------------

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
    hasHost = hasHost || sameName(k, "Host");
    req += k + ": " + v + "\r\n";
  }
  if (!hasHost) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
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
    if (n < 0) break;
    if (parseReply(raw, method == "HEAD", n == 0, r)) {
      done = true;
      break;
    }
    if (n == 0) break;
  }
  ::close(fd);
  if (!done) {
    r.status = 0;
    r.error = raw.empty() ? "no answer" : "incomplete answer: " + raw.substr(0, 200);
  }
  return r;
}

RawConn::RawConn(int port, std::chrono::milliseconds timeout) { fd = connectLoopback(port, Clock::now() + timeout); }

RawConn::~RawConn() {
  if (fd >= 0) ::close(fd);
}

RawConn::RawConn(RawConn&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

bool RawConn::send(std::string_view bytes) { return fd >= 0 && sendAll(fd, bytes, Clock::now() + 5s); }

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
  args.insert(args.begin(), TVN_PROGRAM);
  args.push_back("--background");
  std::map<std::string, std::string> fullEnv;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) fullEnv[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (auto& [k, v] : env) fullEnv[k] = v;
  std::vector<std::string> envText;
  for (auto& [k, v] : fullEnv) envText.push_back(k + "=" + v);

  // Everything the child needs is prepared before fork: after it only exec-safe calls follow.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid = ::fork();
  if (pid == 0) {
    ::dup2(devnull, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(devnull);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("fork failed");
  }
  reader = std::thread([this, o = outPipe[0], e = errPipe[0]] { readLoop(o, e); });
}

Program::~Program() {
  {
    std::lock_guard lock(outputMu);
    if (!exited) ::kill(pid, SIGKILL);
  }
  if (reader.joinable()) reader.join();
}

void Program::readLoop(int outFd, int errFd) {
  // Reads both streams until both end (the child exited, or was killed), then reaps the child.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(outputMu);
      (i == 0 ? stdoutText : stderrText).append(buf, static_cast<size_t>(n));
      outputChanged.notify_all();
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // Wait for the end without reaping, then reap under the lock: the destructor's kill can never
  // hit a reused process id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(outputMu);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  exited = true;
  if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
  outputChanged.notify_all();
}

bool Program::waitOutput(const std::string& text, std::chrono::milliseconds timeout, bool fromStderr) {
  std::unique_lock lock(outputMu);
  return outputChanged.wait_for(lock, timeout, [&] {
    return (fromStderr ? stderrText : stdoutText).find(text) != std::string::npos || exited;
  }) && (fromStderr ? stderrText : stdoutText).find(text) != std::string::npos;
}

bool Program::waitListening(std::chrono::milliseconds timeout) {
  // The line is "Tolvane listening on HOST:PORT".
  std::unique_lock lock(outputMu);
  auto lineEnd = [&] {
    size_t at = stdoutText.find(" listening on ");
    return at == std::string::npos ? std::string::npos : stdoutText.find('\n', at);
  };
  if (!outputChanged.wait_for(lock, timeout, [&] { return lineEnd() != std::string::npos || exited; })) return false;
  size_t eol = lineEnd();
  if (eol == std::string::npos) return false;
  size_t at = stdoutText.find(" listening on ");
  std::string addr = stdoutText.substr(at, eol - at);
  listenPort = std::atoi(addr.c_str() + addr.rfind(':') + 1);
  return listenPort > 0;
}

int Program::port() const { return listenPort; }

std::optional<int> Program::waitExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(outputMu);
  if (!outputChanged.wait_for(lock, timeout, [&] { return exited; })) return std::nullopt;
  return exitStatus;
}

bool Program::running() {
  std::lock_guard lock(outputMu);
  return !exited;
}

std::string Program::out() {
  std::lock_guard lock(outputMu);
  return stdoutText;
}

std::string Program::err() {
  std::lock_guard lock(outputMu);
  return stderrText;
}

}  // namespace tvn::test
