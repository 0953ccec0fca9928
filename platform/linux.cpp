// Linux backend of the OS layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/text.h"
#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

namespace {

// Answers the program's questions about its Linux host (settings folder, names, address, random
// bytes, local time) and adjusts process state such as signals and descriptor limits. The
// functions keep no shared state and can be called in any order. Most lookups report failure
// through an empty string or a fallback value, so callers get no error detail. Opening the browser
// is the one path that starts other processes, and it relies on the descriptor closing helper.
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Closes every descriptor from first up; only async-signal-safe calls (used between fork and exec).
void closeFrom(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  rlimit limit{};
  // Reached when close_range fails, for example on a kernel without it; an unknown or unlimited
  // soft limit is replaced by 65536 to keep the loop finite.
  long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? static_cast<long>(limit.rlim_cur) : 65536;
  for (long fd = first; fd < top; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

const char* osName() { return "linux"; }

// The first non-empty variable wins, and APPDATA is honoured here too. With only HOME=/home/ann
// set, the result is /home/ann/.config/Tolvane.
fs::path settingsDir() {
  std::string base = envOr("APPDATA");
  if (base.empty()) base = envOr("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = envOr("HOME");
    if (!home.empty()) base = (fs::path(home) / ".config").string();
  }
  // With no base at all the path is relative, so it depends on the working directory.
  if (base.empty()) return fs::path("Tolvane");
  return fs::path(base) / "Tolvane";
}

std::string homeFolder() { return envOr("HOME"); }

void messageBox(std::string_view caption, std::string_view text) {
  std::string line = std::string(caption) + ": " + std::string(text) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void openBrowser(const std::string& url) {
  // Double fork: the browser helper is detached at once and never becomes our zombie.
  pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    ::setsid();
    pid_t inner = ::fork();
    if (inner == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      closeFrom(3);  // a socket opened by another thread may not be close-on-exec yet
      ::execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(0);
  }
  // Reaps the first child, which exits right after its own fork, so the wait is short; a signal
  // merely restarts it.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
void ignoreBrokenPipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

void watchCloseRequest(std::function<void()> /*onClose*/) {
  // A polite stop is SIGTERM here, which the caller handles itself.
}

std::string dnsDomain() {
  Result<std::string> conf = readFile("/etc/resolv.conf");
  if (conf.err) return {};
  std::string domain, search;
  for (std::string_view line : splitOn(conf.value, "\n")) {
    line = trimSpace(line);
    auto word = [&](std::string_view key) -> std::optional<std::string_view> {
      // The key must be followed by a blank, so "domainname x" does not match "domain". From
      // "search corp.example lab.example" only "corp.example" is taken.
      if (line.size() <= key.size() || line.substr(0, key.size()) != key || (line[key.size()] != ' ' && line[key.size()] != '\t'))
        return std::nullopt;
      std::string_view rest = trimSpace(line.substr(key.size()));
      return rest.substr(0, rest.find_first_of(" \t"));
    };
    // A later domain line replaces an earlier one, while the first search line is kept.
    if (auto d = word("domain")) domain = std::string(*d);
    else if (auto s = word("search"); s && search.empty()) search = std::string(*s);
  }
  // A domain line beats a search line whatever their order in the file.
  std::string out = toLower(domain.empty() ? search : domain);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string hostName() {
  char buf[256] = {};
  // The last byte is held back and stays zero, so a cut-off name is still terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool strongRandom(unsigned char* out, size_t n) {
  size_t done = 0;
  // getrandom may deliver fewer bytes than asked, so the rest is requested again. On false the
  // buffer may be partly filled and must not be used.
  while (done < n) {
    ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

std::string lanAddress() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &dest.sin_addr);
  std::string result = "127.0.0.1";
  // Connecting a datagram socket sends nothing; it makes the kernel choose a route, and
  // getsockname then reads the local address picked for it. Without a route the loopback address
  // stands.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
      result = text;
    }
  }
  ::close(fd);
  return result;
}

void raiseOpenFileLimit() {
  rlimit limit{};
  // Raising the soft limit up to the hard one needs no privilege; a failure leaves the old limit
  // in force.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::tm localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return tm;
}

}  // namespace tvn::platform
