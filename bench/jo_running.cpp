// joRunning: one pass over the process table, asked on nearly every request and bot poll.
// The process count of the machine at the time is reported beside the time per call.
#include <benchmark/benchmark.h>

#include <cctype>
#include <filesystem>

#include "gameproc/process.h"

namespace {

double processCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ++n;
  }
  return n;
}

void BM_JoRunning(benchmark::State& state) {
  const double processes = processCount();
  for (auto _ : state) benchmark::DoNotOptimize(tvn::joRunning());
  state.counters["processes"] = processes;
}
BENCHMARK(BM_JoRunning)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
