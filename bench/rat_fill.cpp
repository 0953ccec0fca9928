// Remote Admin over loopback: a rotation fill of 400 "MISSION ADD" commands in one list, and a
// single status command, sent through the real client (rat) to the simulated game server, which
// runs as the game (JointOps.exe) in a temporary game folder, so that every login includes the
// check that the game holds the port.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "rat/conn.h"
#include "rat/wire.h"
#include "tools/harness/harness.h"

namespace {

constexpr const char* benchPassword = "bench-pass1";
constexpr int fillSize = 400;

// Set by main once the simulator listens; null when it did not start.
const tvn::harness::SimProcess* sim = nullptr;

bool setUp(benchmark::State& state) {
  if (!sim) {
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

// The baseline: a plain blocking socket that sends the same frames and reads the same answers
// as the client above, with no deadlines and no event loop.
struct RawClient {
  int fd = -1;
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  bool readAll(char* out, size_t n) {
    for (size_t got = 0; got < n;) {
      ssize_t k = ::recv(fd, out + got, n - got, 0);
      if (k <= 0) return false;
      got += static_cast<size_t>(k);
    }
    return true;
  }
  bool writeAll(std::string_view bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t k = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) return false;
      sent += static_cast<size_t>(k);
    }
    return true;
  }
  std::optional<std::string> frame() {
    uint8_t header[tvn::ratFrameHeaderSize];
    if (!readAll(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    uint32_t length = tvn::frameLength(std::span<const uint8_t, tvn::ratFrameHeaderSize>(header, sizeof header));
    if (!tvn::frameLengthOk(length)) return std::nullopt;
    std::string payload(length - tvn::ratFrameHeaderSize, '\0');
    if (!readAll(payload.data(), payload.size())) return std::nullopt;
    return payload;
  }
  std::optional<std::string> send(std::string_view command) {
    if (!writeAll(tvn::commandFrame(command))) return std::nullopt;
    auto payload = frame();
    if (!payload) return std::nullopt;
    return tvn::answerText(*payload);
  }
  bool open(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    auto challenge = frame();
    if (!challenge || challenge->size() < tvn::ratChallengeSize) return false;
    auto block = tvn::loginPacket(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(challenge->data()), tvn::ratChallengeSize),
                                  "admin", benchPassword);
    if (!writeAll(tvn::encodeFrame(std::string_view(reinterpret_cast<const char*>(block.data()), block.size())))) return false;
    auto answer = frame();
    return answer && (answer->starts_with("OK") || answer->starts_with("User"));
  }
};

// The fill of BM_FillRotation400 over the raw client: the probe and the 400 commands.
void BM_FillRotation400Raw(benchmark::State& state) {
  if (!setUp(state)) return;
  std::vector<std::string> commands;
  for (int i = 1; i <= fillSize; ++i) commands.push_back(fmt::format("MISSION ADD Bench_Map_{:03}.bms", i));
  RawClient raw;
  if (!raw.open(sim->port)) {
    state.SkipWithError("the raw client could not log in");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto reset = tvn::rat(benchPassword, {"SIM RESET"});
    state.ResumeTiming();
    auto probe = raw.send("GET GAMESTATE");
    std::optional<std::string> last;
    for (const auto& c : commands) {
      last = raw.send(c);
      if (!last) break;
    }
    if (!probe || !last || reset.err || last->find("Entry Added") == std::string::npos) {
      state.SkipWithError("raw fill failed");
      break;
    }
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_FillRotation400Raw)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same list again and again on the open connection.
void sendRepeatedly(benchmark::State& state, const std::vector<std::string>& commands) {
  if (!setUp(state)) return;
  for (auto _ : state) {
    auto r = tvn::rat(benchPassword, commands);
    if (!r) {
      state.SkipWithError(r.err.text.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value);
  }
}

// One status command: the probe is skipped for exactly "GET GAMESTATE".
void BM_OneCommand(benchmark::State& state) { sendRepeatedly(state, {"GET GAMESTATE"}); }
BENCHMARK(BM_OneCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole refresh as the worker sends it: the probe, then five commands.
void BM_RefreshList(benchmark::State& state) {
  sendRepeatedly(state, {"GET GAMESTATE", "MISSION LIST", "PLAYER LIST", "GET GAMESETTINGS", "CHAT GET"});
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
  // The simulator in its own game folder with 400 map files; the settings live in the same
  // temporary folder, never in the user's own.
  tvn::harness::TempDir tmp("tvn-bench");
  tvn::harness::EnvGuard appdata("APPDATA", (tmp.path / "appdata").string());
  tvn::harness::SimFolder game;
  game.gameCfg = "mpmaxplayers = 64\r\n";
  game.adminCfg = fmt::format("admin\t{}\tFF\r\n", benchPassword);
  for (int i = 1; i <= fillSize; ++i) game.maps.push_back(fmt::format("Bench_Map_{:03}.bms", i));
  game.args = {"--no-life", "--seed", "1"};
  game.asGame = true;
  tvn::harness::SimProcess simulator(tmp.path / "game", game);
  if (simulator.waitListening()) {
    sim = &simulator;
    tvn::updateConf([&](tvn::Config& c) {
      c.JODir = simulator.dir.string();
      c.RATHost = "127.0.0.1";
      c.RATPort = simulator.port;
      c.RATUser = "admin";
    });
  } else {
    fmt::print(stderr, "the simulator did not start:\n{}", simulator.output());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  simulator.child.stop(std::chrono::seconds(5));
  return 0;
}
