// Windows backend of the OS layer: who holds the far end of a TCP connection on this PC, from the
// system's TCP tables with the owning process of each row (GetExtendedTcpTable).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows_common.h"

#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

namespace {

// The whole table of one family with the owning process of each row; empty when it cannot be had.
// The table may grow between the size asked and the read: a few tries.
std::vector<unsigned char> tcpTable(ULONG family) {
  std::vector<unsigned char> buf;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD rc = ::GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                           TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(size + 4096);
    size = static_cast<DWORD>(buf.size());
  }
  return {};
}

// A port as the tables hold it (network byte order in the low 16 bits).
int tablePort(DWORD port) { return ntohs(static_cast<u_short>(port & 0xFFFF)); }

// An IPv4 address of the table (network byte order) as ::ffff:a.b.c.d.
std::array<unsigned char, 16> mapped(DWORD address) {
  std::array<unsigned char, 16> out{};
  out[10] = out[11] = 0xFF;
  std::memcpy(out.data() + 12, &address, 4);
  return out;
}

std::array<unsigned char, 16> bytes16(const UCHAR (&address)[16]) {
  std::array<unsigned char, 16> out{};
  std::memcpy(out.data(), address, 16);
  return out;
}

// The owning process of the live row whose own end is at and whose peer is peer (0 where the
// system names none); nothing when there is no such row. Listeners and closed connections
// waiting out their time (which the system gives to no process) are never that row.
std::optional<DWORD> rowOwner(const TcpEnd& at, const TcpEnd& peer) {
  const std::vector<unsigned char> v4 = tcpTable(AF_INET);
  if (!v4.empty()) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = t->table[i];
      if (r.dwState == MIB_TCP_STATE_LISTEN || r.dwState == MIB_TCP_STATE_TIME_WAIT) continue;
      const TcpEnd own{mapped(r.dwLocalAddr), tablePort(r.dwLocalPort)};
      const TcpEnd peerEnd{mapped(r.dwRemoteAddr), tablePort(r.dwRemotePort)};
      if (own == at && peerEnd == peer) return r.dwOwningPid;
    }
  }
  // An IPv4 connection to a socket that also takes IPv6 shows here with mapped addresses, which
  // compare equal to ours.
  const std::vector<unsigned char> v6 = tcpTable(AF_INET6);
  if (!v6.empty()) {
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = t->table[i];
      if (r.dwState == MIB_TCP_STATE_LISTEN || r.dwState == MIB_TCP_STATE_TIME_WAIT) continue;
      const TcpEnd own{bytes16(r.ucLocalAddr), tablePort(r.dwLocalPort)};
      const TcpEnd peerEnd{bytes16(r.ucRemoteAddr), tablePort(r.dwRemotePort)};
      if (own == at && peerEnd == peer) return r.dwOwningPid;
    }
  }
  return std::nullopt;
}

}  // namespace

bool peerHeldBy(const std::vector<int>& pids, const TcpEnd& local, const TcpEnd& remote) {
  if (pids.empty()) return false;
  // The far end's row: its own end is our remote end and its peer is us.
  const std::optional<DWORD> owner = rowOwner(remote, local);
  if (!owner) return false;
  if (*owner != 0) return std::find(pids.begin(), pids.end(), static_cast<int>(*owner)) != pids.end();
  // Windows names the owner of every live connection. Wine before version 9 names none for
  // accepted sockets: a socket of this PC while the game runs is all that can be known there.
  return true;
}

bool peerHeldByIn(const fs::path& /*procRoot*/, const std::vector<int>& pids, const TcpEnd& local, const TcpEnd& remote) {
  return peerHeldBy(pids, local, remote);
}

}  // namespace tvn::platform
