#pragma once
// The program's settings: one record in memory, saved as config.json after every change.
// Read it through getConf (a private copy); change it only through updateConf.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/json.h"

namespace tvn {

// An absent list (never set, written as null) and an empty list mean the same to every reader.
using TextList = std::optional<std::vector<std::string>>;

struct BotConfig {
  bool Welcome = false;
  std::string WelcomeText = "Welcome {name}! Type !help in chat (T)";
  bool Commands = false;
  TextList Rules = std::vector<std::string>{"Play as a team. No team killing.", "Respect the admins and other players."};
  bool Voting = false;
  int64_t VotePercent = 60;
  bool Filter = false;
  TextList Words;
  int64_t FilterKick = 3;
  bool Streaks = false;
  std::string StreakSteps = "10,20,30,50";
  bool Stats = true;
};

struct Config {
  std::string JODir;
  std::string RATHost;
  int64_t RATPort = 40000;
  std::string RATUser = "admin";
  bool LANAccess = false;
  int64_t WebPort = 8787;
  TextList Rotation;
  bool ShuffleFill = true;
  bool SetupDone = false;
  bool MsgEnabled = false;
  int64_t MsgInterval = 5;
  TextList Messages = std::vector<std::string>{"Welcome! Play fair, have fun."};
  std::map<std::string, TextList> Presets;  // empty: the key is left out of the file
  BotConfig Bot;
};

// Reads config.json once at start over the defaults. Never fails: anything unreadable is skipped.
void loadConfig();
// Writes the current settings to config.json (temporary file, then rename).
Err saveConfig();
// A complete private copy of the settings.
Config getConf();
// Runs change on the live record under the settings lock, then saves. The change must not call
// getConf or updateConf, and must not keep references into the record.
Err updateConf(const std::function<void(Config&)>& change);

std::filesystem::path appDataDir();
std::filesystem::path configPath();

// The file format, exposed for tests and tools.
std::string serializeConfig(const Config& c);
// Decodes text over base (a malformed text leaves base as it is).
void decodeConfig(std::string_view text, Config& base);

}  // namespace tvn
