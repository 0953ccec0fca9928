// The history route over 30 full days of a busy server (64 players, a map change every 20
// minutes), written minute by minute by the recorder's own writer into a temporary folder: cold
// (every day file read and decoded on each call, as after a start) and warm (past days decoded
// once and kept, today in memory, as the running program answers), for each range. The counter
// disk_bytes is the size of the 30 day files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <string>

#include "history/recorder.h"
#include "platform/platform.h"
#include "tools/harness/harness.h"

namespace {

using namespace tvn;

constexpr int64_t lastDay = 20438;  // 2025-12-16
constexpr int64_t days = 30;
constexpr int64_t now = lastDay * secondsPerDay + 1439 * 60 + 30;  // in the last minute of the last day

const std::array<const char*, 12> maps = {"Road to Hue",  "Jungle Ops",    "Desert Fox",   "Rock Hard",
                                          "Island Hop",   "Night Raid",    "Delta Storm",  "Harbour Watch",
                                          "Mekong Delta", "Highland Sweep", "Coastal Strike", "Valley Siege"};

struct Written {
  harness::TempDir tmp{"tvn-bench-history"};
  std::filesystem::path folder = tmp.path / "history";
  unsigned long long bytes = 0;

  Written() {
    HistoryStore store;
    const int64_t start = (lastDay - days + 1) * secondsPerDay;
    openHistory(store, folder, start);
    for (int64_t t = start; t <= now; t += 60) {
      const int64_t m = (t - start) / 60;
      // Full most of the time, a dip in the early hours.
      const int32_t players = static_cast<int32_t>(((t / 3600) % 24) < 6 ? 20 + m % 9 : 64 - m % 3);
      recordMinute(store, MinuteRecord{t, players, true, true, maps[static_cast<size_t>((m / 20) % maps.size())]});
    }
    for (const auto& e : platform::listDir(folder).value)
      if (auto stamp = platform::fileStamp(folder / e.name)) bytes += stamp->size;
  }
};

Written& written() {
  static Written w;
  return w;
}

void checkAnswer(benchmark::State& state, const Result<Json>& answer, size_t points) {
  if (answer.err || answer.value["points"].size() != points || answer.value["maps"].size() != maps.size() ||
      answer.value["points"].back()["players"].is_null()) {
    state.SkipWithError("the answer is not the full history");
  }
}

void BM_HistoryCold(benchmark::State& state, const char* range, size_t points) {
  Written& w = written();
  HistoryStore store;  // never opened: each call reads and decodes the day files
  store.folder = w.folder;
  checkAnswer(state, historyAnswer(store, range, now), points);
  for (auto _ : state) {
    Result<Json> answer = historyAnswer(store, range, now);
    benchmark::DoNotOptimize(answer);
  }
  state.counters["disk_bytes"] = static_cast<double>(w.bytes);
}

void BM_HistoryWarm(benchmark::State& state, const char* range, size_t points) {
  Written& w = written();
  HistoryStore store;
  openHistory(store, w.folder, now);
  checkAnswer(state, historyAnswer(store, range, now), points);  // fills the cache of past days
  for (auto _ : state) {
    Result<Json> answer = historyAnswer(store, range, now);
    benchmark::DoNotOptimize(answer);
  }
}

// The answer as the route sends it: the JSON text too.
void BM_HistoryWarmText(benchmark::State& state, const char* range) {
  Written& w = written();
  HistoryStore store;
  openHistory(store, w.folder, now);
  for (auto _ : state) {
    std::string text = dumpJson(historyAnswer(store, range, now).value);
    benchmark::DoNotOptimize(text);
    state.counters["answer_bytes"] = static_cast<double>(text.size());
  }
}

BENCHMARK_CAPTURE(BM_HistoryCold, 24h, "24h", 1440)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryCold, 7d, "7d", 168)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryCold, 30d, "30d", 720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryWarm, 24h, "24h", 1440)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryWarm, 7d, "7d", 168)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryWarm, 30d, "30d", 720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryWarmText, 24h, "24h")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryWarmText, 7d, "7d")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
