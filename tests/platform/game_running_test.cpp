#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

struct FakeProc {
  test::TempDir dir;
  fs::path root = dir.path;
  void add(const std::string& pid, const std::string& comm, const std::string& argv0, char state) {
    fs::create_directories(root / pid);
    std::ofstream(root / pid / "comm") << comm << "\n";
    std::ofstream(root / pid / "cmdline", std::ios::binary) << argv0 << std::string(1, '\0') << "/w" << std::string(1, '\0');
    std::ofstream(root / pid / "stat") << pid << " (" << comm << ") " << state << " 1 1 1";
  }
};

TEST(GameRunning, RecognisesTheGameByNameOrArgumentZero) {
  struct Case {
    const char* what;
    std::string comm, argv0;
    char state;
    bool running;
  };
  const Case cases[] = {
      {"comm, any case", "JOINTOPS.EXE", "/x/other", 'S', true},
      {"wine path in argv0", "wine-preloader", R"(C:\Games\JO\JointOps.exe)", 'R', true},
      {"unix path in argv0", "sh", "/games/jo/jointops.exe", 'S', true},
      {"zombie", "JointOps.exe", "JointOps.exe", 'Z', false},
      {"other program", "bash", "/bin/bash", 'S', false},
      {"name only as a prefix", "JointOps.exe.bak", "/x/JointOps.exe2", 'S', false},
      {"name only as a suffix", "xJointOps.exe", "/x/MyJointOps.exe", 'S', false},
      {"argv0 longer than one read", "wine", std::string(5000, 'd') + "\\JointOps.exe", 'S', true},
      {"parenthesis in comm", "a) (JointOps.exe", "/bin/a", 'S', false},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    proc.add("42", c.comm, c.argv0, c.state);
    fs::create_directories(proc.root / "self");  // not a process number: skipped
    EXPECT_EQ(platform::gameRunningIn(proc.root), c.running) << c.what;
  }
}

TEST(GameRunning, AnUnreadableTableMeansNotRunning) {
  EXPECT_FALSE(platform::gameRunningIn("/nonexistent/proc"));
}

// A process that ends mid-scan leaves files that open but fail to read; the scan
// skips it and still finds the game.
TEST(GameRunning, AFileThatFailsToReadSkipsOnlyThatProcess) {
  FakeProc proc;
  fs::create_directories(proc.root / "7" / "stat");  // reading a folder fails with EISDIR
  fs::create_directories(proc.root / "7" / "comm");
  fs::create_directories(proc.root / "7" / "cmdline");
  EXPECT_FALSE(platform::gameRunningIn(proc.root));
  proc.add("8", "JointOps.exe", "JointOps.exe", 'S');
  EXPECT_TRUE(platform::gameRunningIn(proc.root));
}

// Another account's JointOps.exe never counts: the owner of the process folder is compared with
// the owner asked for (a test cannot make folders of another user, so it asks for another owner).
TEST(GameRunning, OnlyProcessesOfTheOwnerCount) {
  FakeProc proc;
  proc.add("42", "JointOps.exe", R"(C:\JO\JointOps.exe)", 'S');
  const unsigned me = platform::currentUser(), other = me + 1;
  EXPECT_TRUE(platform::gameRunningIn(proc.root, me));
  EXPECT_EQ(platform::gameProcessesIn(proc.root, me), std::vector<int>{42});
  EXPECT_FALSE(platform::gameRunningIn(proc.root, other));
  EXPECT_TRUE(platform::gameProcessesIn(proc.root, other).empty());
}

// Several servers on one PC: a game counts for a folder when its working folder (cwd) or the folder
// of its program path is that folder, whatever path leads there; one where neither can be read
// still counts. A Windows program path, as Wine shows it, is looked up through the drive letters of
// the prefix that holds the folder.
TEST(GameRunning, AGameCountsForTheFolderItRunsFrom) {
  test::TempDir tmp;
  const fs::path ours = tmp.path / "pfx/drive_c/Games/JO";
  const fs::path theirs = tmp.path / "pfx/drive_c/Games/Other";
  const fs::path plain = tmp.path / "plain/JO";
  const fs::path gone = tmp.path / "gone";
  for (const fs::path& d : {ours, theirs, plain, gone}) fs::create_directories(d);
  fs::create_directories(tmp.path / "pfx/dosdevices");
  fs::create_directory_symlink("../drive_c", tmp.path / "pfx/dosdevices/c:");
  fs::create_directory_symlink(ours, tmp.path / "link-to-ours");
  auto windows = [](const fs::path& p) {
    std::string s = p.string();
    for (char& c : s) c = c == '/' ? '\\' : c;
    return s;
  };
  struct Case {
    const char* what;
    std::optional<fs::path> cwd;
    std::string argv0;
    fs::path dir;  // the folder asked about
    bool counts;
  };
  const Case cases[] = {
      {"working folder is ours", ours, "JointOps.exe", ours, true},
      {"working folder by another path", tmp.path / "link-to-ours", "JointOps.exe", ours, true},
      {"asked by another path", ours, "JointOps.exe", tmp.path / "link-to-ours", true},
      {"working folder is another server's", theirs, "JointOps.exe", ours, false},
      {"another server's, any folder asked", theirs, "JointOps.exe", "", true},
      {"program path in ours", theirs, (ours / "JointOps.exe").string(), ours, true},
      {"program path in another folder", std::nullopt, (theirs / "JointOps.exe").string(), ours, false},
      {"Windows program path in ours", std::nullopt, R"(C:\Games\JO\JointOps.exe)", ours, true},
      {"Windows program path in another folder", std::nullopt, R"(c:\Games\Other\JointOps.exe)", ours, false},
      {"root drive path, folder in no prefix", std::nullopt, "Z:" + windows(plain / "JointOps.exe"), plain, true},
      {"working folder removed, bare program name", gone, "JointOps.exe", ours, true},
      {"nothing readable", std::nullopt, "JointOps.exe", ours, true},
      {"Windows path of a drive not known", std::nullopt, R"(D:\JO\JointOps.exe)", plain, true},
  };
  for (const Case& c : cases) {
    FakeProc proc;
    proc.add("42", "JointOps.exe", c.argv0, 'S');
    if (c.cwd) fs::create_directory_symlink(*c.cwd, proc.root / "42" / "cwd");
    if (c.cwd == gone) fs::remove(gone);
    const unsigned me = platform::currentUser();
    EXPECT_EQ(platform::gameRunningIn(proc.root, me, c.dir), c.counts) << c.what;
    EXPECT_EQ(platform::gameProcessesIn(proc.root, me, c.dir).size(), c.counts ? 1u : 0u) << c.what;
    if (c.cwd == gone) fs::create_directories(gone);
  }
}

TEST(WinePrefixOf, TheFolderAboveTheInnermostDriveC) {
  const struct {
    fs::path dir, prefix;
  } cases[] = {
      {"/home/u/.wine/drive_c/Games/JO", "/home/u/.wine"},
      {"/home/u/Games/jo/drive_c/Program Files (x86)/Joint Ops", "/home/u/Games/jo"},
      {"/home/u/Games/jo/drive_c", "/home/u/Games/jo"},
      {"/a/drive_c/b/drive_c/c", "/a/drive_c/b"},
      {"/home/u/games/JO", ""},
      {"/home/u/Drive_C/JO", ""},
      {"/home/u/drive_cx/JO", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::winePrefixOf(c.dir), c.prefix) << c.dir;
}

// Of another account's process only the folder is looked at. Its files here are pipes that
// nobody writes, so opening one would block for ever, as reading the cmdline of a process that
// holds its memory lock can. Should the scan block anyway, the pipes are opened for writing and
// closed until it ends, so the test still ends.
TEST(GameRunning, NoFileOfAnotherAccountsProcessIsOpened) {
  FakeProc proc;
  const fs::path dir = proc.root / "77";
  fs::create_directories(dir);
  const char* files[] = {"comm", "cmdline", "stat"};
  for (const char* f : files) ASSERT_EQ(::mkfifo((dir / f).c_str(), 0600), 0) << f;
  auto scan = std::async(std::launch::async, [&] { return platform::gameProcessesIn(proc.root, platform::currentUser() + 1); });
  const bool prompt = scan.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  for (int i = 0; i < 50 && scan.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
    for (const char* f : files) {
      const int fd = ::open((dir / f).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  EXPECT_TRUE(prompt) << "a file of another account's process was opened";
  ASSERT_EQ(scan.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(scan.get().empty());
}

// ---- who holds the far end of a connection ------------------------------------------------

// "0100007F:1F90": an address as the socket tables print it (each 32-bit word of the address as
// a number of this machine's byte order), then the port.
std::string tableEnd(const std::string& ip, int port) {
  unsigned char bytes[16] = {};
  const bool v4 = ip.find(':') == std::string::npos;
  EXPECT_EQ(::inet_pton(v4 ? AF_INET : AF_INET6, ip.c_str(), bytes), 1) << ip;
  std::string out;
  for (int w = 0; w < (v4 ? 1 : 4); ++w) {
    uint32_t word = 0;
    std::memcpy(&word, bytes + 4 * w, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", word);
    out += hex;
  }
  char port_[6];
  std::snprintf(port_, sizeof port_, "%04X", port);
  return out + ":" + port_;
}

platform::TcpEnd end(const std::string& ip, int port) {
  platform::TcpEnd e;
  const bool v4 = ip.find(':') == std::string::npos;
  if (v4) {
    e.address[10] = e.address[11] = 0xFF;
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), e.address.data() + 12), 1) << ip;
  } else {
    EXPECT_EQ(::inet_pton(AF_INET6, ip.c_str(), e.address.data()), 1) << ip;
  }
  e.port = port;
  return e;
}

// A table row as the kernel writes it: own end, peer, state, ..., inode.
std::string row(int n, const std::string& own, const std::string& peer, const char* state, unsigned long long inode) {
  return "   " + std::to_string(n) + ": " + own + " " + peer + " " + state +
         " 00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) +
         " 1 0000000000000000 20 4 30 10 -1\n";
}

const char* const tcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Our end 127.0.0.1:50000, the far end 127.0.0.1:40000 (the Remote Admin port).
TEST(PeerHeldBy, FindsTheFarEndInTheTablesAndAmongTheProcessesDescriptors) {
  const auto ours = end("127.0.0.1", 50000), far = end("127.0.0.1", 40000);
  const std::string listening = row(0, tableEnd("0.0.0.0", 40000), tableEnd("0.0.0.0", 0), "0A", 100);
  const std::string ourRow = row(1, tableEnd("127.0.0.1", 50000), tableEnd("127.0.0.1", 40000), "01", 200);
  const std::string farRow = row(2, tableEnd("127.0.0.1", 40000), tableEnd("127.0.0.1", 50000), "01", 300);
  const std::string mapped = row(0, tableEnd("::ffff:127.0.0.1", 40000), tableEnd("::ffff:127.0.0.1", 50000), "01", 300);
  const std::string notAccepted = row(2, tableEnd("127.0.0.1", 40000), tableEnd("127.0.0.1", 50000), "01", 0);
  struct {
    const char* what;
    std::string tcp, tcp6;
    std::vector<int> pids;
    bool held;
  } cases[] = {
      {"the game holds the far end", listening + ourRow + farRow, "", {10}, true},
      {"one of several game processes holds it", listening + ourRow + farRow, "", {12, 11, 10}, true},
      {"IPv4 client of a socket that takes both families", ourRow, mapped, {10}, true},
      {"the listed process holds only the listening socket", listening + ourRow + farRow, "", {11}, false},
      {"our own end is not the far end", listening + ourRow + farRow, "", {12}, false},
      {"no game process", listening + ourRow + farRow, "", {}, false},
      {"the far end is not in the tables", listening + ourRow, "", {10, 11, 12}, false},
      {"not accepted yet", listening + ourRow + notAccepted, "", {10}, false},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    fs::create_directories(proc.root / "net");
    std::ofstream(proc.root / "net" / "tcp", std::ios::binary) << tcpHeader << c.tcp;
    std::ofstream(proc.root / "net" / "tcp6", std::ios::binary) << tcpHeader << c.tcp6;
    const std::pair<int, unsigned long long> holds[] = {{10, 300}, {11, 100}, {12, 200}};
    for (const auto& [pid, inode] : holds) {
      proc.add(std::to_string(pid), "JointOps.exe", "JointOps.exe", 'S');
      fs::create_directories(proc.root / std::to_string(pid) / "fd");
      fs::create_symlink("/dev/null", proc.root / std::to_string(pid) / "fd" / "0");
      fs::create_symlink("socket:[" + std::to_string(inode) + "]", proc.root / std::to_string(pid) / "fd" / "7");
    }
    EXPECT_EQ(platform::peerHeldByIn(proc.root, c.pids, ours, far), c.held) << c.what;
  }
}

// The system's own tables: a connection to a listener of this test program is held by this
// program and by no other process, for IPv4, IPv6 and an IPv4 client of a listener that takes
// both families.
TEST(PeerHeldBy, TheSystemsTablesShowWhoAcceptedTheConnection) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  auto toEnd = [](const tcp::endpoint& ep) {
    const auto a = ep.address();
    return end(a.is_v4() ? a.to_v4().to_string() : a.to_v6().to_string(), ep.port());
  };
  struct {
    const char* listen;
    const char* dial;
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"::", "127.0.0.1"}};
  for (const auto& c : cases) {
    asio::io_context io;
    tcp::acceptor acceptor(io);
    const tcp::endpoint at(asio::ip::make_address(c.listen), 0);
    acceptor.open(at.protocol());
    if (at.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false));
    acceptor.bind(at);
    acceptor.listen();
    tcp::socket client(io), served(io);
    client.connect(tcp::endpoint(asio::ip::make_address(c.dial), acceptor.local_endpoint().port()));
    const auto ours = toEnd(client.local_endpoint()), far = toEnd(client.remote_endpoint());
    EXPECT_FALSE(platform::peerHeldBy({static_cast<int>(::getpid())}, ours, far)) << c.listen << ": not accepted yet";
    acceptor.accept(served);
    EXPECT_TRUE(platform::peerHeldBy({static_cast<int>(::getpid())}, ours, far)) << c.listen;
    EXPECT_FALSE(platform::peerHeldBy({static_cast<int>(::getppid())}, ours, far)) << c.listen;
  }
}

}  // namespace
}  // namespace tvn
