// The answer parsers over one busy poll: a full server of 64 players, a rotation of 400
// missions, the live settings and 30 chat lines, written as the game server writes them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "rat/parse.h"

namespace {

struct Poll {
  std::string state;
  std::string missions;
  std::string players;
  std::string settings;
  std::string chat;
};

// Answers as the client hands them on: "\r\n" already turned into "\n".
Poll makePoll() {
  Poll p;
  p.state = "Current State = Playing\nPlayers = 64/64\n";

  p.missions = "Mission List:\n";
  for (int i = 1; i <= 400; ++i) {
    p.missions += fmt::format("{}: Community_Map_{:03}_TKOTH.bms{}\n", i, i, i == 137 ? " (CURRENT MISSION)" : "");
  }

  constexpr auto row = "{:<16} {:>5} {:>4} {:>5} {:>5} {:>6} {:>4}\n";
  p.players = fmt::format(row, "NAME", "INDEX", "TEAM", "CLASS", "KILLS", "DEATHS", "PING");
  p.players += fmt::format(row, "Host", 0, 0, 0, 0, 0, 0);
  for (int i = 1; i <= 64; ++i) {
    // Every eighth name has two words, as real player names sometimes do.
    std::string name = i % 8 == 0 ? fmt::format("Red Fox {}", i) : fmt::format("Player_{:02}", i);
    p.players += fmt::format(row, name, i, 1 + i % 2, i % 5, (i * 7) % 40, (i * 3) % 25, 20 + (i * 13) % 180);
  }

  const char* keys[] = {"ServerName", "GameType", "MaxPlayers", "TimeLimit", "FriendlyFire", "FriendlyTags",
                        "Tracers", "FatBullets", "OneShotKill", "TeamTriggerClaymore", "DoMinPingCheck",
                        "DoMaxPingCheck", "AutoBalanceOnRecycle", "PuntVote", "ChangeTeam", "MaxFriendlyKills",
                        "ArmoryTimer", "StartDelay", "MinPing", "MaxPing", "KillLimit", "KOTHLimit",
                        "VoteNumPlayersReq", "ChangeTeamInterval", "ChangeTeamPenalty", "ChangeTeamDelay",
                        "VotePercent"};
  p.settings = "Game Settings:\n";
  for (const char* k : keys) p.settings += fmt::format("{} = {}\n", k, 1);

  p.chat = "OK - 30 chat lines\n";
  for (int i = 1; i <= 30; ++i) p.chat += fmt::format("Player_{:02}: gg, that was a close round number {}\n", i, i);
  return p;
}

const Poll poll = makePoll();

// The figures mean something only when the parsers read every line.
bool pollReadsWhole(benchmark::State& state) {
  auto missions = tvn::parseMissions(poll.missions);
  auto players = tvn::parsePlayers(poll.players);
  bool current = missions.size() == 400 && missions[136].Current;
  if (!current || players.size() != 64 || tvn::parseSettings(poll.settings).size() != 27 ||
      tvn::stateWord(poll.state) != "Playing") {
    state.SkipWithError("the parsers do not read the whole poll");
    return false;
  }
  return true;
}

void BM_ParseMissions400(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tvn::parseMissions(poll.missions));
  state.SetBytesProcessed(static_cast<int64_t>(poll.missions.size()) * state.iterations());
}
BENCHMARK(BM_ParseMissions400)->Unit(benchmark::kMicrosecond);

void BM_ParsePlayers64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tvn::parsePlayers(poll.players));
  state.SetBytesProcessed(static_cast<int64_t>(poll.players.size()) * state.iterations());
}
BENCHMARK(BM_ParsePlayers64)->Unit(benchmark::kMicrosecond);

void BM_ParseSettings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tvn::parseSettings(poll.settings));
  state.SetBytesProcessed(static_cast<int64_t>(poll.settings.size()) * state.iterations());
}
BENCHMARK(BM_ParseSettings)->Unit(benchmark::kMicrosecond);

// Everything one refresh parses: state word, rotation, players, settings, and the first line of
// the chat answer (its lines go to the chat parser of the messages subsystem).
void BM_ParseWholePoll(benchmark::State& state) {
  if (!pollReadsWhole(state)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tvn::stateWord(poll.state));
    benchmark::DoNotOptimize(tvn::parseMissions(poll.missions));
    benchmark::DoNotOptimize(tvn::parsePlayers(poll.players));
    benchmark::DoNotOptimize(tvn::parseSettings(poll.settings));
    benchmark::DoNotOptimize(tvn::firstLine(poll.chat));
  }
  const auto bytes = poll.state.size() + poll.missions.size() + poll.players.size() + poll.settings.size() + poll.chat.size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ParseWholePoll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
