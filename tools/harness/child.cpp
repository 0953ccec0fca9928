// Child programs: started with posix_spawn, watched by a thread of their own that reads the
// captured output and reaps the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tools/harness/harness.h"

extern char** environ;

namespace tvn::harness {

namespace {

std::error_code errnoCode(int e) { return {e, std::system_category()}; }

// This process's environment with the given variables set on top, as NAME=value texts.
std::vector<std::string> childEnv(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) all.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Err Child::start(Launch launch) {
  if (pid > 0) return error("the child program was started already");
  if (launch.args.empty()) return error("no program to start");
  std::vector<std::string> envText = childEnv(launch.env);
  std::vector<char*> argv, envp;
  for (auto& a : launch.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Pipes for the captured streams; the read ends never block the watcher.
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  auto closePipes = [&] {
    for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]}) closeFd(*fd);
  };
  for (auto [file, pipeFds] : {std::pair{&launch.outFile, outPipe}, std::pair{&launch.errFile, errPipe}}) {
    if (!file->empty()) continue;
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      Err e = systemError("could not make a pipe", errnoCode(errno));
      closePipes();
      return e;
    }
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Opened before the change of folder, so relative file names mean the same as here.
  if (outPipe[1] >= 0) posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, launch.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errPipe[1] >= 0) posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, launch.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!launch.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.workDir.c_str());

  // The child starts with no blocked signals and the default action for the ones that end a
  // program, whatever this process (a test runner, a benchmark) has set up for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, ending;
  sigemptyset(&none);
  sigemptyset(&ending);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &ending);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  int rc = ::posix_spawn(&child, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (rc != 0) {
    closePipes();
    return systemError("could not start " + launch.args[0], errnoCode(rc));
  }
  pid = child;
  // Tells the watcher when the child ended even while a process it left behind holds the
  // pipes open; -1 where the system has no such handle (the watcher then waits for the pipes).
  // (The system call directly: this C library's header declares pidfd_open without C linkage.)
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  watcher = std::thread([this, o = outPipe[0], e = errPipe[0], pidFd] { watch(o, e, pidFd); });
  return {};
}

Child::~Child() {
  {
    std::lock_guard lock(childMu);
    if (pid > 0 && !exited) ::kill(pid, SIGKILL);
  }
  if (watcher.joinable()) watcher.join();
}

void Child::drain(int& fd, bool toStderr) {
  while (fd >= 0) {
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard lock(childMu);
      (toStderr ? stderrText : stdoutText).append(buf, static_cast<size_t>(n));
      childChanged.notify_all();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    closeFd(fd);  // the end of the stream, or a broken pipe
  }
}

void Child::watch(int outFd, int errFd, int pidFd) {
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {pidFd, POLLIN, 0}};  // -1 entries are skipped
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) drain(outFd, false);
    if (fds[1].revents != 0) drain(errFd, true);
    if (fds[2].revents != 0) {
      // The child ended, so all it wrote is in the pipes now: read that, and give up the pipes
      // rather than wait for whatever it left behind to close them.
      drain(outFd, false);
      drain(errFd, true);
      break;
    }
  }
  closeFd(outFd);
  closeFd(errFd);
  // Wait for the end without reaping, then reap under the lock: signal() and the destructor
  // check exited under the same lock, so they can never hit a reused process id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(childMu);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  exited = true;
  if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
  closeFd(pidFd);
  childChanged.notify_all();
}

bool Child::waitOutput(std::string_view text, std::chrono::milliseconds timeout, bool fromStderr) {
  std::unique_lock lock(childMu);
  const std::string& seen = fromStderr ? stderrText : stdoutText;
  auto found = [&] { return seen.find(text) != std::string::npos; };
  childChanged.wait_for(lock, timeout, [&] { return found() || exited || pid <= 0; });
  return found();
}

std::optional<std::string> Child::waitLine(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(childMu);
  auto line = [&]() -> std::optional<std::string> {
    size_t at = stdoutText.find(text);
    size_t end = at == std::string::npos ? at : stdoutText.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    size_t begin = at == 0 ? std::string::npos : stdoutText.rfind('\n', at - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::string l = stdoutText.substr(begin, end - begin);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    return l;
  };
  childChanged.wait_for(lock, timeout, [&] { return line() || exited || pid <= 0; });
  return line();
}

std::optional<int> Child::waitExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(childMu);
  if (pid <= 0 || !childChanged.wait_for(lock, timeout, [&] { return exited; })) return std::nullopt;
  return exitStatus;
}

bool Child::running() {
  std::lock_guard lock(childMu);
  return pid > 0 && !exited;
}

bool Child::signal(int sig) {
  std::lock_guard lock(childMu);
  return pid > 0 && !exited && ::kill(pid, sig) == 0;
}

std::optional<int> Child::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(childMu);
  if (pid <= 0) return std::nullopt;
  if (!exited) ::kill(pid, SIGTERM);
  if (!childChanged.wait_for(lock, grace, [&] { return exited; })) {
    ::kill(pid, SIGKILL);  // cannot be caught: the end follows at once
    childChanged.wait_for(lock, std::chrono::seconds(10), [&] { return exited; });
  }
  return exited ? exitStatus : std::nullopt;
}

std::string Child::out() {
  std::lock_guard lock(childMu);
  return stdoutText;
}

std::string Child::err() {
  std::lock_guard lock(childMu);
  return stderrText;
}

}  // namespace tvn::harness
