// Remote Admin over loopback: a rotation fill of 400 "MISSION ADD" commands in one list, and a
// single status command, sent through the real client (rat) to the simulated game server, which
// runs as a child process in a temporary game folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "rat/conn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* benchPassword = "bench-pass1";
constexpr int fillSize = 400;

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The simulator in its own game folder, with 400 map files, started with --port 0 so that it
// picks a free loopback port and writes it to a file.
struct Simulator {
  fs::path dir;
  pid_t pid = -1;
  int port = 0;

  Simulator() {
    std::string tmpl = (fs::temp_directory_path() / "tvn-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    dir = tmpl;
    fs::create_directories(dir / "game");
    fs::create_directories(dir / "appdata");
    writeText(dir / "game" / "game.cfg", "remote_admin_port = 40000\r\nmpmaxplayers = 64\r\n");
    writeText(dir / "game" / "admin.cfg", fmt::format("admin\t{}\tFF\r\n", benchPassword));
    for (int i = 1; i <= fillSize; ++i) writeText(dir / "game" / fmt::format("Bench_Map_{:03}.bms", i), "map\n");

    const std::string portFile = (dir / "port").string();
    const std::string gameDir = (dir / "game").string();
    std::vector<std::string> args{TVN_SIMULATOR, "--dir", gameDir, "--port", "0", "--port-file", portFile,
                                  "--no-life", "--seed", "1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pid > 0 && port == 0 && std::chrono::steady_clock::now() < deadline) {
      port = std::atoi(readText(portFile).c_str());
      if (port == 0) std::this_thread::sleep_for(20ms);
    }
  }

  ~Simulator() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      int status = 0;
      while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Simulator* sim = nullptr;

bool setUp(benchmark::State& state) {
  if (!sim || sim->port == 0) {
    state.SkipWithError("the simulator did not start");
    return false;
  }
  return true;
}

void BM_FillRotation400(benchmark::State& state) {
  if (!setUp(state)) return;
  std::vector<std::string> commands;
  for (int i = 1; i <= fillSize; ++i) commands.push_back(fmt::format("MISSION ADD Bench_Map_{:03}.bms", i));
  for (auto _ : state) {
    state.PauseTiming();
    auto reset = tvn::rat(benchPassword, {"SIM RESET"});  // the rotation back to its 12 maps
    state.ResumeTiming();
    auto r = tvn::rat(benchPassword, commands);
    if (!r || reset.err || r.value.size() != commands.size() || r.value.back().find("Entry Added") == std::string::npos) {
      state.SkipWithError(("fill failed: " + (r.err ? r.err.text : reset.err.text)).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.counters["commands/s"] = benchmark::Counter(static_cast<double>(fillSize + 1) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillRotation400)->Unit(benchmark::kMillisecond)->UseRealTime();

// One status command on the open connection: the probe is skipped for exactly "GET GAMESTATE".
void BM_OneCommand(benchmark::State& state) {
  if (!setUp(state)) return;
  for (auto _ : state) {
    auto r = tvn::rat(benchPassword, {"GET GAMESTATE"});
    if (!r) {
      state.SkipWithError(r.err.text.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_OneCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole refresh as the worker sends it: the probe, then five commands.
void BM_RefreshList(benchmark::State& state) {
  if (!setUp(state)) return;
  const std::vector<std::string> commands{"GET GAMESTATE", "MISSION LIST", "PLAYER LIST", "GET GAMESETTINGS", "CHAT GET"};
  for (auto _ : state) {
    auto r = tvn::rat(benchPassword, commands);
    if (!r) {
      state.SkipWithError(r.err.text.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_RefreshList)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A new login each time: the connection parameters change, so every call dials, reads the
// challenge and logs in again before its command.
void BM_LoginAndCommand(benchmark::State& state) {
  if (!setUp(state)) return;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    // The same account under another spelling: user names compare without regard to case, so
    // the login succeeds while the connection key differs.
    state.PauseTiming();
    tvn::updateConf([&](tvn::Config& c) { c.RATUser = flip ? "ADMIN" : "admin"; });
    state.ResumeTiming();
    auto r = tvn::rat(benchPassword, {"GET GAMESTATE"});
    if (!r) {
      state.SkipWithError(r.err.text.c_str());
      break;
    }
  }
}
BENCHMARK(BM_LoginAndCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Simulator simulator;
  sim = &simulator;
  // The settings live in the temporary folder, never in the user's own.
  ::setenv("APPDATA", (simulator.dir / "appdata").string().c_str(), 1);
  tvn::updateConf([&](tvn::Config& c) {
    c.JODir = (simulator.dir / "game").string();
    c.RATHost = "127.0.0.1";
    c.RATPort = simulator.port;
    c.RATUser = "admin";
  });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
