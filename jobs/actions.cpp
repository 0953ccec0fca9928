#include "jobs/actions.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "chat/lines.h"
#include "chat/messages.h"
#include "config/config.h"
#include "core/pattern.h"
#include "core/text.h"
#include "jobs/fill.h"
#include "jobs/hooks.h"
#include "jobs/queue.h"
#include "jobs/refresh.h"
#include "live/state.h"

namespace tvn {

const std::map<std::string, std::string> actionLabels{
    {"refresh", "Refreshing status"},
    {"cycle", "Next map"},
    {"setnext", "Set next map"},
    {"playnow", "Load map"},
    {"remove", "Remove map from rotation"},
    {"punt", "Kick player"},
    {"ban", "Ban player"},
    {"swapteam", "Switch player team"},
    {"set", "Change setting"},
    {"fill", "Fill rotation"},
    {"start", "Start server"},
    {"stop", "Stop server"},
    {"chat", "Send message"},
    {"chatround", "Repeated messages"},
    {"warn", "Warn player"},
    {"kill", "Kill player"},
    {"zeroscore", "Zero score"},
    {"weaponset", "Set weapon"},
};

const std::map<std::string, std::string> settableKeys{
    {"FriendlyFire", "bool"},       {"FriendlyTags", "bool"},       {"Tracers", "bool"},
    {"FatBullets", "bool"},         {"OneShotKill", "bool"},        {"TeamTriggerClaymore", "bool"},
    {"DoMinPingCheck", "bool"},     {"DoMaxPingCheck", "bool"},     {"AutoBalanceOnRecycle", "bool"},
    {"PuntVote", "bool"},           {"ChangeTeam", "bool"},         {"MaxFriendlyKills", "int"},
    {"ArmoryTimer", "int"},         {"StartDelay", "int"},          {"MinPing", "int"},
    {"MaxPing", "int"},             {"KillLimit", "int"},           {"KOTHLimit", "int"},
    {"VoteNumPlayersReq", "int"},   {"ChangeTeamInterval", "int"},  {"ChangeTeamPenalty", "int"},
    {"ChangeTeamDelay", "int"},     {"VotePercent", "float"},
};

namespace {

const Pattern wholeNumber{R"(^\d{1,5}$)"};
const Pattern decimalNumber{R"(^\d{1,3}(\.\d{1,4})?$)"};
const Pattern labelStrip{R"([^\w .!()\-\[\]])"};

// An index that no range accepts: what a number far out of range or not finite becomes.
constexpr int64_t outOfRange = INT64_MIN;

const std::map<std::string, std::string> pastTense{
    {"punt", "Kicked"}, {"ban", "Banned"}, {"swapteam", "Switched team"}, {"kill", "Killed"}, {"zeroscore", "Score set to zero"}};

std::string textArg(const Json& args, std::string_view key) {
  const Json* v = memberFold(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A JSON number truncated toward zero; -1 when absent or no number; outOfRange when it is not
// finite or lies far outside any index (no undefined conversion).
int64_t indexArg(const Json& args, std::string_view key) {
  const Json* v = memberFold(args, key);
  if (!v || !v->is_number()) return -1;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      return u > 1000000000ULL ? outOfRange : static_cast<int64_t>(u);
    }
    auto i = v->get<int64_t>();
    return i > 1000000000LL || i < -1000000000LL ? outOfRange : i;
  }
  double d = v->get<double>();
  if (!std::isfinite(d) || std::fabs(d) > 1e9) return outOfRange;
  return static_cast<int64_t>(std::trunc(d));
}

Result<std::string> failWith(std::string text) { return {{}, error(std::move(text))}; }

std::vector<std::string> indexedActions() {
  return {"punt", "ban", "swapteam", "kill", "zeroscore", "remove", "setnext", "playnow", "warn"};
}

bool isPlayerAction(std::string_view name) { return pastTense.count(std::string(name)) > 0; }

// The wait after a map change, 3 seconds scaled by TVN_RAT_SPEED (at most an hour).
std::chrono::milliseconds mapPause() {
  double ms = 3000.0 * ratSpeed();
  if (!(ms < 3600000.0)) ms = 3600000.0;
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

// The list the page's index was taken from still has the label at that index.
Err checkPlace(const JobHooks& hooks, const std::string& name, const std::string& pw, int64_t index,
               const std::string& label) {
  const bool players = isPlayerAction(name);
  auto answer = hooks.rat(pw, {players ? "PLAYER LIST" : "MISSION LIST"}, {});
  if (answer.err) return answer.err;
  if (answer.value.empty()) return error("the server sent no answer");
  bool same = false;
  if (players) {
    for (const Player& p : parsePlayers(answer.value[0]))
      if (p.Index == index) same = cleanLabel(p.Name, 60) == label;
  } else {
    for (const Mission& m : parseMissions(answer.value[0]))
      if (m.Index == index) same = cleanLabel(m.Name, 60) == label || cleanLabel(m.File, 60) == label;
  }
  if (!same) return error(label + " is no longer at that place; refresh and try again");
  return {};
}

// Sends one command list; the answers, or the error that ends the job.
Result<std::vector<std::string>> send(const JobHooks& hooks, const std::string& pw, std::vector<std::string> commands,
                                      const RatProgress& progress = {}) {
  auto r = hooks.rat(pw, commands, progress);
  if (!r.err && r.value.size() < commands.size()) return {{}, error("the server sent too few answers")};
  return r;
}

Result<std::string> runStart(const JobHooks& hooks) {
  if (hooks.running()) return {"JO is already running", {}};
  if (Err e = hooks.start(confView()->JODir)) return {{}, e};
  resetLiveState(HostState::notHosted);
  return {"JO started. Log in with your NovaHQ or NovaWorld account in the game window and host your first map, then "
          "fill the rotation",
          {}};
}

}  // namespace

std::string cleanLabel(std::string_view text, size_t maxBytes) {
  std::string s = patternReplaceAll(labelStrip, text, "");
  if (s.size() > maxBytes) s.resize(maxBytes);
  return s;
}

std::string actionLabel(std::string_view name) {
  auto it = actionLabels.find(std::string(name));
  return it == actionLabels.end() ? std::string() : it->second;
}

void setOnWeaponsChanged(std::function<void()> hook) {
  JobHooks h = jobHooks();
  h.weaponsChanged = std::move(hook);
  setJobHooks(std::move(h));
}

Result<Json> validateAction(std::string_view name, const Json& args) {
  const Json in = args.is_object() ? args : Json::object();
  Json out = Json::object();
  if (name == "refresh" || name == "cycle" || name == "start" || name == "stop") return {out, {}};

  if (name == "set") {
    const std::string key = textArg(in, "key");
    const std::string value(trimSpace(textArg(in, "value")));
    auto kind = settableKeys.find(key);
    if (kind == settableKeys.end()) return {{}, error("this setting cannot be changed through RAT")};
    if (kind->second == "bool" && value != "0" && value != "1") return {{}, error("value must be 0 or 1")};
    if (kind->second == "int" && !patternMatches(wholeNumber, value)) return {{}, error("value must be a whole number")};
    if (kind->second == "float" && !patternMatches(decimalNumber, value))
      return {{}, error("value must be a number, for example 0.66")};
    out["key"] = key;
    out["value"] = value;
    return {out, {}};
  }
  if (name == "chat") {
    std::string text = cleanChat(textArg(in, "text"));
    if (text.empty()) return {{}, error("type a message first")};
    out["text"] = text;
    return {out, {}};
  }
  if (name == "fill") {
    const Json* s = memberFold(in, "shuffle");
    out["shuffle"] = s && s->is_boolean() && s->get<bool>();
    return {out, {}};
  }
  if (name == "weaponset") {
    const int64_t index = indexArg(in, "index");
    const std::string value = toUpper(textArg(in, "value"));
    if (index < -1 || index > 999 || (value != "ALWAYS" && value != "NEVER" && value != "ARMORY"))
      return {{}, error("invalid weapon setting")};
    out["index"] = index;
    out["value"] = value;
    out["label"] = cleanLabel(textArg(in, "label"), 40);
    return {out, {}};
  }
  for (const std::string& a : indexedActions()) {
    if (name != a) continue;
    const int64_t index = indexArg(in, "index");
    if (index < 0 || index > 9999) return {{}, error("invalid number")};
    out["index"] = index;
    out["label"] = cleanLabel(textArg(in, "label"), 60);
    if (name == "warn") {
      std::string text = cleanChat(textArg(in, "text"));
      out["text"] = text.empty() ? std::string("this is a warning from the admin.") : text;
    }
    return {out, {}};
  }
  return {{}, error("unknown action")};
}

Result<std::string> runJob(const std::string& name, const std::string& pw, const Json& args) {
  const JobHooks hooks = jobHooks();
  const int64_t index = indexArg(args, "index");
  const std::string label = textArg(args, "label");
  auto refresh = [&] { (void)doRefresh(pw); };

  if (name == "refresh") {
    if (Err e = doRefresh(pw)) return {{}, e};
    return {};
  }
  if (name == "cycle") {
    auto r = send(hooks, pw, {"MISSION CYCLE"});
    if (r.err) return {{}, r.err};
    hooks.pause(mapPause());
    refresh();
    return {"Next map: " + firstLine(r.value[0]), {}};
  }
  if (name == "setnext" || name == "playnow" || name == "remove" || isPlayerAction(name)) {
    if (Err e = checkPlace(hooks, name, pw, index, label)) return {{}, e};
    if (name == "setnext") {
      auto r = send(hooks, pw, {fmt::format("MISSION SETNEXT {}", index)});
      if (r.err) return {{}, r.err};
      refresh();
      return {label + " is next: " + firstLine(r.value[0]), {}};
    }
    if (name == "playnow") {
      auto r = send(hooks, pw, {fmt::format("MISSION SETNEXT {}", index), "MISSION CYCLE"});
      if (r.err) return {{}, r.err};
      hooks.pause(mapPause());
      refresh();
      return {label + " is loading: " + firstLine(r.value[1]), {}};
    }
    if (name == "remove") {
      auto r = send(hooks, pw, {fmt::format("MISSION REMOVE {}", index)});
      if (r.err) return {{}, r.err};
      refresh();
      return {label + " removed from rotation: " + firstLine(r.value[0]), {}};
    }
    auto r = send(hooks, pw, {fmt::format("PLAYER {} {}", toUpper(name), index)});
    if (r.err) return {{}, r.err};
    refresh();
    return {fmt::format("{}: {} ({})", pastTense.at(name), label, firstLine(r.value[0])), {}};
  }
  if (name == "set") {
    const std::string key = textArg(args, "key");
    const std::string value = textArg(args, "value");
    auto r = send(hooks, pw, {"SET " + key + " " + value});
    if (r.err) return {{}, r.err};
    refresh();
    return {fmt::format("{} = {}: {}", key, value, firstLine(r.value[0])), {}};
  }
  if (name == "weaponset") {
    const std::string value = textArg(args, "value");
    const std::string which = index < 0 ? std::string("ALL") : std::to_string(index);
    auto r = send(hooks, pw, {"WEAPON SET " + which + " " + value});
    if (r.err) return {{}, r.err};
    hooks.weaponsChanged();
    return {fmt::format("Weapon {} set to {}: {}", label, toLower(value), firstLine(r.value[0])), {}};
  }
  if (name == "warn") {
    const std::string text = textArg(args, "text");
    auto r = send(hooks, pw, {"CHAT SEND " + cleanChat("Admin to " + label + ": " + text)});
    if (r.err) return {{}, r.err};
    if (r.value[0].find("Chat sent") == std::string::npos)
      return failWith(fmt::format("warning not sent ({}). Chat needs FF rights, see the Messages tab", firstLine(r.value[0])));
    return {"Warned " + label + ": " + text, {}};
  }
  if (name == "start") return runStart(hooks);
  if (name == "stop") {
    if (Err e = hooks.stop()) return {{}, e};
    resetLiveState(HostState::off);
    clearChat();
    return {"JO stopped", {}};
  }
  if (name == "fill") {
    const Json* s = memberFold(args, "shuffle");
    return runFill(pw, s && s->is_boolean() && s->get<bool>());
  }
  if (name == "chat" || name == "chatround") {
    return chatJob(name, pw, args, [&](const std::string& password, const std::vector<std::string>& commands) {
      return hooks.rat(password, commands, {});
    });
  }
  return failWith("unknown action");
}

}  // namespace tvn
