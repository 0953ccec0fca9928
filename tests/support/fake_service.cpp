#include "support/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "tools/harness/harness.h"

namespace tvn::test {

using namespace std::chrono_literals;

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // A closed or broken connection also counts as readable; the recv that follows tells which it
  // is.
  return ::poll(&p, 1, ms) > 0;
}

void sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes. MSG_NOSIGNAL makes a closed connection an error here
    // instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client gave up
    done += static_cast<size_t>(n);
  }
}

}  // namespace

FakeReply jsonReply(std::string body) {
  FakeReply r;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  return r;
}

FakeService::FakeService(std::function<FakeReply(const FakeRequest&)> answerFn) : answer(std::move(answerFn)) {
  // Another process can take the port between freePort() and bind, so a failure closes the socket
  // and tries a new port.
  for (int attempt = 0; attempt < 5 && listenFd < 0; ++attempt) {
    const int p = harness::freePort();
    if (p == 0) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0) {
      listenFd = fd;
      port = p;
    } else {
      ::close(fd);
    }
  }
  // Started after listenFd and port are set, so the thread can read listenFd without the lock.
  if (listenFd >= 0) acceptor = std::thread([this] { acceptLoop(); });
}

FakeService::~FakeService() {
  // Set before the wake-up below, so that a held reply wakes to see it and is dropped instead of
  // sent.
  stopping = true;
  {
    std::lock_guard lock(fakeMu);
    released = true;
  }
  releasedChanged.notify_all();
  // Only the acceptor adds to workers, so the list is final after this join.
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> left;
  {
    std::lock_guard lock(fakeMu);
    left.swap(workers);
  }
  // Joined without the lock, because serve() takes fakeMu itself and could otherwise never finish.
  for (auto& t : left) t.join();
  if (listenFd >= 0) ::close(listenFd);
}

std::string FakeService::base() const { return port ? "http://127.0.0.1:" + std::to_string(port) : ""; }

std::vector<FakeRequest> FakeService::requests() {
  std::lock_guard lock(fakeMu);
  return seen;
}

std::vector<std::string> FakeService::targets() {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.target);
  return out;
}

void FakeService::release() {
  {
    std::lock_guard lock(fakeMu);
    released = true;
  }
  releasedChanged.notify_all();
}

void FakeService::acceptLoop() {
  while (!stopping) {
    // The short wait lets the loop notice stopping; a blocking accept would hang the join in the
    // destructor.
    if (!readable(listenFd, 20)) continue;
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(fakeMu);
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeService::serve(int fd) {
  std::string head;
  // One deadline covers head and body together.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline && !stopping) {
    if (!readable(fd, 20)) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  const size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) {
    ::close(fd);
    return;
  }

  FakeRequest req;
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  // "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10, so the target is the 6 characters from 4.
  // With a single space both positions are equal and the target stays empty.
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.rfind(' ');
  req.method = requestLine.substr(0, sp1);
  if (sp1 != std::string::npos && sp2 > sp1) req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  for (size_t at = lineEnd + 2; at < end;) {
    const size_t next = head.find("\r\n", at);
    const std::string line = head.substr(at, next - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      // A repeated header keeps its last value.
      req.headers[lower(line.substr(0, colon))] = line.substr(v);
    }
    at = next + 2;
  }
  // The body: what came with the head, then the rest of Content-Length (bounded like the head).
  req.body = head.substr(end + 4);
  size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::strtoul(it->second.c_str(), nullptr, 10);
  // At most 4 MiB (4194304 bytes) are kept. A length that is no number parses as 0 and gives an
  // empty body.
  length = std::min<size_t>(length, 4u << 20);
  while (req.body.size() < length && std::chrono::steady_clock::now() < deadline && !stopping) {
    if (!readable(fd, 20)) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<size_t>(n));
  }
  if (req.body.size() > length) req.body.resize(length);
  {
    std::lock_guard lock(fakeMu);
    seen.push_back(req);
  }

  const FakeReply reply = answer(req);
  if (reply.hold) {
    std::unique_lock lock(fakeMu);
    // released stays true once set, so later held replies pass straight through. Without release()
    // the wait ends after 10 s.
    releasedChanged.wait_for(lock, 10s, [&] { return released; });
  }
  if (!stopping) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nConnection: close\r\n";
    if (!reply.noLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += reply.body;
    sendAll(fd, out);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace tvn::test
