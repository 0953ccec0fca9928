/*
 * Joins fixed tables of known keys with the values read from game.cfg and the heartbeat ini file,
 * giving one ordered list of typed options, and writes edited values back. The same list serves
 * display and saving: saveOptions builds it afresh, looks up each change in it and checks the new
 * value by the option's kind. So a key that the files do not hold is neither shown nor accepted.
 * Writing starts only after the whole batch has passed, game.cfg before the ini file. Nothing is
 * kept between calls; the files are the only state.
 */
#include "gamefiles/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "activity/log.h"
#include "core/pattern.h"
#include "core/text.h"
#include "gamefiles/kvfile.h"
#include "platform/platform.h"

namespace tvn {

namespace {

// No double quote (the writer does not escape), no backslash, no control character (no line break).
const Pattern freeTextPattern(R"re(^[^"\\\x00-\x1f]*$)re");
// Bounds a number by its digit count: 0 to 99999 passes, while an empty value, "-1" and "100000"
// fail. Leading zeros are accepted and written as typed.
const Pattern wholeNumberPattern(R"re(^\d{1,5}$)re");

// One fixed option without its value. The views point at string literals, which live as long as
// the program, so the tables need no construction at start.
struct OptionRow {
  std::string_view group;
  std::string_view key;
  std::string_view label;
  std::string_view kind;
  // Only text rows set this; 0 means no limit is given, and toJson then leaves the field out.
  int64_t max = 0;
};

// Row order is the order in which optionSchema lists the options. A key must match the file's
// spelling exactly, letter case included, or the option does not appear.
constexpr OptionRow gameCfgRows[] = {
    {"Server", "game_name", "Server name", "text", 40},
    {"Server", "servermsg", "Welcome message", "text", 120},
    {"Server", "join_password", "Join password (empty = open)", "text", 30},
    {"Server", "mpmaxplayers", "Max players", "int"},
    {"Server", "numallowablefriendlykills", "Team kills before kick", "int"},
    {"Server", "startdelay", "Start delay (sec)", "int"},
    {"Gameplay", "mp_allowsniperscopezoom", "Sniper scope zoom", "bool"},
    {"Gameplay", "mp_NoScopeDrift", "No scope drift", "bool"},
    {"Gameplay", "mp_NoWeaponRecoil", "No weapon recoil", "bool"},
    {"Gameplay", "mp_NoCrossHairSpread", "No crosshair spread", "bool"},
    {"Gameplay", "mp_NoCharAbilities", "No class abilities", "bool"},
    {"Gameplay", "mp_wind", "Wind affects bullets", "bool"},
    {"Gameplay", "oneshotonekill", "One shot, one kill", "bool"},
    {"Gameplay", "fatbullets", "Fat bullets", "bool"},
    {"Gameplay", "mp_gpsicons", "GPS icons", "bool"},
    {"Gameplay", "mp_3rdperson_driver", "Third person in vehicles", "bool"},
    {"Gameplay", "enable_ai", "AI enabled (needed for co-op)", "bool"},
    {"Respawn and vehicles", "mp_permanent_death", "Dead until next mission", "bool"},
    {"Respawn and vehicles", "max_team_lives", "Max lives per team", "int"},
    {"Respawn and vehicles", "mp_NoRespawnWithPrimary", "Respawn without primary weapon", "bool"},
    {"Respawn and vehicles", "mp_NoDropWeapons", "No weapon drop on death", "bool"},
    {"Respawn and vehicles", "mp_DroppedWeaponDisappear", "Dropped weapons disappear", "bool"},
    {"Respawn and vehicles", "unlimited_vehicles", "Vehicles respawn", "bool"},
    {"Respawn and vehicles", "choosespawnonbegin", "Choose spawn point at start", "bool"},
    {"Respawn and vehicles", "allowcustomskins", "Allow custom skins", "bool"},
    {"Timers", "armory_reuse_time", "Armory reuse time (sec)", "int"},
    {"Timers", "farp_reuse_time", "FARP reuse time (sec)", "int"},
    {"Timers", "spawnregulator_psp", "Spawn wait PSP", "int"},
    {"Timers", "spawnregulator_lfp", "Spawn wait LFP", "int"},
    {"Timers", "mp_lfp_takeoverspeed", "Spawn point takeover speed", "int"},
    {"Timers", "time_limit", "Time limit (min, not co-op)", "int"},
    {"Map", "map_infrared", "Infrared on map", "bool"},
    {"Map", "map_iff", "Friend/foe markers on map", "bool"},
    {"Map", "map_AWAC", "AWACS info on map", "bool"},
};

// A "choice" row carries no list of its own: optionSchema attaches the list for SendRate. Another
// choice row added here would need the same, since checkValue refuses every value when the list is
// empty.
constexpr OptionRow iniRows[] = {
    {"NovaHQ Heartbeat", "SendRate", "Send rate (Hz)", "choice"},
    {"NovaHQ Heartbeat", "NetworkFixes", "Network fixes", "bool"},
    {"NovaHQ Heartbeat", "ServerStats", "Send stats to NovaHQ", "bool"},
    {"NovaHQ Heartbeat", "SaveStats", "Save stats to NHQStats folder", "bool"},
    {"NovaHQ Heartbeat", "RequireAuth", "Require NovaHQ sign-in", "bool"},
    {"NovaHQ Heartbeat", "AntiSysDump", "Crash guards", "bool"},
    {"NovaHQ Heartbeat", "ReserveSlots", "Reserve player slots", "bool"},
    {"NovaHQ Heartbeat", "AiDismemberment", "AI dismemberment (can crash full servers)", "bool"},
    {"NovaHQ Heartbeat", "CacheFix", "Clear lobby cache on start", "bool"},
};

using Choices = std::vector<std::pair<std::string, std::string>>;

// The codes do not mean the same in the class and weapon lists: "2" is the mission default for a
// class but armory only for a weapon, whose mission default is "3".
const Choices classChoices{{"0", "Never"}, {"1", "Always"}, {"2", "Mission default"}};
const Choices weaponChoices{{"0", "Never"}, {"1", "Always"}, {"2", "Armory only"}, {"3", "Mission default"}};
const Choices sendRateChoices{{"0", "Game default"}, {"32", "32 Hz"}, {"64", "64 Hz (recommended)"}, {"125", "125 Hz"}};

// These prefixes pick the availability keys out of game.cfg and are cut off again to make the
// labels.
constexpr std::string_view classPrefix = "avail_class_";
constexpr std::string_view weaponPrefix = "avail_wpn_";

// Leaves Choices empty; the caller adds them where the kind needs them.
Option fromRow(std::string_view file, const OptionRow& row, std::string value) {
  Option o;
  o.File = file;
  o.Group = row.group;
  o.Key = row.key;
  o.Label = row.label;
  o.Kind = row.kind;
  o.Max = row.max;
  o.Value = std::move(value);
  return o;
}

// Builds an option for a key found by its prefix rather than listed in a table, so classes and
// weapons in game.cfg appear without a change here.
Option familyOption(const std::string& key, std::string value, std::string group, std::string label,
                    const Choices& choices) {
  Option o;
  o.File = "cfg";
  o.Group = std::move(group);
  o.Key = key;
  o.Label = std::move(label);
  o.Kind = "choice";
  o.Choices = choices;
  o.Value = std::move(value);
  return o;
}

// The class label is the rest of the key with its first letter in upper case. A key that is
// the bare prefix has no rest; it is shown by its key rather than with an empty label.
std::string classLabel(const std::string& key) {
  std::string rest = key.substr(classPrefix.size());
  if (rest.empty()) return key;
  // Changes ASCII letters only, whatever the locale: "avail_class_medic" gives "Medic", and a rest
  // that starts with a digit stays as it is.
  if (rest[0] >= 'a' && rest[0] <= 'z') rest[0] = static_cast<char>(rest[0] - 'a' + 'A');
  return rest;
}

// Empty when the value passes the option's check; otherwise the refusal.
std::string checkValue(const Option& o, const std::string& value) {
  if (o.Kind == "bool") {
    if (value != "0" && value != "1") return fmt::format("{}: choose on or off", o.Label);
  } else if (o.Kind == "int") {
    if (!patternMatches(wholeNumberPattern, value)) return fmt::format("{}: enter a whole number", o.Label);
  } else if (o.Kind == "text") {
    // The length counts bytes, so a letter that takes two bytes in UTF-8 uses up two of the limit.
    // An empty text passes, which is how a join password is cleared.
    if (static_cast<int64_t>(value.size()) > o.Max || !patternMatches(freeTextPattern, value)) {
      return fmt::format("{}: up to {} characters, no quotes", o.Label, o.Max);
    }
  } else {
    // Compares with the codes, not the labels: for SendRate "64" passes, "64 Hz" does not.
    bool listed = std::any_of(o.Choices.begin(), o.Choices.end(), [&](const auto& c) { return c.first == value; });
    if (!listed) return fmt::format("{}: invalid choice", o.Label);
  }
  return {};
}

}  // namespace

Json toJson(const Option& o) {
  Json j = Json::object();
  j["file"] = o.File;
  j["group"] = o.Group;
  j["key"] = o.Key;
  j["label"] = o.Label;
  j["kind"] = o.Kind;
  if (o.Max != 0) j["max"] = o.Max;
  if (!o.Choices.empty()) {
    Json list = Json::array();
    for (const auto& [code, label] : o.Choices) list.push_back(Json::array({code, label}));
    j["choices"] = std::move(list);
  }
  j["value"] = o.Value;
  return j;
}

// Fails only when game.cfg cannot be read. Values are passed on as they stand in the files,
// without checkValue, so a current value may be one that a save would refuse.
Result<std::vector<Option>> optionSchema() {
  Result<std::vector<Option>> out;
  Result<std::string> cfg = platform::readFile(gameCfgPath());
  if (cfg.err) {
    out.err = systemError("cannot read game.cfg: " + cfg.err.text, cfg.err.code);
    return out;
  }
  std::map<std::string, std::string> values = kvValues(cfg.value);

  for (const OptionRow& row : gameCfgRows) {
    auto it = values.find(std::string(row.key));
    if (it != values.end()) out.value.push_back(fromRow("cfg", row, it->second));
  }

  std::vector<std::string> classKeys;
  std::vector<std::string> weaponKeys;
  for (const auto& entry : values) {  // already in ascending byte order
    if (entry.first.starts_with(classPrefix)) classKeys.push_back(entry.first);
    else if (entry.first.starts_with(weaponPrefix)) weaponKeys.push_back(entry.first);
  }
  // Weapons sort by their lower-cased keys; keys equal in lower case keep byte order.
  std::stable_sort(weaponKeys.begin(), weaponKeys.end(),
                   [](const std::string& a, const std::string& b) { return toLower(a) < toLower(b); });
  for (const std::string& key : classKeys) {
    // The keys came from this same map, so the lookup always finds an entry and never inserts one.
    out.value.push_back(familyOption(key, values[key], "Classes", classLabel(key), classChoices));
  }
  for (const std::string& key : weaponKeys) {
    out.value.push_back(familyOption(key, values[key], "Weapons", key.substr(weaponPrefix.size()), weaponChoices));
  }

  // The heartbeat add-on may not be installed; then its options are simply absent.
  if (Result<std::string> ini = platform::readFile(iniPath()); !ini.err) {
    std::map<std::string, std::string> iniValues = kvValues(ini.value);
    for (const OptionRow& row : iniRows) {
      auto it = iniValues.find(std::string(row.key));
      if (it == iniValues.end()) continue;
      Option o = fromRow("ini", row, it->second);
      if (row.key == "SendRate") o.Choices = sendRateChoices;
      out.value.push_back(std::move(o));
    }
  }
  return out;
}

// Works in two passes: the first checks every change and sorts it by file, the second writes. A
// refusal in the first pass leaves both files untouched.
Result<std::string> saveOptions(const std::map<std::string, std::string>& changes) {
  Result<std::string> out;
  Result<std::vector<Option>> schema = optionSchema();
  if (schema.err) {
    out.err = schema.err;
    return out;
  }
  std::map<std::string, const Option*> index;
  // The file name in the address keeps equal keys of the two files apart. The pointers lead into
  // schema.value, which must not grow or be moved while index is in use.
  for (const Option& o : schema.value) index[o.File + ":" + o.Key] = &o;

  if (changes.empty()) {
    out.err = error("no changes");
    return out;
  }

  // One set per file, so each file is written once and gets one backup, however many of its keys
  // change.
  std::map<std::string, std::string> cfgSet;
  std::map<std::string, std::string> iniSet;
  for (const auto& [address, proposed] : changes) {
    auto it = index.find(address);
    if (it == index.end()) {
      out.err = error(fmt::format("{} cannot be changed here", address));
      return out;
    }
    const Option& o = *it->second;
    // Trimmed before the check, so " 1 " is accepted for a bool and saved as "1", and outer spaces
    // do not count towards a text's limit.
    std::string value(trimSpace(proposed));
    if (std::string refusal = checkValue(o, value); !refusal.empty()) {
      out.err = error(std::move(refusal));
      return out;
    }
    (o.File == "cfg" ? cfgSet : iniSet)[o.Key] = std::move(value);
  }

  // game.cfg first: a failure on the ini file leaves the game.cfg change done.
  const std::pair<std::filesystem::path, const std::map<std::string, std::string>*> writes[] = {{gameCfgPath(), &cfgSet},
                                                                                     {iniPath(), &iniSet}};
  for (const auto& [path, set] : writes) {
    // A file without changes is skipped, so it gets no backup and adds no name to the result.
    if (set->empty()) continue;
    Result<std::string> r = kvWrite(path, *set);
    if (r.err) {
      out.err = r.err;
      // When the ini write fails after game.cfg was written, the result carries the error and also
      // the name of the game.cfg backup; the success line is not logged.
      return out;
    }
    out.value += (out.value.empty() ? "" : ", ") + r.value;
  }
  // Counts the submitted changes, including those equal to the value already in the file.
  logf("ok", "Saved {} game setting(s). Backup: {}", changes.size(), out.value);
  return out;
}

}  // namespace tvn
