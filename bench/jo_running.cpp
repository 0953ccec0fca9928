// joRunning: asked on nearly every request and bot poll. Measured with the machine's process
// table topped up to 300 processes (idle children of this benchmark), once while no game runs
// (a full pass over the table) and once while the simulated game runs as JointOps.exe (the
// process found last is looked at first).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "gameproc/process.h"
#include "tools/harness/harness.h"

namespace {

int processCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ++n;
  }
  return n;
}

// Idle children that fill the process table to the target; they end with the benchmark.
struct Sleepers {
  std::vector<pid_t> pids;
  explicit Sleepers(int target) {
    for (int n = processCount(); n < target && pids.size() < 1000; ++n) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::pause();
        ::_exit(0);
      }
      if (pid < 0) break;
      pids.push_back(pid);
    }
  }
  ~Sleepers() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
};

const int target = [] {
  const char* v = std::getenv("BENCH_PROCESSES");
  return v ? std::atoi(v) : 300;
}();

void BM_JoRunningNoGame(benchmark::State& state) {
  Sleepers sleepers(target);
  if (tvn::joRunning()) {
    state.SkipWithError("a JointOps.exe process runs on this machine");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tvn::joRunning());
  state.counters["processes"] = processCount();
}
BENCHMARK(BM_JoRunningNoGame)->Unit(benchmark::kMicrosecond);

void BM_JoRunningGameRuns(benchmark::State& state) {
  Sleepers sleepers(target - 1);
  tvn::harness::TempDir tmp("tvn-bench");
  tvn::harness::SimFolder folder;
  folder.asGame = true;
  tvn::harness::SimProcess game(tmp.path / "game", folder);
  if (!game.waitListening()) {
    state.SkipWithError("the simulated game did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tvn::joRunning());
  state.counters["processes"] = processCount();
  if (!tvn::joRunning()) state.SkipWithError("the game was not seen");
}
BENCHMARK(BM_JoRunningGameRuns)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
