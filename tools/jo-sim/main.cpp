// jo-sim: a simulated game server that speaks the Remote Admin protocol, for tests and the demo.
// Placed in a game folder as JointOps.exe it also stands in for the game process.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "gamefiles/kvfile.h"
#include "platform/platform.h"
#include "tools/jo-sim/sim.h"

namespace tvn::sim {

namespace {

// Accepts a string only when all of it is one decimal number that fits int64_t: "12" gives 12,
// while "", "12x", "+5" and " 5" give nothing, since from_chars takes neither a plus sign nor
// leading spaces.
std::optional<int64_t> toInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string usageText() {
  return R"(Usage: jo-sim [options]
A simulated game server for trying and testing Tolvane. It reads remote_admin_port from game.cfg
and the accounts from admin.cfg in the game folder, and listens on 127.0.0.1 at that port.

  --dir DIR             game folder (default: the working folder)
  --listen ADDRESS      address to listen on (default 127.0.0.1)
  --port N              port, instead of remote_admin_port; 0 picks a free one
  --port-file FILE      write the port there once listening
  --seed N              seed of the automatic life (default: random)
  --no-life             no automatic joins, leaves, kills or chat
  --pace MS             time between two steps of the life (default 4000)
  --players N           players at start (default 6, or 0 with --no-life)
  --menu-seconds N      how long a map change answers "menu" (default 2)
  --round-minutes N     automatic map change with the life on (default 15, 0 never)
  --idle-close N        close a logged-in connection after N idle seconds (default never)
  --challenge-bytes N   size of the login challenge (default 32)
  --max-connections N   clients served at once (default 64)
  --verbose             one line per connection event on standard error
  --help                this text
Arguments that begin with "/" (the game's /w /serveonly) are ignored.
)";
}

// Works from left to right, so a repeated option overrides the earlier one, and the first bad
// argument ends the parse with an error. --help only sets a flag: a bad argument after it still
// makes the whole parse fail.
Result<ParsedArgs> parseArgs(std::span<const std::string> args) {
  ParsedArgs out;
  SimOptions& o = out.options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Only an argument in option position is skipped here. In "--dir /tmp/game" the path is taken
    // by need() below and never reaches this test.
    if (arg.starts_with("/")) continue;  // the game's own switches
    std::string value;
    bool hasValue = false;
    // Splits at the first '=' only: "--dir=a=b" becomes option "--dir" with value "a=b".
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    // Yields the value after '=' or else the next argument, moving i forward so that the loop does
    // not read the value as an option. "--dir=" yields an empty string, not nothing, which is why
    // the path and address options also test for empty.
    auto need = [&]() -> std::optional<std::string> {
      if (hasValue) return value;
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // Both bounds are inclusive. A missing value, text that is no number and a number out of range
    // all come back as nothing, so each caller needs just one test.
    auto number = [&](int64_t lo, int64_t hi) -> std::optional<int64_t> {
      auto text = need();
      if (!text) return std::nullopt;
      auto v = toInt(*text);
      if (!v || *v < lo || *v > hi) return std::nullopt;
      return v;
    };
    // Captures arg by reference, after any "=value" was cut off: "--port=99999" is reported as
    // "--port".
    auto bad = [&]() { return Result<ParsedArgs>{{}, error(fmt::format("{}: missing or invalid value", arg))}; };

    if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == "--no-life") {
      o.life = false;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--dir") {
      auto v = need();
      if (!v || v->empty()) return bad();
      o.dir = *v;
    } else if (arg == "--listen") {
      auto v = need();
      if (!v || v->empty()) return bad();
      o.listen = *v;
    } else if (arg == "--port-file") {
      auto v = need();
      if (!v || v->empty()) return bad();
      o.portFile = *v;
    } else if (arg == "--port") {
      auto v = number(0, 65535);
      if (!v) return bad();
      // An explicit 0 still counts as given, so main does not look for remote_admin_port and the
      // system picks the port at bind.
      o.port = *v;
    } else if (arg == "--seed") {
      // The upper bound is what toInt can return; as negatives are refused, the cast to unsigned
      // keeps the value.
      auto v = number(0, INT64_MAX);
      if (!v) return bad();
      o.seed = static_cast<uint64_t>(*v);
    } else if (arg == "--pace") {
      // The lower bound matches the 50 ms floor that lifeLoop applies to the pace.
      auto v = number(50, 3600000);
      if (!v) return bad();
      o.paceMs = *v;
    } else if (arg == "--players") {
      auto v = number(0, 256);
      if (!v) return bad();
      o.players = *v;
    } else if (arg == "--menu-seconds") {
      auto v = number(0, 3600);
      if (!v) return bad();
      o.menuSeconds = *v;
    } else if (arg == "--round-minutes") {
      auto v = number(0, 1440);
      if (!v) return bad();
      o.roundMinutes = *v;
    } else if (arg == "--idle-close") {
      auto v = number(0, 86400);
      if (!v) return bad();
      o.idleCloseSeconds = *v;
    } else if (arg == "--challenge-bytes") {
      // 0 is allowed and sends an empty challenge. With more than ratChallengeSize bytes the
      // client gets them all, but the login check uses only the first ratChallengeSize.
      auto v = number(0, 4096);
      if (!v) return bad();
      o.challengeBytes = *v;
    } else if (arg == "--max-connections") {
      auto v = number(1, 10000);
      if (!v) return bad();
      o.maxConnections = *v;
    } else {
      return {{}, error(fmt::format("unknown argument {}", arg))};
    }
  }
  return {std::move(out), {}};
}

}  // namespace tvn::sim

int main(int argc, char** argv) {
  using namespace tvn;
  using namespace tvn::sim;
  // Skips the program name; with argc 0 the range is empty instead of starting past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parseArgs(args);
  if (!parsed) {
    // Exit status 2 means a bad command line; failures to read the settings or to listen give 1.
    fmt::print(stderr, "jo-sim: {}\n{}", parsed.err.text, usageText());
    return 2;
  }
  if (parsed.value.help) {
    fmt::print("{}", usageText());
    return 0;
  }
  SimOptions options = parsed.value.options;

  // game.cfg gives the port and the starting values of some live settings.
  std::map<std::string, std::string> gameCfg;
  // An unreadable game.cfg is fatal only without --port. With it, gameCfg stays empty and
  // makeWorld gets no values from the file.
  if (auto text = platform::readFile(options.dir / "game.cfg")) {
    gameCfg = kvValues(text.value);
  } else if (!options.port) {
    fmt::print(stderr, "jo-sim: cannot read game.cfg in {}: {}\n", options.dir.string(), text.err.text);
    return 1;
  }
  int64_t port = 0;
  if (options.port) {
    port = *options.port;
  } else {
    auto it = gameCfg.find("remote_admin_port");
    auto v = it == gameCfg.end() ? std::nullopt : toInt(it->second);
    // Unlike --port, the file may not say 0: a missing key, text that is no number and a value
    // outside 1 to 65535 all end the start here.
    if (!v || *v < 1 || *v > 65535) {
      fmt::print(stderr, "jo-sim: game.cfg in {} has no usable remote_admin_port (or give --port)\n",
                 options.dir.string());
      return 1;
    }
    port = *v;
  }

  // A missing admin.cfg leaves the account list empty, and the simulator still starts, so that
  // refused logins can be tried too.
  SimAccess access;
  if (auto text = platform::readFile(options.dir / "admin.cfg")) {
    access = loadAccess(text.value);
  }
  if (access.accounts.empty()) {
    fmt::print(stderr, "jo-sim: no accounts in {}; every login will be refused\n", (options.dir / "admin.cfg").string());
  }

  // world and access are passed by reference and used by the client coroutines, so they must live
  // until runSimulator returns. It blocks until the simulator is stopped or cannot start, and its
  // result becomes the exit status.
  World world = makeWorld(options, gameCfg, listMapFiles(options.dir), Clock::now());
  return runSimulator(world, access, port);
}
