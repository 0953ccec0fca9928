#pragma once
// The program's settings: one record in memory, saved as config.json after every change.
// Read it through getConf (a private copy); change it only through updateConf.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

  // Member by member; an absent list and an empty one differ here.
  friend bool operator==(const BotConfig&, const BotConfig&) = default;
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
  // Notifications to a chat service's webhook. The address is a secret: only its masked form
  // (notify/) leaves the program; empty means notifications are off.
  std::string NotifyURL;
  TextList NotifyEvents = std::vector<std::string>{"game_ended", "chat_trigger"};  // names of notify/'s events
  std::string NotifyTrigger = "!admin";  // a chat line holding this word notifies; empty: none

  // Member by member; an absent list and an empty one differ here.
  friend bool operator==(const Config&, const Config&) = default;
};

// Called after a successful save with the settings before and after the change, on the thread
// that saved, while that save still holds the store's saveMu (see ConfigStore).
using ConfigSubscriber = std::function<void(const Config& before, const Config& after)>;

// The settings of one settings folder. The program has one (configStore()); tests build their own.
// Lock order: saveMu first, then confMu or subsMu, never those two together. saveMu is held for a
// whole change (the change, the check, the write, the swap and every subscriber), so changes and
// their notices come one after another in one order. confMu and subsMu are held only to copy.
// A change or a subscriber may read the settings (getConf, confView) but must not save them:
// updateConf and saveConfig from the thread that holds saveMu are refused with an error, and
// waiting for another thread that saves would never end.
struct ConfigStore {
  // folder: where config.json lives; empty means the system's settings folder, asked at each use.
  explicit ConfigStore(std::filesystem::path dir = {}) : folder(std::move(dir)) {}

  const std::filesystem::path folder;
  std::mutex saveMu;  // one change, load or save at a time; taken before confMu and subsMu
  std::atomic<std::thread::id> saver{};  // the thread holding saveMu; none when it is free
  std::mutex confMu;  // guards conf and view
  Config conf;
  std::shared_ptr<const Config> view;  // a copy of conf: made by each change, or at the first confView after a load
  std::mutex subsMu;  // guards subscribers; never held while a subscriber runs
  std::vector<ConfigSubscriber> subscribers;
};

// The process-wide store (never destroyed).
ConfigStore& configStore();

// Reads config.json once at start over the defaults. Never fails and never throws. A file that
// is larger than 1 MB, or cannot be decoded, is renamed to "config.json.bad-<local time>" (so
// the next save does not overwrite it) and the defaults apply; the returned line then says so
// for the activity log. Empty when there is nothing to report. Takes its turn like a change;
// from within a change or a subscriber it reads nothing and its line says so.
std::string loadConfig(ConfigStore& store);
std::string loadConfig();
// Writes the current settings to config.json (temporary file, flushed, then renamed), readable
// and writable by the owner only (0600) whatever permissions the old file had. Refused from
// within a change or a subscriber of the same store.
Err saveConfig(ConfigStore& store);
Err saveConfig();
// A complete private copy of the settings.
Config getConf(ConfigStore& store);
Config getConf();
// The settings as a shared copy that never changes: the same copy for every reader until the
// next change, so readers that ask on every request (the guard, the polled state) copy no lists.
std::shared_ptr<const Config> confView(ConfigStore& store);
std::shared_ptr<const Config> confView();
// One ordered change: runs change on a copy of the settings, checks the copy (checkConfig),
// saves it, and only when the save worked makes it the live record (and the shared copy), then
// calls every subscriber with the settings before and after. A refused check (a badInput error)
// or a failed save returns its error with the settings as they were and nobody called. The
// change runs in the save's turn (see ConfigStore) and must not keep references into the record.
Err updateConf(ConfigStore& store, const std::function<void(Config&)>& change);
Err updateConf(const std::function<void(Config&)>& change);
// Adds a subscriber for the life of the store.
void subscribeConf(ConfigStore& store, ConfigSubscriber subscriber);
void subscribeConf(ConfigSubscriber subscriber);

// The ending a damaged file of the settings folder gets when it is set aside so that the next
// save cannot destroy it: ".bad-YYYYMMDD-HHMMSS" in local time.
std::string badFileSuffix();

// The store's folder and file.
std::filesystem::path configDir(const ConfigStore& store);
std::filesystem::path appDataDir();
std::filesystem::path configPath();

// The file format, exposed for tests and tools. One table of settings (key, member) drives
// writing, reading and checking.
std::string serializeConfig(const Config& c);
// The bot settings as config.json holds them under "bot" (the bot's status sends the same).
Json botConfigJson(const BotConfig& b);
// The named settings of c as the file writes them, in the order asked (the API's views of the
// settings take their values from the same table). A key that is not a setting is a program
// error and throws std::logic_error.
Json configMembers(const Config& c, std::initializer_list<std::string_view> keys);
// The rules every saved record keeps, the same a file is read with: a web_port within
// 1024-65535, and a notify_url that is empty or an https:// address with a host ("The webhook
// address must start with https://."). Nothing when they hold, else a badInput error telling the
// first broken one; the error never holds the address.
Err checkConfig(const Config& c);
// Whether text is an https:// address with a host (the scheme in any letter case), with no
// white space or control characters in it.
bool isWebhookAddress(std::string_view text);
// The largest config.json that is read, and the most levels of arrays and objects in it.
inline constexpr size_t maxConfigBytes = 1 << 20;
inline constexpr int maxConfigDepth = 32;

// Decodes text over base: members that are present and of the right type replace base's, others
// are skipped. Bytes that are not UTF-8 read as U+FFFD. A web_port outside 1024-65535 reads as
// 8787; a notify_url that is not a webhook address (isWebhookAddress) reads as empty. False, with base as it was, when the text is not a JSON object, is larger than
// maxConfigBytes or nested deeper than maxConfigDepth. Never throws.
bool decodeConfig(std::string_view text, Config& base);

}  // namespace tvn
