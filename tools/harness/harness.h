#pragma once
// Plumbing shared by the test suites and the benchmarks: temporary folders, environment guards,
// loopback ports, fixture files, child programs and the simulated game server (jo-sim). It has
// no test framework in it, so the benchmarks can use it in builds without the tests.
// Everything listens on or connects to loopback only, and every wait is bounded by a deadline.
//
//   tvn::harness::TempDir tmp;
//   tvn::harness::SimFolder game;
//   game.adminCfg = "admin\tsecret1\tFF\r\n";
//   tvn::harness::SimProcess sim(tmp.path / "game", game);
//   if (!sim.waitListening()) fail(sim.output());
//   ... talk to 127.0.0.1:sim.port ...
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/err.h"

namespace tvn::harness {

// ---- folders, environment, files ---------------------------------------------------------

// A fresh, empty folder under the system's temporary folder, named after prefix; removed with
// all its contents. Throws when no folder can be made: nothing sensible can run without it.
struct TempDir {
  explicit TempDir(std::string_view prefix = "tvn-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// Sets (or, with nothing, removes) an environment variable of this process and puts the old
// state back on destruction.
struct EnvGuard {
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  std::string name;
  std::optional<std::string> old;
};

// Writes a fixture file whole (permissions 0644), creating missing parent folders.
Err putFile(const std::filesystem::path& file, std::string_view bytes);
// A file's whole content; empty when it is missing or unreadable (fixtures compare the text).
std::string fileText(const std::filesystem::path& file);

// ---- ports -------------------------------------------------------------------------------

// A loopback TCP port that nothing listens on at the moment (0 if none could be had).
int freePort();
// The first of count consecutive loopback ports that are all free at the moment (0 if none was
// found within a bounded number of tries).
int freePortRun(int count);

// A plain listener on 127.0.0.1:port that accepts nothing: stands in for an unrelated program
// holding the port. ok is false when the port could not be taken.
struct PortBlocker {
  explicit PortBlocker(int port);
  ~PortBlocker();
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;
  int fd = -1;
  bool ok = false;
};

// ---- child programs ----------------------------------------------------------------------

// How to start a child program.
struct Launch {
  std::vector<std::string> args;           // args[0] is the path of the program
  std::map<std::string, std::string> env;  // set on top of this process's own environment
  std::filesystem::path workDir;           // its working folder; empty: this process's
  // Where standard output and standard error go: these files (created or emptied), or, when
  // empty, captured in memory for out(), err() and the waits. Standard input is /dev/null.
  std::filesystem::path outFile;
  std::filesystem::path errFile;
};

// A child program. A watcher thread of its own reads the captured output and reaps the child;
// the destructor kills a child that still runs and waits for the watcher, so no child outlives
// its Child and no signal can reach a reused process id.
struct Child {
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts the program once; the error says why it could not be started.
  Err start(Launch launch);

  // Waits until captured standard output (or standard error) contains text; false when the
  // time ran out or the child ended without writing it.
  bool waitOutput(std::string_view text, std::chrono::milliseconds timeout, bool fromStderr = false);
  // Waits for a complete line of captured standard output that contains text; that line,
  // without its line end.
  std::optional<std::string> waitLine(std::string_view text, std::chrono::milliseconds timeout);
  // Waits for the child to end: its exit status, or nothing on time-out, death by a signal, or
  // when it never started.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  bool running();
  // Sends the signal if the child still runs; false otherwise.
  bool signal(int sig);
  // Asks the child to end (SIGTERM), kills it when it has not ended within grace, and waits for
  // the end: the exit status when it ended by itself.
  std::optional<int> stop(std::chrono::milliseconds grace);

  std::string out();  // captured standard output so far
  std::string err();  // captured standard error so far

  pid_t pid = -1;  // set by start; -1 when not started

 private:
  void watch(int outFd, int errFd, int pidFd);
  void drain(int& fd, bool toStderr);

  std::mutex childMu;  // guards stdoutText, stderrText, exited and exitStatus
  std::condition_variable childChanged;
  std::string stdoutText, stderrText;
  bool exited = false;
  std::optional<int> exitStatus;
  std::thread watcher;
};

// ---- the simulated game server -----------------------------------------------------------

// The path of the built jo-sim.
std::filesystem::path simulatorPath();

// What goes into the simulator's game folder, and how it is started.
struct SimFolder {
  // game.cfg lines besides remote_admin_port, which SimProcess adds with a free port.
  std::string gameCfg;
  // admin.cfg as written (the accounts and ip_restrict lines).
  std::string adminCfg;
  // Map files written into the folder (each holds "map\n").
  std::vector<std::string> maps;
  // Further simulator flags; without --no-life players join and chat on their own.
  std::vector<std::string> args{"--no-life"};
  // Start it the way Tolvane starts the game: the folder's JointOps.exe (a link to jo-sim) with
  // /w /serveonly, so that it counts as the running game.
  bool asGame = false;
};

// jo-sim as a child process in folder (created if missing), on a free loopback port written to
// game.cfg. Its output is captured for output(); it is killed on destruction.
struct SimProcess {
  SimProcess(const std::filesystem::path& folder, const SimFolder& setup);

  // Waits until it accepts connections (port then holds its port); false when it ended or did
  // not start, or the time ran out.
  bool waitListening(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Its standard output and standard error so far, and why it did not start, if so.
  std::string output();

  std::filesystem::path dir;
  int port = 0;
  Err startErr;  // empty when it started
  Child child;
};

}  // namespace tvn::harness
