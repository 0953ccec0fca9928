#include "config/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>

#include "core/text.h"
#include "platform/platform.h"

namespace tvn {

namespace {

constexpr int64_t defaultWebPort = 8787;
constexpr int64_t msgIntervalMin = 1, msgIntervalMax = 120;

// The range a whole-number setting must keep. A file's value outside it reads as orElse; a change
// that puts it outside is refused with the refusal text.
struct IntRange {
  int64_t lo;
  int64_t hi;
  int64_t orElse;
  const char* refusal;
};

constexpr IntRange webPortRange{1024, 65535, defaultWebPort,
                                "Web page port: choose a number between 1024 and 65535 (default 8787)."};

using TextMap = std::map<std::string, TextList>;

// One setting of a record R: its member name in config.json and the member it is kept in. The
// member's type says how it is written and read:
//   text, whole number, true/false: as themselves (a whole number may have a range);
//   TextList: a list of texts, null when absent;
//   TextMap: an object of named lists in name order, left out of the file when empty; null in a
//            file empties it, an object adds or replaces the names it holds;
//   BotConfig: an object with the bot's own table.
template <class R>
struct Field {
  const char* key;
  std::variant<std::string R::*, int64_t R::*, bool R::*, TextList R::*, TextMap R::*, BotConfig R::*> member;
  const IntRange* range = nullptr;  // whole numbers only
};

// The bot's settings, in the order they are written.
const Field<BotConfig> botFields[] = {
    {"welcome", &BotConfig::Welcome},       {"welcome_text", &BotConfig::WelcomeText},
    {"commands", &BotConfig::Commands},     {"rules", &BotConfig::Rules},
    {"voting", &BotConfig::Voting},         {"vote_percent", &BotConfig::VotePercent},
    {"filter", &BotConfig::Filter},         {"words", &BotConfig::Words},
    {"filter_kick", &BotConfig::FilterKick}, {"streaks", &BotConfig::Streaks},
    {"streak_steps", &BotConfig::StreakSteps}, {"stats", &BotConfig::Stats},
};

// The settings, in the order they are written.
const Field<Config> configFields[] = {
    {"jo_dir", &Config::JODir},
    {"rat_host", &Config::RATHost},
    {"rat_port", &Config::RATPort},
    {"rat_user", &Config::RATUser},
    {"lan_access", &Config::LANAccess},
    {"web_port", &Config::WebPort, &webPortRange},
    {"rotation", &Config::Rotation},
    {"shuffle_fill", &Config::ShuffleFill},
    {"setup_done", &Config::SetupDone},
    {"msg_enabled", &Config::MsgEnabled},
    {"msg_interval", &Config::MsgInterval},
    {"messages", &Config::Messages},
    {"presets", &Config::Presets},
    {"bot", &Config::Bot},
    {"notify_url", &Config::NotifyURL},
    {"notify_events", &Config::NotifyEvents},
    {"notify_trigger", &Config::NotifyTrigger},
};

const char* const webhookRefusal = "The webhook address must start with https://.";

// The record as a JSON object, members in table order (defined below the values it is made of).
template <class R, size_t N>
Json encodeFields(const R& record, const Field<R> (&fields)[N]);

// Puts one setting's value into obj under key, as its type is written.
void encodeValue(Json& obj, const char* key, const std::string& v) { obj[key] = v; }
void encodeValue(Json& obj, const char* key, int64_t v) { obj[key] = v; }
void encodeValue(Json& obj, const char* key, bool v) { obj[key] = v; }
void encodeValue(Json& obj, const char* key, const TextList& v) { obj[key] = textListJson(v); }
void encodeValue(Json& obj, const char* key, const TextMap& v) {
  if (v.empty()) return;
  Json named = Json::object();
  for (const auto& [name, list] : v) named[name] = textListJson(list);  // std::map: sorted names
  obj[key] = std::move(named);
}
void encodeValue(Json& obj, const char* key, const BotConfig& v) { obj[key] = encodeFields(v, botFields); }

// The record as a JSON object, members in table order.
template <class R, size_t N>
Json encodeFields(const R& record, const Field<R> (&fields)[N]) {
  Json obj = Json::object();
  for (const Field<R>& f : fields) std::visit([&](auto member) { encodeValue(obj, f.key, record.*member); }, f.member);
  return obj;
}

// Reads obj's members over the record (defined below the values it is made of).
template <class R, size_t N>
void decodeFields(const Json& obj, R& record, const Field<R> (&fields)[N]);

// Reads one setting from obj's member key into v when it is there with the right type; range is
// the setting's range, if it has one.
void decodeValue(const Json& obj, const char* key, const IntRange*, std::string& v) { readText(obj, key, v); }
void decodeValue(const Json& obj, const char* key, const IntRange* range, int64_t& v) {
  if (!range) {
    readInt(obj, key, v);
    return;
  }
  // A whole number outside the range reads as its fallback; another type is skipped.
  if (const Json* member = memberFold(obj, key); member && member->is_number_integer()) {
    int64_t read = 0;
    v = readInt(obj, key, read) && read >= range->lo && read <= range->hi ? read : range->orElse;
  }
}
void decodeValue(const Json& obj, const char* key, const IntRange*, bool& v) { readBool(obj, key, v); }
void decodeValue(const Json& obj, const char* key, const IntRange*, TextList& v) { readTextList(obj, key, v); }
void decodeValue(const Json& obj, const char* key, const IntRange*, TextMap& v) {
  const Json* named = memberFold(obj, key);
  if (!named) return;
  if (named->is_null()) {
    v.clear();
    return;
  }
  if (!named->is_object()) return;
  for (auto it = named->begin(); it != named->end(); ++it) {
    TextList list;
    Json one{{"list", it.value()}};
    if (readTextList(one, "list", list)) v[it.key()] = std::move(list);
  }
}
void decodeValue(const Json& obj, const char* key, const IntRange*, BotConfig& v) {
  if (const Json* bot = memberFold(obj, key); bot && bot->is_object()) decodeFields(*bot, v, botFields);
}

// Reads obj's members over the record: those present with the right type replace the record's.
template <class R, size_t N>
void decodeFields(const Json& obj, R& record, const Field<R> (&fields)[N]) {
  for (const Field<R>& f : fields) {
    std::visit([&](auto member) { decodeValue(obj, f.key, f.range, record.*member); }, f.member);
  }
}

// The first setting of the record outside its range, as a badInput error.
template <class R, size_t N>
Err checkFields(const R& record, const Field<R> (&fields)[N]);

// One setting against its range (whole numbers) or its record's table (the bot); other types
// have no rules.
Err checkValue(const IntRange* range, int64_t v) {
  if (range && (v < range->lo || v > range->hi)) return badInput(range->refusal);
  return {};
}
Err checkValue(const IntRange*, const BotConfig& v) { return checkFields(v, botFields); }
template <class T>
Err checkValue(const IntRange*, const T&) {
  return {};
}

template <class R, size_t N>
Err checkFields(const R& record, const Field<R> (&fields)[N]) {
  for (const Field<R>& f : fields) {
    if (Err e = std::visit([&](auto member) { return checkValue(f.range, record.*member); }, f.member)) return e;
  }
  return {};
}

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
  std::filesystem::path aside = file;
  aside += badFileSuffix();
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

std::string serializeConfig(const Config& c) { return dumpJson(encodeFields(c, configFields), 2); }

Json botConfigJson(const BotConfig& b) { return encodeFields(b, botFields); }

Json configMembers(const Config& c, std::initializer_list<std::string_view> keys) {
  Json out = Json::object();
  for (std::string_view key : keys) {
    const Field<Config>* field = nullptr;
    for (const Field<Config>& f : configFields) {
      if (key == f.key) field = &f;
    }
    if (!field) throw std::logic_error("no such setting: " + std::string(key));
    std::visit([&](auto member) { encodeValue(out, field->key, c.*member); }, field->member);
  }
  return out;
}

bool decodeConfig(std::string_view text, Config& base) {
  if (text.size() > maxConfigBytes) return false;
  try {
    const Json j = parseLimited(validUTF8(text));
    if (!j.is_object()) return false;
    Config c = base;
    decodeFields(j, c, configFields);
    if (!c.NotifyURL.empty() && !isWebhookAddress(c.NotifyURL)) c.NotifyURL.clear();
    base = std::move(c);
    return true;
  } catch (...) {
    return false;  // malformed, too deep, or out of memory: nothing is taken
  }
}

bool isWebhookAddress(std::string_view text) {
  static constexpr std::string_view scheme = "https://";
  if (text.size() <= scheme.size() || !equalFold(text.substr(0, scheme.size()), scheme)) return false;
  for (unsigned char ch : text) {
    if (ch <= 0x20 || ch == 0x7f) return false;
  }
  // The host: what comes before the path, the query or the fragment, after any user part.
  std::string_view host = text.substr(scheme.size());
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (!host.empty() && host.front() == '[') return host.size() > 2 && host.find(']') != std::string_view::npos;
  host = host.substr(0, host.find(':'));
  return !host.empty();
}

Err checkConfig(const Config& c) {
  if (Err e = checkFields(c, configFields)) return e;
  if (!c.NotifyURL.empty() && !isWebhookAddress(c.NotifyURL)) return badInput(webhookRefusal);
  return {};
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

namespace {

// One turn at saving: holds saveMu and marks this thread as the saver until the turn ends, so
// that a save asked for from within the turn (by a change or a subscriber) is refused instead of
// waiting for itself.
struct SaveTurn {
  explicit SaveTurn(ConfigStore& s) : store(s), lock(s.saveMu) { store.saver = std::this_thread::get_id(); }
  ~SaveTurn() { store.saver = std::thread::id{}; }  // before lock lets go
  SaveTurn(const SaveTurn&) = delete;
  SaveTurn& operator=(const SaveTurn&) = delete;
  ConfigStore& store;
  std::unique_lock<std::mutex> lock;
};

// True when this thread holds the store's saveMu.
bool savingHere(const ConfigStore& store) { return store.saver.load() == std::this_thread::get_id(); }

const char* const reentered = "The settings cannot be changed from within a settings change";

// Writes the record to config.json. No lock is taken.
Err writeSettings(const ConfigStore& store, const Config& conf) {
  const std::string bytes = serializeConfig(conf);
  const auto dir = configDir(store);
  if (Err e = platform::makeDirs(dir, 0755)) return e;
  // Owner-only whatever the file had: one made by hand or by an older copy may be readable by all.
  return platform::writeFileAtomic(dir / "config.json", bytes, 0600, platform::ExistingMode::force);
}

Config privateCopy(const Config& conf) {
  Config copy = conf;
  copy.Rotation = copyList(conf.Rotation);
  copy.Messages = copyList(conf.Messages);
  copy.Bot.Words = copyList(conf.Bot.Words);
  copy.Bot.Rules = copyList(conf.Bot.Rules);
  copy.NotifyEvents = copyList(conf.NotifyEvents);
  for (auto& [name, list] : copy.Presets) list = copyList(list);
  return copy;
}

}  // namespace

std::string loadConfig(ConfigStore& store) {
  if (savingHere(store)) return "The settings were not read again: a settings change was being saved.";
  try {
    SaveTurn turn(store);  // a change in between would swap in a copy taken before the load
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
    // Minutes between repeated messages: the page's range; a file written by hand may hold anything.
    next.MsgInterval = std::clamp<int64_t>(next.MsgInterval, msgIntervalMin, msgIntervalMax);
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
  if (savingHere(store)) return error(reentered);
  SaveTurn turn(store);
  Config conf;
  {
    std::lock_guard lock(store.confMu);
    conf = store.conf;
  }
  return writeSettings(store, conf);
}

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
  if (savingHere(store)) return error(reentered);
  SaveTurn turn(store);
  Config before;
  {
    std::lock_guard lock(store.confMu);
    before = store.conf;
  }
  Config after = before;
  change(after);
  if (Err e = checkConfig(after)) return e;
  if (Err e = writeSettings(store, after)) return e;
  // Saved: the copy becomes the live record, and readers get its shared copy from now on.
  std::shared_ptr<const Config> view = std::make_shared<const Config>(privateCopy(after));
  {
    std::lock_guard lock(store.confMu);
    store.conf = after;
    store.view.swap(view);
  }
  view.reset();  // the old shared copy, if this was its last holder, goes outside the lock
  std::vector<ConfigSubscriber> subscribers;
  {
    std::lock_guard lock(store.subsMu);
    subscribers = store.subscribers;
  }
  // Still in this save's turn: the next save waits, so every subscriber hears the saves in order.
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

std::string badFileSuffix() {
  const std::tm t = platform::localTimeNow();
  return fmt::format(".bad-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

}  // namespace tvn
