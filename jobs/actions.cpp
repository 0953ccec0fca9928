/*
 * Turns an action's name and JSON arguments into Remote Admin commands and a sentence about the
 * result. validateAction finds the action's row in the table and has its validator build a new
 * argument object from the checked fields; runJob finds the row again and calls its runner, which
 * expects arguments of that form, as runJob itself checks none. Runners that act on a list
 * position first compare the label there with the one the page showed, under the same hold of the
 * connection as the command. An error ends the job before the refresh or hook that would follow a
 * success.
 */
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
#include "notify/notify.h"

namespace tvn {

// Both the list of keys validateSet lets through and the one actionCatalog publishes. The kind
// selects the check, so a new kind needs its own test in validateSet; without one its values would
// pass unchecked.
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

// No sign and no blank, so the range is 0 to 99999.
const Pattern wholeNumber{R"(^\d{1,5}$)"};
// Takes "0.66" and "100", but not ".5", "1." or "-1".
const Pattern decimalNumber{R"(^\d{1,3}(\.\d{1,4})?$)"};
// Matches what is removed, not what is kept: quotes, commas and angle brackets go, for example.
const Pattern labelStrip{R"([^\w .!()\-\[\]])"};

// An index that no range accepts: what a number far out of range or not finite becomes.
constexpr int64_t outOfRange = INT64_MIN;

// Doubles as the list of player actions: isPlayerAction looks here, so a player action without an
// entry would have its place checked in the mission list, and runPlayer's at() would throw.
const std::map<std::string, std::string> pastTense{
    {"punt", "Kicked"}, {"ban", "Banned"}, {"swapteam", "Switched team"}, {"kill", "Killed"}, {"zeroscore", "Score set to zero"}};

// A missing member and one that is not a string both give an empty text, so validators need to
// handle only the empty case.
std::string textArg(const Json& args, std::string_view key) {
  const Json* v = memberFold(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A JSON number truncated toward zero; -1 when absent or no number; outOfRange when it is not
// finite or lies far outside any index (no undefined conversion).
int64_t indexArg(const Json& args, std::string_view key) {
  const Json* v = memberFold(args, key);
  // The -1 means different things to the callers: validatePlace refuses it, while
  // validateWeaponSet takes it as all weapons.
  if (!v || !v->is_number()) return -1;
  if (v->is_number_integer()) {
    // Unsigned numbers are compared before the conversion. 18446744073709551615 turned straight
    // into int64_t would be -1, a value that validateWeaponSet accepts.
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      return u > 1000000000ULL ? outOfRange : static_cast<int64_t>(u);
    }
    auto i = v->get<int64_t>();
    return i > 1000000000LL || i < -1000000000LL ? outOfRange : i;
  }
  double d = v->get<double>();
  // NaN would slip through the size comparison, which is false for it, so isfinite is tested
  // first.
  if (!std::isfinite(d) || std::fabs(d) > 1e9) return outOfRange;
  // 2.9 becomes 2, and -0.5 becomes 0.
  return static_cast<int64_t>(std::trunc(d));
}

Result<std::string> failWith(std::string text) { return {{}, error(std::move(text))}; }

bool isPlayerAction(std::string_view name) { return pastTense.count(std::string(name)) > 0; }

// The wait after a map change, 3 seconds scaled by TVN_RAT_SPEED (at most an hour).
std::chrono::milliseconds mapPause() {
  double ms = 3000.0 * ratSpeed();
  // Written as a negated "less than" so that NaN, for which every comparison is false, also ends
  // up at the limit. A speed of 0.5 gives 1500 ms and stays as it is.
  if (!(ms < 3600000.0)) ms = 3600000.0;
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

// The list the page's index was taken from still has the label at that index.
Err checkPlace(const HeldExchange& exchange, std::string_view name, int64_t index, const std::string& label) {
  // Player actions are looked up in the player list, all other names in the rotation. The final
  // false asks for a comparison of cleaned labels, the form validatePlace stores.
  auto held = placeHolds(exchange, Place{isPlayerAction(name) ? Place::player : Place::mission, index, label, false});
  if (held.err) return held.err;
  if (!held.value) return error(label + " is no longer at that place; refresh and try again");
  return {};
}

// Sends one command list; the answers, or the error that ends the job.
Result<std::vector<std::string>> send(const JobHooks& hooks, const std::string& pw, std::vector<std::string> commands,
                                      const RatProgress& progress = {}) {
  auto r = hooks.rat(pw, commands, progress);
  // Callers index the answers without a test of their own, which this check makes possible: one
  // answer for each command at least.
  if (!r.err && r.value.size() < commands.size()) return {{}, error("the server sent too few answers")};
  return r;
}

// Checks that the list the page's index was taken from still has the label there, then sends the
// commands, both under one hold of the connection: no other command comes between them.
Result<std::vector<std::string>> sendAtPlace(const JobHooks& hooks, std::string_view name, const std::string& pw,
                                             const Json& args, std::vector<std::string> commands) {
  Result<std::vector<std::string>> out;
  // The value is filled inside the callback, while the error is whatever hold returns in the end,
  // so a failure to get the connection shows up here too, with no answers.
  out.err = hooks.hold(pw, [&](const HeldExchange& exchange) -> Err {
    // Returns before anything is sent. If the page showed Bob at 3 and Al has moved there since,
    // the command would otherwise hit Al.
    if (Err e = checkPlace(exchange, name, indexArg(args, "index"), textArg(args, "label"))) return e;
    out = exchange(commands, {});
    // Lets runPlayNow read the second answer, and the other runners the first.
    if (!out.err && out.value.size() < commands.size()) return error("the server sent too few answers");
    return out.err;
  });
  return out;
}

// A game that already runs is a success with its own text, not an error, and its live state is
// left alone. The state is reset only after a start that worked.
Result<std::string> runStart(const JobHooks& hooks) {
  if (hooks.running()) return {"JO is already running", {}};
  if (Err e = hooks.start(confView()->JODir)) return {{}, e};
  resetLiveState(HostState::notHosted);
  return {"JO started. Log in with your NovaHQ or NovaWorld account in the game window and host your first map, then "
          "fill the rotation",
          {}};
}


// The validators.

Result<Json> noArguments(const Json&) { return {Json::object(), {}}; }

Result<Json> validateSet(const Json& in) {
  const std::string key = textArg(in, "key");
  const std::string value(trimSpace(textArg(in, "value")));
  // The key must match exactly, including upper and lower case.
  auto kind = settableKeys.find(key);
  if (kind == settableKeys.end()) return {{}, error("this setting cannot be changed through RAT")};
  if (kind->second == "bool" && value != "0" && value != "1") return {{}, error("value must be 0 or 1")};
  if (kind->second == "int" && !patternMatches(wholeNumber, value)) return {{}, error("value must be a whole number")};
  if (kind->second == "float" && !patternMatches(decimalNumber, value))
    return {{}, error("value must be a number, for example 0.66")};
  // Built anew from the two checked fields, so other members that were sent go no further. Both
  // texts go as they are into runSet's command line.
  return {Json{{"key", key}, {"value", value}}, {}};
}

Result<Json> validateChat(const Json& in) {
  std::string text = cleanChat(textArg(in, "text"));
  // Tested after the cleaning, so a message of which nothing remains is refused as well.
  if (text.empty()) return {{}, error("type a message first")};
  return {Json{{"text", text}}, {}};
}

Result<Json> validateFill(const Json& in) {
  const Json* s = memberFold(in, "shuffle");
  // Only a JSON true counts; 1, "true" and a missing member all mean no shuffle.
  return {Json{{"shuffle", s && s->is_boolean() && s->get<bool>()}}, {}};
}

Result<Json> validateWeaponSet(const Json& in) {
  const int64_t index = indexArg(in, "index");
  const std::string value = toUpper(textArg(in, "value"));
  // -1 is allowed and stands for all weapons; outOfRange lies below it and is refused. The value
  // was put in upper case first, so "never" passes as "NEVER".
  if (index < -1 || index > 999 || (value != "ALWAYS" && value != "NEVER" && value != "ARMORY"))
    return {{}, error("invalid weapon setting")};
  return {Json{{"index", index}, {"value", value}, {"label", cleanLabel(textArg(in, "label"), 40)}}, {}};
}

// A place in a list the page showed: the index and the label seen there.
Result<Json> validatePlace(const Json& in) {
  const int64_t index = indexArg(in, "index");
  // One range test is enough: a missing index arrives as -1 and a huge one as outOfRange, both
  // below 0.
  if (index < 0 || index > 9999) return {{}, error("invalid number")};
  // The 60 must equal the length placeHolds cuts to; otherwise a longer name could never match its
  // own label.
  return {Json{{"index", index}, {"label", cleanLabel(textArg(in, "label"), 60)}}, {}};
}

Result<Json> validateWarn(const Json& in) {
  Result<Json> out = validatePlace(in);
  if (out.err) return out;
  std::string text = cleanChat(textArg(in, "text"));
  // An empty text is no error here, unlike in validateChat: a standard warning takes its place.
  out.value["text"] = text.empty() ? std::string("this is a warning from the admin.") : text;
  return out;
}

// The runners.

Result<std::string> runRefresh(const JobHooks&, const std::string& pw, const Json&) {
  if (Err e = doRefresh(pw)) return {{}, e};
  return {};
}

Result<std::string> runCycle(const JobHooks& hooks, const std::string& pw, const Json&) {
  auto r = send(hooks, pw, {"MISSION CYCLE"});
  if (r.err) return {{}, r.err};
  // The refresh has to come after the map change, or it could still read the old map. Its own
  // failure is ignored, because the command has already been carried out.
  hooks.pause(mapPause());
  (void)doRefresh(pw);
  return {"Next map: " + firstLine(r.value[0]), {}};
}

Result<std::string> runSetNext(const JobHooks& hooks, const std::string& pw, const Json& args) {
  // The name passed along selects the list to check, here the rotation.
  auto r = sendAtPlace(hooks, "setnext", pw, args, {fmt::format("MISSION SETNEXT {}", indexArg(args, "index"))});
  if (r.err) return {{}, r.err};
  (void)doRefresh(pw);
  return {textArg(args, "label") + " is next: " + firstLine(r.value[0]), {}};
}

Result<std::string> runPlayNow(const JobHooks& hooks, const std::string& pw, const Json& args) {
  // Both commands go out in one exchange under the hold, so nothing can choose another next map
  // between them.
  auto r = sendAtPlace(hooks, "playnow", pw, args,
                       {fmt::format("MISSION SETNEXT {}", indexArg(args, "index")), "MISSION CYCLE"});
  if (r.err) return {{}, r.err};
  hooks.pause(mapPause());
  (void)doRefresh(pw);
  // Answers come in the order of the commands, so the second belongs to the cycle.
  return {textArg(args, "label") + " is loading: " + firstLine(r.value[1]), {}};
}

Result<std::string> runRemove(const JobHooks& hooks, const std::string& pw, const Json& args) {
  // A repeated request is checked anew: when another map has moved up to this index, it is refused
  // instead of removing that map.
  auto r = sendAtPlace(hooks, "remove", pw, args, {fmt::format("MISSION REMOVE {}", indexArg(args, "index"))});
  if (r.err) return {{}, r.err};
  (void)doRefresh(pw);
  return {textArg(args, "label") + " removed from rotation: " + firstLine(r.value[0]), {}};
}

// "PLAYER <ACTION> <index>" at a checked place, then a refresh.
template <const char* Name>
Result<std::string> runPlayer(const JobHooks& hooks, const std::string& pw, const Json& args) {
  const std::string name = Name;
  // Index 4 with the name "punt" becomes "PLAYER PUNT 4".
  auto r = sendAtPlace(hooks, name, pw, args, {fmt::format("PLAYER {} {}", toUpper(name), indexArg(args, "index"))});
  if (r.err) return {{}, r.err};
  // Reached only when the server took the command, so a refused or failed kick notifies nobody.
  if (name == "punt" || name == "ban") notifyEvent(NotifyKind::kickBan, adminKickedText(textArg(args, "label"), name == "ban"));
  (void)doRefresh(pw);
  return {fmt::format("{}: {} ({})", pastTense.at(name), textArg(args, "label"), firstLine(r.value[0])), {}};
}
// A string literal cannot be a template argument, but the address of a named static array can.
constexpr char punt[] = "punt", ban[] = "ban", swapteam[] = "swapteam", kill[] = "kill", zeroscore[] = "zeroscore";

Result<std::string> runSet(const JobHooks& hooks, const std::string& pw, const Json& args) {
  const std::string key = textArg(args, "key");
  const std::string value = textArg(args, "value");
  auto r = send(hooks, pw, {"SET " + key + " " + value});
  if (r.err) return {{}, r.err};
  (void)doRefresh(pw);
  return {fmt::format("{} = {}: {}", key, value, firstLine(r.value[0])), {}};
}

Result<std::string> runWeaponSet(const JobHooks& hooks, const std::string& pw, const Json& args) {
  const int64_t index = indexArg(args, "index");
  const std::string value = textArg(args, "value");
  // Index -1 gives "WEAPON SET ALL NEVER", index 12 gives "WEAPON SET 12 NEVER".
  const std::string which = index < 0 ? std::string("ALL") : std::to_string(index);
  auto r = send(hooks, pw, {"WEAPON SET " + which + " " + value});
  if (r.err) return {{}, r.err};
  // Takes the place of the refresh the neighbouring runners do. It is called without a test, so
  // the hook must not be an empty function.
  hooks.weaponsChanged();
  return {fmt::format("Weapon {} set to {}: {}", textArg(args, "label"), toLower(value), firstLine(r.value[0])), {}};
}

Result<std::string> runWarn(const JobHooks& hooks, const std::string& pw, const Json& args) {
  const std::string label = textArg(args, "label");
  const std::string text = textArg(args, "text");
  // Cleaned once more as a whole, because the label has not been through cleanChat. The player is
  // named in an ordinary chat line, so no index is sent and no place checked.
  const std::string warning = cleanChat("Admin to " + label + ": " + text);
  // Done before the send, as the line may be seen in the chat before the send returns.
  rememberSentChat(warning, ChatClock::now());  // the bot must not take it for a player's line
  auto r = send(hooks, pw, {"CHAT SEND " + warning});
  if (r.err) return {{}, r.err};
  // A refusal comes as an ordinary answer without an error, so only its text tells whether the
  // line was sent.
  if (r.value[0].find("Chat sent") == std::string::npos)
    return failWith(fmt::format("warning not sent ({}). Chat needs FF rights, see the Messages tab", firstLine(r.value[0])));
  return {"Warned " + label + ": " + text, {}};
}

Result<std::string> runStartJob(const JobHooks& hooks, const std::string&, const Json&) { return runStart(hooks); }

Result<std::string> runStop(const JobHooks& hooks, const std::string&, const Json&) {
  // On a failure the live state and the chat stay as they were.
  if (Err e = hooks.stop()) return {{}, e};
  clearChat(resetLiveState(HostState::off));  // a poll that began before the stop stores nothing
  return {"JO stopped", {}};
}

Result<std::string> runFillJob(const JobHooks&, const std::string& pw, const Json& args) {
  const Json* s = memberFold(args, "shuffle");
  return runFill(pw, s && s->is_boolean() && s->get<bool>());
}

// "chat" and "chatround": the chat module sends them.
template <const char* Name>
Result<std::string> runChat(const JobHooks& hooks, const std::string& pw, const Json& args) {
  // The chat module gets just a way to send, through the same hook the other runners use, without
  // progress reports.
  return chatJob(Name, pw, args, [&](const std::string& password, const std::vector<std::string>& commands) {
    return hooks.rat(password, commands, {});
  });
}
constexpr char chat[] = "chat", chatround[] = "chatround";

// The fill remembers its shuffle choice for the next time the page offers it.
void rememberShuffle(const Json& args) {
  // Expects validateFill's result: value() throws when args is no object or the member is not a
  // boolean.
  const bool shuffle = args.value("shuffle", false);
  (void)updateConf([shuffle](Config& c) { c.ShuffleFill = shuffle; });
}

// Names must be unique, as findAction returns the first match. They also appear as plain text in
// jobAudit, pastTense and playerActionList, so a renamed action has to be changed there too.
const ActionRow table[] = {
    {"refresh", "Refreshing status", true, true, noArguments, runRefresh},
    {"cycle", "Next map", true, true, noArguments, runCycle},
    {"setnext", "Set next map", true, true, validatePlace, runSetNext},
    {"playnow", "Load map", true, true, validatePlace, runPlayNow},
    {"remove", "Remove map from rotation", true, true, validatePlace, runRemove},
    {"punt", "Kick player", true, true, validatePlace, runPlayer<punt>},
    {"ban", "Ban player", true, true, validatePlace, runPlayer<ban>},
    {"swapteam", "Switch player team", true, true, validatePlace, runPlayer<swapteam>},
    {"set", "Change setting", true, true, validateSet, runSet},
    {"fill", "Fill rotation", true, true, validateFill, runFillJob, rememberShuffle},
    {"start", "Start server", true, false, noArguments, runStartJob},
    {"stop", "Stop server", true, false, noArguments, runStop},
    {"chat", "Send message", true, true, validateChat, runChat<chat>},
    {"chatround", "Repeated messages", false, true, noArguments, runChat<chatround>},
    {"warn", "Warn player", true, true, validateWarn, runWarn},
    {"kill", "Kill player", true, true, validatePlace, runPlayer<kill>},
    {"zeroscore", "Zero score", true, true, validatePlace, runPlayer<zeroscore>},
    {"weaponset", "Set weapon", true, true, validateWeaponSet, runWeaponSet},
};

// The {name} in the effect texts is passed on unfilled by actionCatalog.
const PlayerActionInfo playerActionList[] = {
    {"punt", "Kick", "{name} is removed from the server.", false},
    {"ban", "Ban", "{name} is removed from the server and cannot come back.", false},
    {"swapteam", "Switch team", "{name} moves to the other team.", true},
    {"kill", "Kill", "{name} dies and respawns as usual.", true},
    {"zeroscore", "Zero score", "The kills and deaths of {name} on this map are set to 0.", true},
};

}  // namespace

std::span<const ActionRow> actionTable() { return table; }

// The pointer leads into a static table, so it stays valid while the program runs; null means no
// such action.
const ActionRow* findAction(std::string_view name) {
  for (const ActionRow& row : table)
    if (row.name == name) return &row;
  return nullptr;
}

std::span<const PlayerActionInfo> playerActions() { return playerActionList; }

const Json& actionCatalog() {
  // Built at the first call and shared afterwards; C++ guarantees that threads calling at once
  // wait for a single build.
  static const Json catalog = [] {
    Json keys = Json::object();
    for (const auto& [k, kind] : settableKeys) keys[k] = kind;
    Json players = Json::array();
    for (const PlayerActionInfo& a : playerActionList)
      players.push_back(Json{{"name", a.name}, {"button", a.button}, {"effect", a.effect}, {"menu", a.inMenu}});
    return Json{{"setkeys", std::move(keys)}, {"player_actions", std::move(players)}};
  }();
  return catalog;
}

// Reads the list anew from the server. False without an error means the list was read but the
// label is not at that place; an error means it could not be read.
Result<bool> placeHolds(const HeldExchange& exchange, const Place& place) {
  auto answer = exchange({place.kind == Place::player ? "PLAYER LIST" : "MISSION LIST"}, {});
  if (answer.err) return {false, answer.err};
  if (answer.value.empty()) return {false, error("the server sent no answer")};
  auto is = [&](const std::string& text) {
    // The page's label was stripped and cut, so the server's name gets the same treatment: "Al<b>"
    // is compared as "Alb". An exact place skips this.
    return place.exact ? text == place.meant : cleanLabel(text, 60) == place.meant;
  };
  bool same = false;
  if (place.kind == Place::player) {
    // An index that is not in the list leaves same at false, so a player who has left counts as
    // not there.
    for (const Player& p : parsePlayers(answer.value[0]))
      if (p.Index == place.index) same = is(p.Name);
  } else {
    for (const Mission& m : parseMissions(answer.value[0])) {
      // For the map being played the index plays no part; the entry marked as current is the one
      // compared.
      const bool there = place.kind == Place::playing ? m.Current : m.Index == place.index;
      // Either the map's name or its file name may be the label.
      if (there) same = is(m.Name) || is(m.File);
    }
  }
  return {same, {}};
}

std::string cleanLabel(std::string_view text, size_t maxBytes) {
  // Stripped before it is cut, so removed characters do not use up the length: a"bcd cut to 3
  // gives abc.
  std::string s = patternReplaceAll(labelStrip, text, "");
  if (s.size() > maxBytes) s.resize(maxBytes);
  return s;
}

std::string actionLabel(std::string_view name) {
  const ActionRow* row = findAction(name);
  return row ? std::string(row->label) : std::string();
}

AuditLine jobAudit(std::string_view name, const Json& args) {
  AuditLine line;
  line.kind = name == "start" || name == "stop" ? "game" : name == "chatround" ? "messages" : "action";
  line.what = actionLabel(name);
  // An unknown action still gets a line, under its raw name.
  if (line.what.empty()) line.what = std::string(name);
  // Arguments that are no object are treated as empty, so the target is then built from empty
  // texts instead of failing.
  const Json in = args.is_object() ? args : Json::object();
  if (name == "set") {
    // The one case in which the value passes through maskedSetting before it is put in the line.
    line.target = maskedSetting(textArg(in, "key"), textArg(in, "value"));
  } else if (name == "weaponset") {
    line.target = textArg(in, "label") + " = " + toLower(textArg(in, "value"));
  } else if (name == "chat") {
    line.target = textArg(in, "text");
  } else {
    // Actions without a label, such as "cycle", get an empty target here.
    line.target = textArg(in, "label");
  }
  return line;
}

void setOnWeaponsChanged(std::function<void()> hook) {
  // Changes a copy of the current hooks and sets it back, so the others are kept.
  JobHooks h = jobHooks();
  h.weaponsChanged = std::move(hook);
  setJobHooks(std::move(h));
}

Result<Json> validateAction(std::string_view name, const Json& args) {
  const ActionRow* row = findAction(name);
  // An unknown name and one the page may not use get the same answer.
  if (!row || !row->fromPage) return {{}, error("unknown action")};
  // With anything but an object the validator sees an empty one: harmless for actions without
  // arguments, while validatePlace then refuses the missing index.
  return row->validate(args.is_object() ? args : Json::object());
}

Result<std::string> runJob(const std::string& name, const std::string& pw, const Json& args) {
  // Does not test fromPage, so rows closed to the page can be run by the program itself.
  const ActionRow* row = findAction(name);
  if (!row) return failWith("unknown action");
  return row->run(jobHooks(), pw, args);
}

}  // namespace tvn
