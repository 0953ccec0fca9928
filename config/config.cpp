#include "config/config.h"

#include <mutex>

#include "platform/platform.h"

namespace tvn {

namespace {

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

ConfigStore& configStore() {
  static ConfigStore& store = *new ConfigStore;
  return store;
}

std::filesystem::path configDir(const ConfigStore& store) {
  return store.folder.empty() ? platform::settingsDir() : store.folder;
}

std::filesystem::path appDataDir() { return configDir(configStore()); }

std::filesystem::path configPath() { return appDataDir() / "config.json"; }

void loadConfig(ConfigStore& store) {
  auto file = platform::readFile(configDir(store) / "config.json");
  if (file.err) return;
  std::lock_guard lock(store.confMu);
  Config& conf = store.conf;
  decodeConfig(file.value, conf);
  if (conf.WebPort == 0) conf.WebPort = 8787;
  if (conf.Bot.VotePercent == 0 && conf.Bot.WelcomeText.empty() && conf.Bot.StreakSteps.empty()) conf.Bot = BotConfig{};
}

Err saveConfig(ConfigStore& store) {
  std::lock_guard save(store.saveMu);
  std::string bytes;
  {
    std::lock_guard lock(store.confMu);
    bytes = serializeConfig(store.conf);
  }
  const auto dir = configDir(store);
  if (Err e = platform::makeDirs(dir, 0755)) return e;
  const auto target = dir / "config.json";
  auto tmp = target;
  tmp += ".tmp";
  if (Err e = platform::writeFile(tmp, bytes, 0600)) return e;
  return platform::replaceFile(tmp, target);
}

Config getConf(ConfigStore& store) {
  std::lock_guard lock(store.confMu);
  const Config& conf = store.conf;
  Config copy = conf;
  copy.Rotation = copyList(conf.Rotation);
  copy.Messages = copyList(conf.Messages);
  copy.Bot.Words = copyList(conf.Bot.Words);
  copy.Bot.Rules = copyList(conf.Bot.Rules);
  for (auto& [name, list] : copy.Presets) list = copyList(list);
  return copy;
}

Err updateConf(ConfigStore& store, const std::function<void(Config&)>& change) {
  Config before;
  Config after;
  {
    std::lock_guard lock(store.confMu);
    before = store.conf;
    change(store.conf);
    after = store.conf;
  }
  if (Err e = saveConfig(store)) return e;
  std::vector<ConfigSubscriber> subscribers;
  {
    std::lock_guard lock(store.subsMu);
    subscribers = store.subscribers;
  }
  for (const ConfigSubscriber& notify : subscribers) notify(before, after);
  return {};
}

void subscribeConf(ConfigStore& store, ConfigSubscriber subscriber) {
  std::lock_guard lock(store.subsMu);
  store.subscribers.push_back(std::move(subscriber));
}

void loadConfig() { loadConfig(configStore()); }
Err saveConfig() { return saveConfig(configStore()); }
Config getConf() { return getConf(configStore()); }
Err updateConf(const std::function<void(Config&)>& change) { return updateConf(configStore(), change); }
void subscribeConf(ConfigSubscriber subscriber) { subscribeConf(configStore(), std::move(subscriber)); }

}  // namespace tvn
