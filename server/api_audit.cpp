/*
 * Turns requests into audit trail lines and serves recorded lines back. For recording,
 * auditRequest has describeChange work out the lines from path, body and result, puts the name
 * from auditWho on each and hands it to audit. describeChange parses the body again for itself and
 * accepts one that does not parse, so refused requests leave lines too. For reading,
 * serveAuditFrom turns the query into a filter and answers with one JSON page or a CSV download.
 */
#include "server/api_audit.h"

#include <algorithm>
#include <cstdint>

#include "core/text.h"
#include "jobs/actions.h"
#include "platform/crypto.h"
#include "server/guard.h"
#include "server/instance_keys.h"

namespace tvn {

std::string auditWho(const HttpRequest& req, const std::optional<session>& s) {
  const std::string address = clientIP(req).value_or(std::string("?"));
  if (s) {
    // A short name of the session: the same for all its requests, useless to sign in with.
    const std::optional<std::string> tok = sessionCookie(req);
    const std::string digest = platform::sha256(tok.value_or(std::string()));
    static const char hex[] = "0123456789abcdef";
    std::string id;
    // Three bytes of the hash give six hex digits, the high half of each byte first: 0x3f adds "3"
    // and then "f".
    for (size_t i = 0; i < 3 && i < digest.size(); ++i) {
      // Goes through unsigned char because a plain char may be negative from 0x80 up, and the
      // shift would then give an index below zero.
      const auto b = static_cast<unsigned char>(digest[i]);
      id += hex[b >> 4];
      id += hex[b & 15];
    }
    return address + " " + id;
  }
  return address;
}

namespace {

std::string outcomeOf(const Result<Json>& result) { return result.err ? result.err.text : std::string("ok"); }

// A text member of the body, or "".
std::string textOf(const Json& body, std::string_view key) {
  std::string out;
  // A member that cannot be read counts as missing, since lines are also written for bodies the
  // handler refused.
  if (!readText(body, key, out)) out.clear();
  return out;
}

// A list given as text, cut to a readable length.
std::string listText(const Json& body, std::string_view key) {
  std::optional<std::vector<std::string>> list;
  if (!readTextList(body, key, list) || !list) return {};
  std::string out;
  for (const std::string& item : *list) out += (out.empty() ? "" : ", ") + item;
  if (out.size() > 300) out = std::string(cutCodePoints(out, 300)) + "...";
  return out;
}

// The body's members that are plain values, each as maskedSetting shows it (for routes that
// have no line of their own).
std::string membersText(const Json& body) {
  std::string out;
  if (!body.is_object()) return out;
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.value().is_object() || it.value().is_array()) continue;
    // Text goes in without the quotes dumpJson would add; numbers, booleans and null keep their
    // JSON form.
    const std::string value = it.value().is_string() ? it.value().get<std::string>() : dumpJson(it.value());
    // A webhook address is a secret whatever the member is called.
    const bool address = equalFold(it.key(), "url") || equalFold(it.key(), "notify_url") || equalFold(it.key(), "address");
    out += (out.empty() ? "" : ", ") + (address ? std::string("notify_url changed") : maskedSetting(it.key(), value));
  }
  return out;
}

// The second field, who, stays empty here: auditRequest sets it for all lines of a request at
// once.
AuditLine lineOf(std::string kind, std::string what, std::string target, const Result<Json>& result) {
  return AuditLine{0, {}, std::move(kind), std::move(what), std::move(target), outcomeOf(result)};
}

}  // namespace

std::vector<AuditLine> describeChange(std::string_view path, const HttpRequest& req, const Result<Json>& result) {
  Result<Json> parsed = readBody(req);
  // A body that does not parse or is no object becomes an empty object, so the lookups below find
  // nothing and each branch still writes its line.
  const Json body = !parsed.err && parsed.value.is_object() ? parsed.value : Json::object();
  std::vector<AuditLine> out;
  // Captures result by reference, so all lines made through it carry the outcome of the whole
  // request, not of a single member.
  const auto one = [&](std::string kind, std::string what, std::string target = {}) {
    out.push_back(lineOf(std::move(kind), std::move(what), std::move(target), result));
  };
  if (path == "/api/setup/check" || path == "/api/heartbeat/check") return out;  // nothing changes
  if (path == "/api/login") {
    one("login", "Sign in");
  } else if (path == "/api/logout") {
    one("login", "Sign out");
  } else if (path == "/api/options") {
    // One line per key, so the filters find each; a password option shows "***".
    const Json* changes = memberFold(body, "changes");
    // Missing, empty or non-object changes still leave one general line, so the save does not go
    // unrecorded.
    if (changes && changes->is_object() && !changes->empty()) {
      // With {"changes": {"a": 1, "b": 2}} this leaves two lines, one for a and one for b.
      for (auto it = changes->begin(); it != changes->end(); ++it) {
        const std::string value = it.value().is_string() ? it.value().get<std::string>() : dumpJson(it.value());
        one("setting", "Game option changed", maskedSetting(it.key(), value));
      }
    } else {
      one("setting", "Game options saved");
    }
  } else if (path == "/api/rotation") {
    one("rotation", "Rotation list saved", listText(body, "rotation"));
  } else if (path == "/api/fixnames") {
    one("file", "Map file names fixed");
  } else if (path == "/api/presets") {
    const std::string action = textOf(body, "action");
    // An action other than these two is named as it was sent: "rename" gives "Preset rename".
    one("preset", action == "delete" ? "Preset deleted" : action == "save" ? "Preset saved" : "Preset " + action,
        textOf(body, "name"));
  } else if (path == "/api/console") {
    one("console", "Console command", maskedCommand(textOf(body, "cmd")));
  } else if (path == "/api/setup/save") {
    // The account's password (enable.pass) is never read here.
    std::string what = "Setup saved";
    if (const Json* e = memberFold(body, "enable"); e && e->is_object())
      what += ", Remote Admin turned on for " + textOf(*e, "user");
    one("setup", what, textOf(body, "dir"));
  } else if (path == "/api/action") {
    if (!result.err) return out;  // queued: the job records itself once it has run
    const Json* args = memberFold(body, "args");
    // A refused action never became a job that could record itself. jobAudit builds the line from
    // the action's name and arguments, and the refusal's text is then set as its outcome.
    AuditLine line = jobAudit(textOf(body, "action"), args && args->is_object() ? *args : Json::object());
    line.outcome = outcomeOf(result);
    out.push_back(std::move(line));
  } else if (path == "/api/autostart") {
    bool on = false;
    (void)readBool(body, "on", on);
    one("setting", on ? "Start at log-in turned on" : "Start at log-in turned off", "autostart");
  } else if (path == "/api/quit") {
    one("quit", "Tolvane quit");
  } else if (path == "/api/messages") {
    bool enabled = false;
    int64_t interval = 0;
    (void)readBool(body, "enabled", enabled);
    (void)readInt(body, "interval", interval);
    std::optional<std::vector<std::string>> list;
    (void)readTextList(body, "messages", list);
    // For enabled true, interval 10 and two texts the target reads "on, every 10 min, 2 messages".
    one("messages", "Repeated messages saved",
        std::string(enabled ? "on" : "off") + ", every " + std::to_string(interval) + " min, " +
            std::to_string(list ? list->size() : 0) + " messages");
  } else if (path == "/api/chatrights") {
    one("file", "Chat rights granted in admin.cfg", "admin.cfg");
  } else if (path == "/api/bot") {
    one("bot", "Bot settings saved");
  } else if (path == "/api/notify") {
    // The webhook address is a secret: only whether it changed.
    std::string what = "Notifications saved";
    // A body without a text address adds neither phrase. The stored address is not compared, so
    // sending the same one again is also recorded as changed.
    if (const Json* a = memberFold(body, "address"); a && a->is_string())
      what += a->get<std::string>().empty() ? ", notify_url removed" : ", notify_url changed";
    std::string target = "events: " + listText(body, "events");
    if (const std::string trigger = textOf(body, "trigger"); !trigger.empty()) target += ", trigger: " + trigger;
    one("setting", what, target);
  } else if (path == "/api/notify/test") {
    one("notify", "Test notification sent");
  } else if (path == "/api/bot/resetstats") {
    one("bot", "Player statistics reset");
  } else {
    // A route without a line of its own: its second path word as the kind, its plain members.
    std::string_view rest = path.substr(std::min<size_t>(path.size(), 5));  // after "/api/"
    std::string kind(rest.substr(0, rest.find('/')));
    one(kind.empty() ? "other" : kind, "POST " + std::string(path), membersText(body));
  }
  return out;
}

void auditRequest(std::string_view path, const HttpRequest& req, const std::optional<session>& s,
                  const Result<Json>& result) {
  if (!path.starts_with("/api/")) return;  // the program's routes; tests' tables of their own are not recorded
  std::vector<AuditLine> lines = describeChange(path, req, result);
  // Leaves before auditWho, which would hash the session's token for nothing.
  if (lines.empty()) return;
  std::string who = auditWho(req, s);
  if (!s && path.starts_with("/api/setup/")) who += " setup";
  for (AuditLine& line : lines) {
    // Copied rather than moved, because one request can leave several lines.
    line.who = who;
    audit(std::move(line));
  }
}

namespace {

// A query value decoded (formDecoded), white space at both ends removed.
std::string queryText(std::string_view raw) { return std::string(trimSpace(formDecoded(raw))); }

// A whole non-negative number, or nothing.
std::optional<int64_t> wholeNumber(std::string_view s) {
  // Fifteen digits give at most 999999999999999, well inside int64_t, so the loop below cannot
  // overflow. A longer number counts as unreadable, and so does one with a sign, since only digits
  // pass.
  if (s.empty() || s.size() > 15) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void serveAuditFrom(AuditStore& store, const HttpRequest& req, HttpResponse& res) {
  const auto param = [&](std::string_view name) { return queryText(queryValue(req.target, name).value_or(std::string())); };
  AuditFilter filter;
  filter.kind = param("kind");
  filter.who = param("who");
  filter.player = param("player");
  filter.text = param("text");
  size_t offset = 0, limit = auditPageDefault;
  bool ok = true;
  // A missing or blank member keeps its default. A return here would leave only the lambda, so a
  // bad number clears ok and the check after all members are read answers 400 once.
  const auto number = [&](std::string_view name, auto apply) {
    const std::string v = param(name);
    if (v.empty()) return;
    std::optional<int64_t> n = wholeNumber(v);
    if (!n) ok = false;
    else apply(*n);
  };
  number("from", [&](int64_t n) { filter.from = n; });
  number("to", [&](int64_t n) { filter.to = n; });
  number("offset", [&](int64_t n) { offset = static_cast<size_t>(n); });
  // The cast is harmless as wholeNumber yields no negatives. A limit of 2000 is cut to 500 instead
  // of being refused.
  number("limit", [&](int64_t n) { limit = std::min<size_t>(static_cast<size_t>(n), auditPageMax); });
  const std::string format = param("format");
  // An empty format means JSON. This comes before either form is built, so a bad offset or limit
  // is refused for CSV as well, although CSV uses neither.
  if (!ok || (!format.empty() && format != "json" && format != "csv")) return fail(res, 400, "Invalid request");

  if (format == "csv") {
    // Starts at 0 with its own maximum: the download holds all matching lines up to that bound,
    // whatever page the caller was on.
    AuditPage page = readAudit(store, filter, 0, auditCsvMax);
    res.status = 200;
    setHeader(res, "Content-Type", "text/csv; charset=utf-8");
    setHeader(res, "Content-Disposition", "attachment; filename=\"tolvane-audit.csv\"");
    setHeader(res, "Cache-Control", "no-store");
    // Keeps a browser from guessing another type, such as HTML, from recorded text that came out
    // of requests.
    setHeader(res, "X-Content-Type-Options", "nosniff");
    res.body = auditCsv(page.lines);
    return;
  }
  AuditPage page = readAudit(store, filter, offset, limit);
  Json lines = Json::array();
  for (const AuditLine& line : page.lines) lines.push_back(toJson(line));
  // offset and limit are the values applied, so a caller that asked for 2000 lines sees 500 here
  // and can page on from that.
  writeJSON(res, 200, Json{{"total", page.total}, {"offset", offset}, {"limit", limit}, {"lines", std::move(lines)}});
}

void serveAudit(const HttpRequest& req, HttpResponse& res) { serveAuditFrom(auditStore(), req, res); }

}  // namespace tvn
