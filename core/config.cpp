/*
 * Keeps one settings record in memory and moves it to and from a JSON file. Loading decodes the
 * file over the defaults, so a key that is absent or of the wrong type keeps the value it had.
 * Readers get copies; a change runs on the live record under confMu, which is released before the
 * save takes saveMu and then confMu again.
 */
#include "core/config.h"

#include <mutex>

#include "platform/platform.h"

namespace tvn {

namespace {

std::mutex saveMu;  // one save at a time; taken before confMu
std::mutex confMu;  // guards conf
Config conf;

// The readers' results are ignored on purpose of tolerance: a member of the wrong type leaves its
// field alone and the others are still read.
void decodeBot(const Json& obj, BotConfig& b) {
  readBool(obj, "welcome", b.Welcome);
  readText(obj, "welcome_text", b.WelcomeText);
  readBool(obj, "commands", b.Commands);
  readTextList(obj, "rules", b.Rules);
  readBool(obj, "voting", b.Voting);
  readInt(obj, "vote_percent", b.VotePercent);
  readBool(obj, "filter", b.Filter);
  readTextList(obj, "words", b.Words);
  readInt(obj, "filter_kick", b.FilterKick);
  readBool(obj, "streaks", b.Streaks);
  readText(obj, "streak_steps", b.StreakSteps);
  readBool(obj, "stats", b.Stats);
}

// Merges into presets: a name in the file adds or replaces that entry, names not mentioned stay,
// and null empties the map.
void decodePresets(const Json& obj, std::map<std::string, TextList>& presets) {
  const Json* v = memberFold(obj, "presets");
  if (!v) return;
  if (v->is_null()) {
    presets.clear();
    return;
  }
  if (!v->is_object()) return;
  for (auto it = v->begin(); it != v->end(); ++it) {
    TextList list;
    // readTextList looks up a named member, so the bare value is wrapped in an object first. A
    // null value still stores the name, with an absent list; a list holding anything but texts is
    // skipped whole.
    Json one{{"list", it.value()}};
    if (readTextList(one, "list", list)) presets[it.key()] = std::move(list);
  }
}

Json botJson(const BotConfig& b) {
  return Json{{"welcome", b.Welcome},         {"welcome_text", b.WelcomeText}, {"commands", b.Commands},
              {"rules", textListJson(b.Rules)}, {"voting", b.Voting},            {"vote_percent", b.VotePercent},
              {"filter", b.Filter},           {"words", textListJson(b.Words)}, {"filter_kick", b.FilterKick},
              {"streaks", b.Streaks},         {"streak_steps", b.StreakSteps}, {"stats", b.Stats}};
}

// A copy in which empty lists read as absent.
TextList copyList(const TextList& list) {
  if (!list || list->empty()) return std::nullopt;
  return list;
}

}  // namespace

std::string serializeConfig(const Config& c) {
  Json j{{"jo_dir", c.JODir},
         {"rat_host", c.RATHost},
         {"rat_port", c.RATPort},
         {"rat_user", c.RATUser},
         {"lan_access", c.LANAccess},
         {"web_port", c.WebPort},
         {"rotation", textListJson(c.Rotation)},
         {"shuffle_fill", c.ShuffleFill},
         {"setup_done", c.SetupDone},
         {"msg_enabled", c.MsgEnabled},
         {"msg_interval", c.MsgInterval},
         {"messages", textListJson(c.Messages)}};
  if (!c.Presets.empty()) {
    Json presets = Json::object();
    for (const auto& [name, list] : c.Presets) presets[name] = textListJson(list);  // std::map: sorted names
    j["presets"] = std::move(presets);
  }
  j["bot"] = botJson(c.Bot);
  return dumpJson(j, 2);
}

void decodeConfig(std::string_view text, Config& c) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::exception&) {
    return;  // not well-formed: nothing is taken
  }
  if (!j.is_object()) return;
  readText(j, "jo_dir", c.JODir);
  readText(j, "rat_host", c.RATHost);
  readInt(j, "rat_port", c.RATPort);
  readText(j, "rat_user", c.RATUser);
  readBool(j, "lan_access", c.LANAccess);
  readInt(j, "web_port", c.WebPort);
  readTextList(j, "rotation", c.Rotation);
  readBool(j, "shuffle_fill", c.ShuffleFill);
  readBool(j, "setup_done", c.SetupDone);
  readBool(j, "msg_enabled", c.MsgEnabled);
  readInt(j, "msg_interval", c.MsgInterval);
  readTextList(j, "messages", c.Messages);
  decodePresets(j, c.Presets);
  if (const Json* bot = memberFold(j, "bot"); bot && bot->is_object()) decodeBot(*bot, c.Bot);
}

std::filesystem::path appDataDir() { return platform::settingsDir(); }

std::filesystem::path configPath() { return appDataDir() / "config.json"; }

void loadConfig() {
  auto file = platform::readFile(configPath());
  if (file.err) return;
  std::lock_guard lock(confMu);
  decodeConfig(file.value, conf);
  // An absent web_port has kept its default already; this catches a file that stores 0.
  if (conf.WebPort == 0) conf.WebPort = 8787;
  // A bot record with no percentage and neither text counts as unset, and its switches and lists
  // go back to the defaults too. With vote_percent 0 but welcome_text "Hi" it stays as read.
  if (conf.Bot.VotePercent == 0 && conf.Bot.WelcomeText.empty() && conf.Bot.StreakSteps.empty()) conf.Bot = BotConfig{};
}

Err saveConfig() {
  // Held until the rename is done: saves share one temporary name, and an older snapshot must not
  // replace a newer one.
  std::lock_guard save(saveMu);
  std::string bytes;
  {
    // Held only while serialising, so getConf does not wait for the disk.
    std::lock_guard lock(confMu);
    bytes = serializeConfig(conf);
  }
  const auto dir = appDataDir();
  if (Err e = platform::makeDirs(dir, 0755)) return e;
  const auto target = configPath();
  auto tmp = target;
  tmp += ".tmp";
  // A failed write returns here, before config.json has been touched.
  if (Err e = platform::writeFile(tmp, bytes, 0600)) return e;
  return platform::replaceFile(tmp, target);
}

Config getConf() {
  std::lock_guard lock(confMu);
  Config copy = conf;
  // Only the copy is normalised; the live record keeps an empty list, which is saved as [] rather
  // than null.
  copy.Rotation = copyList(conf.Rotation);
  copy.Messages = copyList(conf.Messages);
  copy.Bot.Words = copyList(conf.Bot.Words);
  copy.Bot.Rules = copyList(conf.Bot.Rules);
  for (auto& [name, list] : copy.Presets) list = copyList(list);
  return copy;
}

Err updateConf(const std::function<void(Config&)>& change) {
  {
    // This scope must end before saveConfig, which locks confMu itself; std::mutex cannot be
    // locked twice by one thread. If the save fails, the change stays in memory.
    std::lock_guard lock(confMu);
    change(conf);
  }
  return saveConfig();
}

}  // namespace tvn
