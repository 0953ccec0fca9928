// Linux backend of the OS layer: who holds the far end of a TCP connection on this PC, from the
// kernel's socket tables (net/tcp, net/tcp6) and the descriptor lists of processes (PID/fd).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

namespace {

// The whole file (the tables report no size, so it is read to its end); empty when unreadable.
std::string readTable(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<uint32_t> hexNumber(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and the port (IPv6). The kernel prints each 32-bit
// word of the address as a number in this machine's byte order, so copying the number's bytes
// back gives the address bytes in network order. An IPv4 address becomes ::ffff:a.b.c.d.
std::optional<TcpEnd> parseEnd(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = s.substr(0, colon);
  const auto port = hexNumber(s.substr(colon + 1));
  if (!port || *port > 0xFFFF || (hex.size() != 8 && hex.size() != 32)) return std::nullopt;
  TcpEnd end;
  end.port = static_cast<int>(*port);
  const size_t words = hex.size() / 8;
  unsigned char* out = end.address.data() + (words == 1 ? 12 : 0);
  if (words == 1) end.address[10] = end.address[11] = 0xFF;
  for (size_t w = 0; w < words; ++w) {
    const auto word = hexNumber(hex.substr(w * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(out + w * 4, &*word, 4);
  }
  return end;
}

// The socket inode of the table row whose own end is at and whose peer is peer; 0 when there is
// none (a connection not yet accepted also shows inode 0).
unsigned long long rowInode(const std::string& table, const TcpEnd& at, const TcpEnd& peer) {
  size_t pos = table.find('\n');  // the first line names the columns
  while (pos != std::string::npos && pos + 1 < table.size()) {
    const size_t start = pos + 1;
    pos = table.find('\n', start);
    const std::string_view line(table.data() + start, (pos == std::string::npos ? table.size() : pos) - start);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    std::string_view fields[10];
    size_t count = 0, i = 0;
    while (count < 10) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      const size_t from = i;
      while (i < line.size() && line[i] != ' ') ++i;
      fields[count++] = line.substr(from, i - from);
    }
    if (count < 10) continue;
    const auto local = parseEnd(fields[1]);
    const auto remote = parseEnd(fields[2]);
    if (!local || !remote || !(*local == at) || !(*remote == peer)) continue;
    unsigned long long inode = 0;
    for (char c : fields[9]) {
      if (c < '0' || c > '9') {
        inode = 0;
        break;
      }
      inode = inode * 10 + static_cast<unsigned>(c - '0');
    }
    if (inode != 0) return inode;
  }
  return 0;
}

// Whether the process has the descriptor link text (for example "socket:[1234]") among its
// open descriptors.
bool holdsLink(const fs::path& procRoot, int pid, std::string_view link) {
  const fs::path fdDir = procRoot / std::to_string(pid) / "fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (!dir) return false;
  const int dirFd = ::dirfd(dir);
  bool found = false;
  char target[64];
  while (!found) {
    dirent* e = ::readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(dirFd, e->d_name, target, sizeof target);
    found = n >= 0 && std::string_view(target, static_cast<size_t>(n)) == link;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool peerHeldByIn(const fs::path& procRoot, const std::vector<int>& pids, const TcpEnd& local, const TcpEnd& remote) {
  if (pids.empty()) return false;
  // The far end's row: its own end is our remote end and its peer is us. An IPv4 connection to a
  // socket that also takes IPv6 shows in net/tcp6 with mapped addresses, which compare equal here.
  unsigned long long inode = 0;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    inode = rowInode(readTable(procRoot / table), remote, local);
    if (inode != 0) break;
  }
  if (inode == 0) return false;
  const std::string link = "socket:[" + std::to_string(inode) + "]";
  for (int pid : pids) {
    if (pid > 0 && holdsLink(procRoot, pid, link)) return true;
  }
  return false;
}

bool peerHeldBy(const std::vector<int>& pids, const TcpEnd& local, const TcpEnd& remote) {
  return peerHeldByIn("/proc", pids, local, remote);
}

}  // namespace tvn::platform
