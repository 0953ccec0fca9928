#include "config/config.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "core/text.h"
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

constexpr int64_t defaultWebPort = 8787;

// Parses the text as JSON; throws on malformed text and on nesting deeper than maxConfigDepth.
Json parseLimited(const std::string& text) {
  struct TooDeep {};
  Json::parser_callback_t limit = [](int depth, Json::parse_event_t, Json&) {
    if (depth >= maxConfigDepth) throw TooDeep{};  // depth counts from 0 at the outermost value
    return true;
  };
  try {
    return Json::parse(text, limit);
  } catch (const TooDeep&) {
    throw std::runtime_error("nested too deeply");
  }
}

// Renames the settings file out of the way of the next save; gives the activity log's line.
std::string setAside(const std::filesystem::path& file, std::string_view why) {
  const std::tm t = platform::localTimeNow();
  std::filesystem::path aside = file;
  aside += fmt::format(".bad-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec);
  if (Err e = platform::replaceFile(file, aside)) {
    return fmt::format("The settings file {} {}; the default settings apply, and it could not be set aside: {}",
                       platform::pathText(file), why, e.text);
  }
  return fmt::format("The settings file {} {}; it was renamed to {} and the default settings apply.", platform::pathText(file),
                     why, platform::pathText(aside.filename()));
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

bool decodeConfig(std::string_view text, Config& base) {
  if (text.size() > maxConfigBytes) return false;
  try {
    const Json j = parseLimited(validUTF8(text));
    if (!j.is_object()) return false;
    Config c = base;
    readText(j, "jo_dir", c.JODir);
    readText(j, "rat_host", c.RATHost);
    readInt(j, "rat_port", c.RATPort);
    readText(j, "rat_user", c.RATUser);
    readBool(j, "lan_access", c.LANAccess);
    // A port that is a whole number outside the range reads as the default; another type is skipped.
    if (const Json* port = memberFold(j, "web_port"); port && port->is_number_integer()) {
      int64_t v = 0;
      c.WebPort = readInt(j, "web_port", v) && v >= 1024 && v <= 65535 ? v : defaultWebPort;
    }
    readTextList(j, "rotation", c.Rotation);
    readBool(j, "shuffle_fill", c.ShuffleFill);
    readBool(j, "setup_done", c.SetupDone);
    readBool(j, "msg_enabled", c.MsgEnabled);
    readInt(j, "msg_interval", c.MsgInterval);
    readTextList(j, "messages", c.Messages);
    decodePresets(j, c.Presets);
    if (const Json* bot = memberFold(j, "bot"); bot && bot->is_object()) decodeBot(*bot, c.Bot);
    base = std::move(c);
    return true;
  } catch (...) {
    return false;  // malformed, too deep, or out of memory: nothing is taken
  }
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

std::string loadConfig(ConfigStore& store) {
  try {
    const std::filesystem::path file = configDir(store) / "config.json";
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > maxConfigBytes) return setAside(file, "is larger than 1 MB");
    Result<std::string> read = platform::readFile(file);
    if (read.err) return {};  // missing or locked: the defaults apply, silently
    Config next;
    {
      std::lock_guard lock(store.confMu);
      next = store.conf;
    }
    if (!decodeConfig(read.value, next)) return setAside(file, "could not be read");
    if (next.WebPort == 0) next.WebPort = defaultWebPort;
    if (next.Bot.VotePercent == 0 && next.Bot.WelcomeText.empty() && next.Bot.StreakSteps.empty()) next.Bot = BotConfig{};
    std::lock_guard lock(store.confMu);
    store.conf = std::move(next);
    store.view.reset();
    return {};
  } catch (...) {
    return "The settings could not be read; the default settings apply.";
  }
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
  // Owner-only whatever the file had: one made by hand or by an older copy may be readable by all.
  return platform::writeFileAtomic(dir / "config.json", bytes, 0600, platform::ExistingMode::force);
}

namespace {

Config privateCopy(const Config& conf) {
  Config copy = conf;
  copy.Rotation = copyList(conf.Rotation);
  copy.Messages = copyList(conf.Messages);
  copy.Bot.Words = copyList(conf.Bot.Words);
  copy.Bot.Rules = copyList(conf.Bot.Rules);
  for (auto& [name, list] : copy.Presets) list = copyList(list);
  return copy;
}

}  // namespace

Config getConf(ConfigStore& store) {
  std::lock_guard lock(store.confMu);
  return privateCopy(store.conf);
}

std::shared_ptr<const Config> confView(ConfigStore& store) {
  std::lock_guard lock(store.confMu);
  if (!store.view) store.view = std::make_shared<const Config>(privateCopy(store.conf));
  return store.view;
}

Err updateConf(ConfigStore& store, const std::function<void(Config&)>& change) {
  Config before;
  Config after;
  {
    std::lock_guard lock(store.confMu);
    before = store.conf;
    change(store.conf);
    after = store.conf;
    store.view.reset();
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

std::string loadConfig() { return loadConfig(configStore()); }
Err saveConfig() { return saveConfig(configStore()); }
Config getConf() { return getConf(configStore()); }
std::shared_ptr<const Config> confView() { return confView(configStore()); }
Err updateConf(const std::function<void(Config&)>& change) { return updateConf(configStore(), change); }
void subscribeConf(ConfigSubscriber subscriber) { subscribeConf(configStore(), std::move(subscriber)); }

}  // namespace tvn
