// Every player seen at full size: GET /api/players/seen over 10,000 names (each with a
// statistics record, 64 of them listed now), through the handler with its JSON, and one look of
// the task with 64 players online.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "bot/state.h"
#include "core/text.h"
#include "history/seen.h"
#include "live/state.h"
#include "server/api_players.h"

namespace {

using namespace tvn;

constexpr int64_t t0 = 1'700'000'000;

std::string nameOf(int i) { return i % 8 == 0 ? fmt::format("Red Fox {}", i) : fmt::format("Player_{:05}", i); }

// Fills the live records once: 10,000 names seen at different times, their statistics, and the
// first 64 listed by the live state.
void fillOnce() {
  static std::once_flag filled;
  std::call_once(filled, [] {
    std::vector<Player> players;
    {
      std::lock_guard seen(seenMu);
      for (int i = 0; i < static_cast<int>(seenKept); ++i) {
        const std::string name = nameOf(i);
        seenStore.byName[toLower(name)] =
            SeenPlayer{name, t0 + (i * 7919) % 86400, t0 + 86400 + (i * 104729) % 86400, 1 + i % 40, (i * 37) % 100000};
        if (i < 64) players.push_back(Player{i + 1, name});
      }
    }
    {
      std::lock_guard bot(botMu);
      for (int i = 0; i < static_cast<int>(seenKept); ++i) {
        PlayerStat& s = stat(botState.stats, nameOf(i), WallClock::now());
        s.Kills = (i * 13) % 500;
        s.Deaths = (i * 17) % 400;
      }
    }
    GameState live;
    live.Players = players;
    setLiveState(live);
  });
}

void query(benchmark::State& state, const char* target) {
  fillOnce();
  HttpRequest req;
  req.method = "GET";
  req.path = "/api/players/seen";
  req.target = std::string(req.path) + target;
  for (auto _ : state) {
    Result<Json> r = getPlayersSeen(ApiCall{req, std::nullopt});
    benchmark::DoNotOptimize(r);
  }
}

void BM_SeenLastSeen(benchmark::State& state) { query(state, "?sort=last_seen&limit=50"); }
void BM_SeenSearchFew(benchmark::State& state) { query(state, "?q=fox+80"); }
void BM_SeenByName(benchmark::State& state) { query(state, "?sort=name&offset=5000&limit=200"); }
void BM_SeenByKills(benchmark::State& state) { query(state, "?sort=kills"); }

// One look of the task: 64 names listed in both this look and the last, in a store of 10,000.
void BM_SeenLook64(benchmark::State& state) {
  SeenStore store;
  for (int i = 0; i < static_cast<int>(seenKept); ++i) store.byName[toLower(nameOf(i))] = SeenPlayer{nameOf(i), t0, t0};
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back(nameOf(i * 100));
  int64_t now = t0 + 100;
  for (auto _ : state) {
    lookSeen(store, names, now);
    now += 5;
  }
}

BENCHMARK(BM_SeenLastSeen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeenSearchFew)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeenByName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeenByKills)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeenLook64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
