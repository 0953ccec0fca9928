// Linux backend of the OS layer: the game process, the folder search and the helpers of the
// autostart unit.
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace tvn::platform {

namespace fs = std::filesystem;

namespace {

constexpr char gameImage[] = "JointOps.exe";
constexpr size_t gameImageLen = sizeof gameImage - 1;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isGameName(const char* s, size_t n) {
  if (n != gameImageLen) return false;
  for (size_t i = 0; i < n; ++i) {
    if (asciiLower(s[i]) != asciiLower(gameImage[i])) return false;
  }
  return true;
}

// Reads up to size bytes of dirFd/name into buf with one read (the process files are short and
// come whole in one read); the count read, or -1.
ssize_t readAt(int dirFd, const char* name, char* buf, size_t size) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  while ((n = ::read(fd, buf, size)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return n;
}

// Whether the first argument in the process's cmdline ends in the game's name. Reads in pieces
// and keeps only the tail of the last path component, so a long argument costs no allocation.
bool argv0IsGame(int pidFd) {
  int fd = ::openat(pidFd, "cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char comp[gameImageLen + 1];
  size_t compLen = 0;  // gameImageLen + 1 means "longer than the name"
  bool done = false;
  char buf[1024];
  while (!done) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\0') {
        done = true;
        break;
      }
      if (c == '/' || c == '\\') {
        compLen = 0;
      } else if (compLen <= gameImageLen) {
        if (compLen < gameImageLen) comp[compLen] = c;
        ++compLen;
      }
    }
  }
  ::close(fd);
  return isGameName(comp, compLen);
}

// Whether the process is a zombie (state Z). stat: "pid (comm) S ...". The command name is at
// most 15 bytes, so the state is well inside the first 64 bytes, and the last ')' there closes
// the name. Unreadable counts as gone.
bool isZombie(int pidFd) {
  char stat[64];
  ssize_t n = readAt(pidFd, "stat", stat, sizeof stat);
  if (n <= 0) return true;
  for (ssize_t i = n - 1; i >= 0; --i) {
    if (stat[i] == ')') return i + 2 >= n || stat[i + 2] == 'Z';
  }
  return true;
}

// Opens the process's folder (name under dirFd) when the process belongs to owner; -1 otherwise.
// Only the folder itself is looked at, so no file of another account's process is ever opened
// (reading one, its cmdline above all, can block for as long as that process holds its memory
// lock). Files opened through the descriptor are those of this very process: should it end and
// its number be reused, they fail to open instead of showing the newcomer.
int openOwnProcess(int dirFd, const char* name, unsigned owner) {
  const int fd = ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != owner) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The game folder a process must run from to count (see gameRunning), looked up once per question.
struct FolderFilter {
  bool any = true;              // no folder given: every game process counts
  bool known = false;           // the folder could be looked at (id is valid)
  dev_t dev = 0;
  ino_t ino = 0;
  std::string prefix;           // the Wine prefix that holds it, for Windows program paths
};

FolderFilter folderFilter(const fs::path& dir) {
  FolderFilter f;
  if (dir.empty()) return f;
  f.any = false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    f.known = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
  }
  f.prefix = winePrefixOf(dir).string();
  return f;
}

// The unix path of the folder of a program path as a process was started with: an absolute unix
// path, or a Windows path with a drive letter (through the prefix's dosdevices, "Z:" as the root
// without a prefix). False for anything else (a bare or relative name says nothing of the folder).
bool programFolder(std::string_view program, const FolderFilter& f, char* out, size_t size) {
  std::string_view folder;
  size_t used = 0;
  auto put = [&](std::string_view part) {
    if (used + part.size() >= size) return false;
    std::memcpy(out + used, part.data(), part.size());
    used += part.size();
    return true;
  };
  const size_t last = program.find_last_of(program.starts_with('/') ? "/" : "\\/");
  if (last == std::string_view::npos) return false;
  if (program.starts_with('/')) {
    folder = program.substr(0, last == 0 ? 1 : last);
    if (!put(folder)) return false;
  } else if (program.size() >= 3 && std::isalpha(static_cast<unsigned char>(program[0])) && program[1] == ':' &&
             (program[2] == '\\' || program[2] == '/')) {
    const char drive = asciiLower(program[0]);
    if (!f.prefix.empty()) {
      const char link[] = {'/', 'd', 'o', 's', 'd', 'e', 'v', 'i', 'c', 'e', 's', '/', drive, ':'};
      if (!put(f.prefix) || !put(std::string_view(link, sizeof link))) return false;
    } else if (drive != 'z') {
      return false;
    }
    folder = program.substr(2, last - 2);
    const size_t start = used;
    if (!put(folder.empty() ? std::string_view("/") : folder)) return false;
    for (size_t i = start; i < used; ++i) {
      if (out[i] == '\\') out[i] = '/';
    }
  } else {
    return false;
  }
  out[used] = '\0';
  return true;
}

// Whether the process (its folder descriptor) runs from the filter's folder: its working folder
// or the folder of its first argument is that folder; true as well when neither can be read.
bool runsFromFolder(int pidFd, const FolderFilter& f) {
  if (f.any) return true;
  bool read = false;
  struct stat st {};
  if (::fstatat(pidFd, "cwd", &st, 0) == 0) {
    if (f.known && st.st_dev == f.dev && st.st_ino == f.ino) return true;
    read = true;
  }
  char args[4096];
  const ssize_t n = readAt(pidFd, "cmdline", args, sizeof args - 1);
  if (n > 0) {
    args[n] = '\0';
    char folder[4096 + 64];
    if (programFolder(std::string_view(args, std::strlen(args)), f, folder, sizeof folder) &&
        ::stat(folder, &st) == 0) {
      if (f.known && st.st_dev == f.dev && st.st_ino == f.ino) return true;
      read = true;
    }
  }
  return !read;
}

// Whether the process behind the folder counts as the game: it belongs to owner, its command
// name or first argument names the game, it is not a zombie and it runs from the filter's folder.
// The command name is the cheapest file to read; the rest is read only for a process that
// matches by name.
bool processIsGame(int dirFd, const char* name, unsigned owner, const FolderFilter& folder) {
  const int pidFd = openOwnProcess(dirFd, name, owner);
  if (pidFd < 0) return false;
  char comm[32];
  ssize_t n = readAt(pidFd, "comm", comm, sizeof comm);
  bool game = false;
  if (n >= 0) {
    while (n > 0 && comm[n - 1] == '\n') --n;
    game = (isGameName(comm, static_cast<size_t>(n)) || argv0IsGame(pidFd)) && !isZombie(pidFd) &&
           runsFromFolder(pidFd, folder);
  }
  ::close(pidFd);
  return game;
}

bool isPidName(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Calls found(pid) for every game process of owner that runs from the filter's folder; stops
// early when found returns false.
template <class F>
void scanGame(const fs::path& procRoot, unsigned owner, const FolderFilter& folder, F found) {
  DIR* dir = ::opendir(procRoot.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) break;
    if (!isPidName(e->d_name) || std::strlen(e->d_name) > 20) continue;
    if (processIsGame(dirFd, e->d_name, owner, folder) && !found(std::atoi(e->d_name))) break;
  }
  ::closedir(dir);
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string errnoText(int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = asciiLower(msg[0]);
  return msg;
}

// Spawn settings shared by every child: no blocked signals, default actions for the signals
// this process may ignore or catch, standard input on /dev/null, output and error on outFd (when
// given, else /dev/null), no other inherited descriptor.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup(const fs::path& workDir, bool newSession, int outFd = -1) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_init(&attr);
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&reset, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::vector<char*> argvPointers(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

unsigned currentUser() { return static_cast<unsigned>(::geteuid()); }

bool gameRunningIn(const fs::path& procRoot, unsigned owner, const fs::path& dir) {
  bool any = false;
  scanGame(procRoot, owner, folderFilter(dir), [&](int) {
    any = true;
    return false;
  });
  return any;
}

// The game process the last full scan found (0: none). While it lives, asking about it alone
// answers the question; a full scan runs only when it has ended or was never found. The owner is
// checked on this path too: the number may meanwhile belong to another account's process.
namespace {
std::atomic<int> lastGamePid{0};
}  // namespace

bool gameRunning(const fs::path& dir) {
  static const fs::path proc("/proc");
  const unsigned owner = currentUser();
  const FolderFilter folder = folderFilter(dir);
  if (const int pid = lastGamePid.load(std::memory_order_relaxed); pid > 0) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d", pid);
    if (processIsGame(AT_FDCWD, path, owner, folder)) return true;
  }
  int found = 0;
  scanGame(proc, owner, folder, [&](int pid) {
    found = pid;
    return false;
  });
  lastGamePid.store(found, std::memory_order_relaxed);
  return found > 0;
}

std::vector<int> gameProcessesIn(const fs::path& procRoot, unsigned owner, const fs::path& dir) {
  std::vector<int> pids;
  scanGame(procRoot, owner, folderFilter(dir), [&](int pid) {
    pids.push_back(pid);
    return true;
  });
  return pids;
}

std::vector<int> gameProcesses() { return gameProcessesIn("/proc", currentUser()); }

bool signalGame(const fs::path& procRoot, unsigned owner, int pid, bool force, Err* why, const fs::path& dir) {
  if (pid <= 0) return false;
  // The descriptor pins the process: if the number is reused after this, the signal below fails
  // instead of reaching the newcomer. The check comes after it, so it is about that process.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidFd < 0) {
    const int err = errno;
    if (why && err != ESRCH) *why = systemError(std::strerror(err), std::error_code(err, std::generic_category()));
    return false;
  }
  const fs::path procDir = procRoot / std::to_string(pid);
  bool sent = false;
  if (processIsGame(AT_FDCWD, procDir.c_str(), owner, folderFilter(dir))) {
    sent = ::syscall(SYS_pidfd_send_signal, pidFd, force ? SIGKILL : SIGTERM, nullptr, 0) == 0;
    const int err = errno;
    if (!sent && why && err != ESRCH) *why = systemError(std::strerror(err), std::error_code(err, std::generic_category()));
  }
  ::close(pidFd);
  return sent;
}

fs::path winePrefixOf(const fs::path& dir) {
  fs::path prefix, walked;
  for (const fs::path& part : dir) {
    if (part == "drive_c" && !walked.empty()) prefix = walked;
    walked /= part;
  }
  return prefix;
}

FileProbe probeFile(const fs::path& file, size_t headBytes) {
  FileProbe probe;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return probe;
  probe.exists = true;
  probe.isDir = S_ISDIR(st.st_mode);
  probe.executable = !probe.isDir && ::access(file.c_str(), X_OK) == 0;
  if (probe.isDir || headBytes == 0) return probe;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return probe;
  probe.head.resize(headBytes);
  ssize_t n;
  while ((n = ::read(fd, probe.head.data(), headBytes)) < 0 && errno == EINTR) {
  }
  probe.head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  ::close(fd);
  return probe;
}

bool runsNatively(std::string_view head) {
  return head.starts_with("\x7f" "ELF") || head.starts_with("#!");
}

std::string findProgram(std::string_view name) {
  if (name.empty()) return {};
  const std::string path = envOr("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // a relative entry would depend on the working folder
    std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

namespace {

// The output file of a detached program: appended to, and begun anew (the old one kept as
// "<file>.1") before a write would take it past the limit. Used by the one thread that reads the
// program's output; another program's reader may write the same file, which costs at most an
// early renewal.
struct OutputFile {
  fs::path file;
  unsigned long long limit = 0;
  int fd = -1;

  void open() {
    if (file.empty()) return;
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  }
  void write(const char* data, size_t n) {
    if (fd < 0 || n == 0 || limit == 0) return;
    if (n > limit) {  // only the newest part of a piece larger than a whole file
      data += n - limit;
      n = static_cast<size_t>(limit);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<unsigned long long>(st.st_size) + n > limit) {
      fs::path old = file;
      old += ".1";
      (void)::rename(file.c_str(), old.c_str());
      ::close(fd);
      open();
      if (fd < 0) return;
    }
    while (n > 0) {
      const ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      data += w;
      n -= static_cast<size_t>(w);
    }
  }
  ~OutputFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The last line of a program's output that is not blank, kept as the output goes by: at most
// lineCap bytes of each line.
struct LastLine {
  static constexpr size_t lineCap = 4096;
  std::string done, partial;

  static bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
  }
  void feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        if (!blank(partial)) done.swap(partial);
        partial.clear();
      } else if (partial.size() < lineCap) {
        partial += data[i];
      }
    }
  }
  std::string last() const { return blank(partial) ? done : partial; }
};

// How long the reader goes on after the program ended, for what its children still write.
constexpr int afterEndMs = 2000;

// Reads the program's output (out, non-blocking) into the file until the program ends (seen on
// pidFd; -1: at the end of its output), reaps it and tells onEnd; then reads on until the output
// ends or afterEndMs pass. Owns out and pidFd.
void watchProgram(pid_t pid, int out, int pidFd, SpawnOptions opt) {
  OutputFile file{opt.outputFile, opt.outputLimit};
  file.open();
  file.write(opt.outputFirst.data(), opt.outputFirst.size());
  LastLine last;
  bool ended = false, closed = false;
  std::chrono::steady_clock::time_point endAt;
  char buf[65536];
  // Reads what is there now; false once the output has ended.
  auto readSome = [&] {
    for (;;) {
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n > 0) {
        file.write(buf, static_cast<size_t>(n));
        if (!ended) last.feed(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return !(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK));
    }
  };
  auto end = [&] {
    reap(pid);
    ended = true;
    endAt = std::chrono::steady_clock::now();
    if (opt.onEnd) opt.onEnd(last.last());
  };
  while (!closed) {
    pollfd fds[2] = {{out, POLLIN, 0}, {pidFd, POLLIN, 0}};
    int timeout = -1;
    if (ended) {
      const auto left = std::chrono::milliseconds(afterEndMs) -
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - endAt);
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    const int r = ::poll(fds, (ended || pidFd < 0) ? 1 : 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (fds[0].revents) closed = !readSome();
    if (!ended && pidFd >= 0 && fds[1].revents) {
      if (!closed) closed = !readSome();  // what it wrote before it ended comes first
      end();
    }
  }
  if (!ended) end();
  ::close(out);
  if (pidFd >= 0) ::close(pidFd);
}

// The environment of a child: ours, with the given names replaced or added.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::none_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; })) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

Err spawnDetached(const std::vector<std::string>& argv, const fs::path& workDir, const SpawnOptions& opt) {
  if (argv.empty()) return error("no program to start");
  std::vector<std::string> args = argv;
  std::vector<char*> ptrs = argvPointers(args);
  std::vector<std::string> env = childEnvironment(opt.env);
  std::vector<char*> envPtrs = argvPointers(env);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    const int err = errno;
    return systemError("could not start " + argv[0] + ": " + errnoText(err), std::error_code(err, std::generic_category()));
  }
  pid_t pid = -1;
  int rc = 0;
  {
    SpawnSetup setup(workDir, true, pipeFds[1]);
    rc = ::posix_spawn(&pid, ptrs[0], &setup.actions, &setup.attr, ptrs.data(), envPtrs.data());
  }
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return systemError("could not start " + argv[0] + ": " + errnoText(rc), std::error_code(rc, std::generic_category()));
  }
  (void)::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The reader and reaper: owned by nobody but the child it waits for; it ends after the child.
  std::thread(watchProgram, pid, pipeFds[0], pidFd < 0 ? -1 : pidFd, opt).detach();
  return {};
}

bool runQuiet(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) return false;
  std::vector<std::string> args = argv;
  if (args[0].find('/') == std::string::npos) {
    args[0] = findProgram(args[0]);
    if (args[0].empty()) return false;
  }
  std::vector<char*> ptrs = argvPointers(args);
  SpawnSetup setup({}, false);
  pid_t pid = -1;
  if (::posix_spawn(&pid, ptrs[0], &setup.actions, &setup.attr, ptrs.data(), environ) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      reap(pid);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// "open DIR: no such file or directory": the operation, the folder and the system's reason.
static Err folderError(const char* op, const fs::path& dir, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return systemError(std::string(op) + " " + dir.string() + ": " + msg, std::error_code(err, std::generic_category()));
}

Result<std::vector<DirEntry>> listDir(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    return folderError("open", dir, errno);
  }
  const int dirFd = ::dirfd(d);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return folderError("read", dir, err);
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
    }
    entry.isLink = type == DT_LNK;
    if (type == DT_DIR) {
      entry.isDir = true;
    } else if (type == DT_LNK) {
      struct stat st {};
      entry.isDir = ::fstatat(dirFd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

std::optional<FolderId> folderId(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

namespace {

// File-system types (statfs's f_type) whose answers come over a network or from a program.
constexpr unsigned long remoteTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x01021997,  // 9P
    0x5346414F,  // AFS (kernel)
    0x6B414653,  // AFS (kAFS)
    0x00C36400,  // Ceph
    0x73757245,  // Coda
    0x65735546,  // FUSE
    0x564C,      // NCP
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x013111A8,  // IBRIX
    0xBEEFDEAD,  // SNFS
    0x19830326,  // FhGFS / BeeGFS
};

}  // namespace

bool onRemoteFileSystem(const fs::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFul;
  return std::find(std::begin(remoteTypes), std::end(remoteTypes), type) != std::end(remoteTypes);
}

fs::path runningProgram() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  // A program file replaced while it runs (a package upgrade) shows as "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) path.resize(path.size() - deleted.size());
  }
  return path;
}

}  // namespace tvn::platform
