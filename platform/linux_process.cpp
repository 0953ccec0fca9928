// Linux backend of the OS layer: the game process, the folder search and the helpers of the
// autostart unit.
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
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

// Whether the process behind the folder counts as the game: it belongs to owner, its command
// name or first argument names the game, and it is not a zombie. The command name is the
// cheapest file to read; the state is read only for a process that matches by name.
bool processIsGame(int dirFd, const char* name, unsigned owner) {
  const int pidFd = openOwnProcess(dirFd, name, owner);
  if (pidFd < 0) return false;
  char comm[32];
  ssize_t n = readAt(pidFd, "comm", comm, sizeof comm);
  bool game = false;
  if (n >= 0) {
    while (n > 0 && comm[n - 1] == '\n') --n;
    game = (isGameName(comm, static_cast<size_t>(n)) || argv0IsGame(pidFd)) && !isZombie(pidFd);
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

// Calls found(pid) for every game process of owner; stops early when found returns false.
template <class F>
void scanGame(const fs::path& procRoot, unsigned owner, F found) {
  DIR* dir = ::opendir(procRoot.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) break;
    if (!isPidName(e->d_name) || std::strlen(e->d_name) > 20) continue;
    if (processIsGame(dirFd, e->d_name, owner) && !found(std::atoi(e->d_name))) break;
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
// this process may ignore or catch, streams on /dev/null, no other inherited descriptor.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup(const fs::path& workDir, bool newSession) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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

bool gameRunningIn(const fs::path& procRoot, unsigned owner) {
  bool any = false;
  scanGame(procRoot, owner, [&](int) {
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

bool gameRunning() {
  static const fs::path proc("/proc");
  const unsigned owner = currentUser();
  if (const int pid = lastGamePid.load(std::memory_order_relaxed); pid > 0) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "/proc/%d", pid);
    if (processIsGame(AT_FDCWD, dir, owner)) return true;
  }
  int found = 0;
  scanGame(proc, owner, [&](int pid) {
    found = pid;
    return false;
  });
  lastGamePid.store(found, std::memory_order_relaxed);
  return found > 0;
}

std::vector<int> gameProcessesIn(const fs::path& procRoot, unsigned owner) {
  std::vector<int> pids;
  scanGame(procRoot, owner, [&](int pid) {
    pids.push_back(pid);
    return true;
  });
  return pids;
}

std::vector<int> gameProcesses() { return gameProcessesIn("/proc", currentUser()); }

bool signalGame(const fs::path& procRoot, unsigned owner, int pid, bool force, Err* why) {
  if (pid <= 0) return false;
  // The descriptor pins the process: if the number is reused after this, the signal below fails
  // instead of reaching the newcomer. The check comes after it, so it is about that process.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidFd < 0) {
    const int err = errno;
    if (why && err != ESRCH) *why = systemError(std::strerror(err), std::error_code(err, std::generic_category()));
    return false;
  }
  const fs::path dir = procRoot / std::to_string(pid);
  bool sent = false;
  if (processIsGame(AT_FDCWD, dir.c_str(), owner)) {
    sent = ::syscall(SYS_pidfd_send_signal, pidFd, force ? SIGKILL : SIGTERM, nullptr, 0) == 0;
    const int err = errno;
    if (!sent && why && err != ESRCH) *why = systemError(std::strerror(err), std::error_code(err, std::generic_category()));
  }
  ::close(pidFd);
  return sent;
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

Err spawnDetached(const std::vector<std::string>& argv, const fs::path& workDir) {
  if (argv.empty()) return error("no program to start");
  std::vector<std::string> args = argv;
  std::vector<char*> ptrs = argvPointers(args);
  SpawnSetup setup(workDir, true);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, ptrs[0], &setup.actions, &setup.attr, ptrs.data(), environ);
  if (rc != 0) return systemError("could not start " + argv[0] + ": " + errnoText(rc), std::error_code(rc, std::generic_category()));
  // The reaper: owned by nobody but the child it waits for; it ends when the child ends.
  std::thread([pid] { reap(pid); }).detach();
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
