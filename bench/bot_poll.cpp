// CPU of one bot poll after its exchange: parsing the three answers and all the bookkeeping
// (players, streaks, statistics, new chat lines, commands) for a full server of 64 players, a
// rotation of 400 missions and 30 chat lines of which a few are new each poll. The exchange,
// the game state and the sender are stand-ins, so only the poll's own work is measured.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "bot/loop.h"

namespace {

using namespace tvn;

struct World {
  int round = 0;
  std::string missions;
  std::vector<std::string> names;

  std::string players() const {
    constexpr auto row = "{:<16} {:>5} {:>4} {:>5} {:>5} {:>6} {:>4}\n";
    std::string out = fmt::format(row, "NAME", "INDEX", "TEAM", "CLASS", "KILLS", "DEATHS", "PING");
    out += fmt::format(row, "Host", 0, 0, 0, 0, 0, 0);
    for (int i = 0; i < 64; ++i) {
      // Scores move every poll, so statistics and streaks have work to do.
      out += fmt::format(row, names[i], i + 1, 1 + i % 2, i % 5, round + i % 7, round / 3 + i % 2, 40);
    }
    return out;
  }

  std::string chat() const {
    std::string out = "OK - 30 chat lines\n";
    for (int line = round; line < round + 30; ++line) {
      const std::string& who = names[line % 64];
      out += line % 10 == 0 ? fmt::format("{}: !stats\n", who) : fmt::format("{}: message number {} here\n", who, line);
    }
    return out;
  }
};

void BM_BotPoll(benchmark::State& state) {
  World w;
  w.missions = "Mission List:\n";
  for (int i = 1; i <= 400; ++i)
    w.missions += fmt::format("{}: Community_Map_{:03}_TKOTH.bms{}\n", i, i, i == 137 ? " (CURRENT MISSION)" : "");
  for (int i = 1; i <= 64; ++i) w.names.push_back(i % 8 == 0 ? fmt::format("Red Fox {}", i) : fmt::format("Player_{:02}", i));

  Config conf;
  conf.SetupDone = true;
  conf.Bot.Commands = conf.Bot.Streaks = conf.Bot.Stats = conf.Bot.Filter = true;
  conf.Bot.Words = std::vector<std::string>{"darn", "heck", "blast"};

  BotState s;
  std::mutex mu;
  BotClock::time_point now = BotClock::now();
  std::string playersText, chatText;
  botDeps d;
  d.now = [&] { return now; };
  d.wallNow = [] { return WallClock::now(); };
  d.rights = [](std::string_view) { return std::string("FF"); };
  d.exchange = [&](const std::string&, const std::vector<std::string>&) {
    return Result<std::vector<std::string>>{{playersText, w.missions, chatText}, {}};
  };
  d.send = [](const std::string&, std::vector<BotCommand> cmds) { benchmark::DoNotOptimize(cmds); };
  d.generation = [] { return uint64_t{1}; };
  d.setHostState = [](uint64_t, HostState) { return true; };
  d.storeLive = [](uint64_t, std::vector<Player> p, std::string, std::vector<Mission> m, int64_t) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(m);
    return true;
  };
  d.storeChat = [](uint64_t, std::vector<std::string> lines) {
    benchmark::DoNotOptimize(lines);
    return true;
  };
  d.sentByJobs = [](const std::string&) { return false; };
  d.statsFile = "/nonexistent/tvn-bench/stats.json";  // the 30-second save is not part of one poll

  for (auto _ : state) {
    state.PauseTiming();
    ++w.round;
    now += std::chrono::seconds(4);
    playersText = w.players();
    chatText = w.chat();
    s.stats.dirty = false;
    state.ResumeTiming();
    botPoll(s, mu, d, "pw", conf);
  }
}
BENCHMARK(BM_BotPoll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
