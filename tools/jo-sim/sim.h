#pragma once
// The simulated game server: a stand-in for the game's Remote Admin service, for tests and the
// demo. This header holds the parts without networking: the options, the accounts, the world
// (rotation, players, settings, weapons, chat) and the command handler. server.cpp puts them on
// a socket.
//
// Threading: the whole simulator runs on one thread (the one that runs the Asio loop). The world
// and the accounts are owned by main and only ever touched from that thread, so nothing here
// takes a lock.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"

namespace tvn::sim {

using Clock = std::chrono::steady_clock;

// Everything the command line can change.
struct SimOptions {
  std::filesystem::path dir = ".";    // the game folder: game.cfg, admin.cfg, the .bms files
  std::string listen = "127.0.0.1";   // address to listen on
  std::optional<int64_t> port;        // overrides remote_admin_port; 0 picks a free port
  std::filesystem::path portFile;     // when set, the port is written there once listening
  std::optional<uint64_t> seed;       // seed of the automatic life; random when absent
  bool life = true;                   // players join, leave, score and chat on their own
  int64_t paceMs = 4000;              // time between two steps of the automatic life
  std::optional<int64_t> players;     // players at start (default 6 with life, 0 without)
  int64_t menuSeconds = 2;            // how long a map change answers "menu"
  int64_t roundMinutes = 15;          // automatic map change with the life on (0: never)
  int64_t idleCloseSeconds = 0;       // close a logged-in connection idle this long (0: never)
  int64_t challengeBytes = 32;        // size of the login challenge
  int64_t maxConnections = 64;        // connections beyond this are closed at once
  bool verbose = false;               // one line per connection event on standard error
};

// Parses the arguments (without the program name). Arguments that begin with "/" (the game's
// own switches, such as /w and /serveonly) are accepted and ignored. help is set when --help
// was asked for; the caller prints usageText() and ends.
struct ParsedArgs {
  SimOptions options;
  bool help = false;
};
Result<ParsedArgs> parseArgs(std::span<const std::string> args);
std::string usageText();

// ---- Accounts ---------------------------------------------------------------------------

struct SimAccount {
  std::string name;      // lower case, as admin.cfg user names are compared
  std::string password;  // exact
  bool mayChat = false;  // rights with the lowest eight bits set
};

struct SimAccess {
  std::vector<SimAccount> accounts;
  std::vector<std::string> restrict;  // ip_restrict entries; empty lets every address in
};

// Reads the accounts and address restrictions from the text of admin.cfg.
SimAccess loadAccess(std::string_view adminCfg);

// The account whose login block this is, or nothing. The user name is compared without regard
// to letter case, the password exactly, both as far as the block holds them (32 bytes).
std::optional<SimAccount> checkLogin(const SimAccess& access, std::span<const uint8_t> challenge,
                                     std::span<const uint8_t> block);

// Whether a client at this address may log in.
bool addressAllowed(const SimAccess& access, std::string_view address);

// ---- World ------------------------------------------------------------------------------

struct SimPlayer {
  std::string name;
  int64_t index = 0;  // slot; 0 is the host's
  int64_t team = 1;
  int64_t cls = 0;
  int64_t kills = 0;
  int64_t deaths = 0;
  int64_t ping = 50;
};

struct SimSetting {
  std::string name;
  std::string kind;  // "bool", "int", "float" or "text"
  std::string value;
};

struct SimWeapon {
  std::string name;
  std::string state;  // "ALWAYS", "NEVER" or "ARMORY"
};

// The initial state, kept so that SIM RESET can go back to it.
struct WorldSeed {
  std::vector<std::string> rotation;
  std::vector<SimSetting> settings;
  std::vector<SimWeapon> weapons;
  int64_t maxPlayers = 32;
  int64_t startPlayers = 0;
};

struct World {
  SimOptions options;
  WorldSeed seed;
  std::filesystem::path dir;

  std::vector<std::string> rotation;  // file names; listed from 1
  size_t current = 0;                 // position in rotation of the mission being played
  std::optional<size_t> next;         // position set by MISSION SETNEXT
  std::vector<SimPlayer> players;
  std::set<std::string> banned;       // lower-case names
  std::vector<SimSetting> settings;
  std::vector<SimWeapon> weapons;
  std::deque<std::string> chat;       // newest last
  Clock::time_point menuUntil{};      // GET GAMESTATE answers "menu" until then
  Clock::time_point roundEnds{};      // automatic map change (life only)
  bool life = true;

  std::deque<std::string> received;   // commands received, "connection: command", newest last
  int64_t connections = 0;
  int64_t logins = 0;
  int64_t refused = 0;
  int64_t commands = 0;

  std::mt19937_64 rng;
  std::vector<std::string> folderMaps;  // .bms files of the game folder
  std::set<std::string> knownMaps;      // lower case: stock maps and folderMaps
  Clock::time_point folderRead{};       // when folderMaps was read
};

// Builds the world from the options, the values of game.cfg and the game folder's .bms files.
World makeWorld(const SimOptions& options, const std::map<std::string, std::string>& gameCfg,
                std::vector<std::string> folderMaps, Clock::time_point now);

// Back to the state at start (players, rotation, settings, weapons, chat, bans, the command log).
void resetWorld(World& w, Clock::time_point now);

// One step of the automatic life: a join, a leave, a kill or a chat line, and ping jitter.
void lifeStep(World& w, Clock::time_point now);

// The session's side of a command: what the connection must do besides answering.
struct Session {
  int64_t id = 0;
  bool mayChat = false;
  int64_t delayMs = 0;     // answers wait this long
  int64_t delayCount = -1; // answers still to delay; -1: all of them
  bool closeAfter = false; // close the connection once the answer is written
};

// Runs one command and returns its answer text (lines joined with "\n").
std::string handleCommand(World& w, Session& s, std::string_view command, Clock::time_point now);

// Listens on options.listen at the port and serves until SIGTERM or SIGINT. Prints the
// address it listens on to standard output. The exit status: 0 after a signal, 1 when it
// cannot listen.
int runSimulator(World& world, const SimAccess& access, int64_t port);

// The .bms files of a folder, sorted without regard to case (empty when it cannot be read).
std::vector<std::string> listMapFiles(const std::filesystem::path& dir);

}  // namespace tvn::sim
