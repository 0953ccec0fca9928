// GET /api/state: the one polled answer the page draws from.
//
// The answer carries a revision in its ETag header: a fingerprint of the live state's change
// count and of every other member but "now". A poll that sends the revision it last saw (as
// If-None-Match, or as ?since=REV) while nothing changed gets 304 with no body, or with ?since=
// the short {"unchanged":true,"rev":...,"now":...}; the page then keeps drawing its last full
// answer. The revision is built from the members themselves, so any change of the job, the
// log, the chat, the bot, the messages, the add-on, the settings, the kept facts or the
// session's sign-in gives another one. The 42 KB game state is never copied for such a poll.
#include "bot/settings.h"
#include <chrono>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "chat/lines.h"
#include "chat/messages.h"
#include "config/config.h"
#include "core/text.h"
#include "core/version.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "heartbeat/heartbeat.h"
#include "install/autostart.h"
#include "jobs/actions.h"
#include "activity/log.h"
#include "jobs/queue.h"
#include "live/state.h"
#include "maps/rotation.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/api_live.h"
#include "server/guard.h"
#include "server/instance_keys.h"
#include "server/session.h"

namespace tvn {

namespace {

constexpr size_t logShown = 40;

// The server's clock in seconds since 1970, so the page can age server times without its own clock.
int64_t nowSeconds() {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// FNV-1a over the text, continuing from h.
uint64_t fnv1a(std::string_view text, uint64_t h) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The revision of an answer: the live state's change count and the text of every other member
// but "now", as 16 hexadecimal digits.
std::string revisionOf(uint64_t liveCount, std::string_view rest) {
  uint64_t h = 0xcbf29ce484222325ULL;
  h = fnv1a(std::string_view(reinterpret_cast<const char*>(&liveCount), sizeof liveCount), h);
  return fmt::format("{:016x}", fnv1a(rest, h));
}

// Whether one of the If-None-Match values names the revision ("*" names every one).
bool namesRevision(const HttpRequest& req, std::string_view etag) {
  for (const std::string& header : headerValues(req, "If-None-Match")) {
    for (std::string_view part : splitOn(header, ",")) {
      part = trimSpace(part);
      if (part.starts_with("W/")) part.remove_prefix(2);
      if (part == etag || part == "*") return true;
    }
  }
  return false;
}

// Every member but "state" and "now"; false when the caller sees only the basic members.
bool stateMembers(const HttpRequest& req, Json& out) {
  const std::shared_ptr<const Config> confHeld = confView();
  const Config& conf = *confHeld;
  out["setup_done"] = conf.SetupDone;
  out["version"] = appVersion;
  out["local"] = isLocal(req);
  out["os"] = platform::osName();
  if (!conf.SetupDone || !getSession(req)) {
    out["authed"] = false;
    return false;
  }
  // Each piece under its owner's lock, one at a time.
  out["job"] = toJson(jobInfoCopy());
  const std::vector<LogEntry> log = logTail(logShown);
  Json logJson = nullptr;
  if (!log.empty()) {
    logJson = Json::array();
    for (const LogEntry& e : log) logJson.push_back(toJson(e));
  }
  out["log"] = std::move(logJson);
  out["authed"] = true;
  out["running"] = joRunningKnown();
  out["hosted"] = hostStateNumber(hostStateCopy());
  out["setkeys"] = actionCatalog()["setkeys"];
  out["heartbeat"] = heartbeatStateJson();
  out["msg"] = msgInfo();
  out["presets"] = presetList();
  out["bot"] = botInfo();
  out["chat"] = chatLinesCopy();
  Json confView = configMembers(conf, {"jo_dir", "rat_host", "rat_port", "rat_user", "lan_access", "web_port"});
  confView["autostart"] = autostartKnown();
  confView["lan_ip"] = lanIPKnown();
  confView["shuffle"] = conf.ShuffleFill;
  out["conf"] = std::move(confView);
  return true;
}

}  // namespace

void serveState(const HttpRequest& req, HttpResponse& res) {
  Json out = Json::object();
  if (!stateMembers(req, out)) return writeJSON(res, 200, out);
  // The count is read before the state's text: a text newer than the count only costs the next
  // poll a full answer, never an unchanged one that hides a change.
  const uint64_t liveCount = liveChangeCount();
  const std::string rest = dumpJson(out);  // "{...}" with at least the members above
  const std::string rev = revisionOf(liveCount, rest);
  const std::string etag = "\"" + rev + "\"";
  const int64_t now = nowSeconds();
  setHeader(res, "Cache-Control", "no-store");
  setHeader(res, "ETag", etag);
  if (namesRevision(req, etag)) {
    res.status = 304;
    return;
  }
  if (std::optional<std::string> since = queryValue(req.target, "since"); since && *since == rev) {
    return writeJSON(res, 200, Json{{"unchanged", true}, {"rev", rev}, {"now", now}});
  }
  // The members' text is used as it is, with "now" put in before its closing brace. The revision
  // goes in the ETag only, so the answer's members stay what every reader knows.
  const std::string tail = fmt::format(",\"now\":{}}}\n", now);
  const std::shared_ptr<const std::string> state = liveStateJson();
  res.status = 200;
  setHeader(res, "Content-Type", "application/json; charset=utf-8");
  res.body.reserve(state->size() + rest.size() + tail.size() + 12);
  res.body = "{\"state\":";
  res.body += *state;
  res.body += ',';
  res.body.append(rest, 1, rest.size() - 2);
  res.body += tail;
}

}  // namespace tvn
