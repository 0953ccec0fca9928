// Loopback ports: free ones, runs of free ones, and a listener that stands in for another program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "tools/harness/harness.h"

namespace tvn::harness {

namespace {

// A plain bind of 127.0.0.1:port (no listen); the socket, or -1.
int bindPort(int port) {
  // The socket is close-on-exec, so a child program started meanwhile does not inherit it and keep
  // the port held after this side closes its copy.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// ---- ports -------------------------------------------------------------------------------

int freePort() {
  // Binding port 0 makes the kernel pick a free port; getsockname then reads the number back in
  // network byte order.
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
  // With starts up to 60000, a run of up to 5536 ports ends at 65535 at the latest, the largest
  // number bindPort's cast to uint16_t can carry.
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
    // Closed on success and failure alike: the caller needs the ports free, and a failed attempt
    // must not hold ports the next one may try.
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

}  // namespace tvn::harness
