// Programs we start inherit none of our sockets: a browser that outlives us must not keep the
// web port open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/platform.h"
#include "server/http_server.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::set<int> openFds(const fs::path& dir = "/proc/self/fd") {
  std::set<int> fds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) fds.insert(std::stoi(entry.path().filename().string()));
  return fds;
}

std::shared_ptr<HttpServer> serve(std::string& address) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto l = openListener("127.0.0.1:" + std::to_string(test::freePort()));
    if (l.err) continue;
    address = listenerAddress(*l.value);
    return startServer(std::move(l.value), [](const HttpRequest&, HttpResponse& res) { res.body = "ok"; });
  }
  return nullptr;
}

int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

TEST(Inheritance, TheServersSocketsAreCloseOnExec) {
  const std::set<int> before = openFds();
  std::string address;
  auto server = serve(address);
  ASSERT_TRUE(server);
  test::RawConn client(portOf(address));
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_NE(client.readUntil("ok", 5s).find("200"), std::string::npos);  // accepted and served

  int sockets = 0;
  for (int fd : openFds()) {
    if (before.count(fd) || fd == client.fd) continue;
    std::error_code ec;
    std::string target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
    if (target.rfind("socket:", 0) == 0) ++sockets;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) {
      EXPECT_TRUE(flags & FD_CLOEXEC) << fd << " " << target;
    }
  }
  EXPECT_GE(sockets, 2);  // the listener and the accepted connection
}

TEST(Inheritance, TheBrowserGetsOnlyTheStandardStreamsAndThePortFreesWhenWeClose) {
  // A stand-in browser helper that tells its process id and then sleeps on.
  test::TempDir dir;
  const fs::path pidFile = dir.path / "pid";
  {
    std::ofstream script(dir.path / "xdg-open");
    script << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".tmp'\nmv '" << pidFile.string() << ".tmp' '"
           << pidFile.string() << "'\nexec sleep 30\n";
  }
  fs::permissions(dir.path / "xdg-open", fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  test::EnvGuard path("PATH", dir.path.string() + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));

  std::string address;
  auto server = serve(address);
  ASSERT_TRUE(server);
  test::RawConn client(portOf(address));  // an open connection too
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_NE(client.readUntil("ok", 5s).find("200"), std::string::npos);
  platform::openBrowser("http://localhost/");

  // Wait (bounded) until the helper has become the sleeping program.
  pid_t pid = -1;
  for (int i = 0; i < 100 && pid < 0; ++i) {
    std::ifstream in(pidFile);
    int p = 0;
    if (in >> p) {
      std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
      std::string name;
      if (comm >> name && name == "sleep") pid = p;
    }
    if (pid < 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(pid, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() { ::kill(pid, SIGKILL); }  // not our child: its parent ended, the system reaps it
  } reaper{pid};

  EXPECT_EQ(openFds("/proc/" + std::to_string(pid) + "/fd"), (std::set<int>{0, 1, 2}));

  // We end while the helper lives on: the port is free for the next start.
  closeServer(*server);
  server.reset();
  auto again = openListener(address);
  EXPECT_FALSE(again.err) << again.err.text;
}

}  // namespace
}  // namespace tvn
