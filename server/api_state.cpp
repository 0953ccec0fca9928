// GET /api/state: the one polled answer the page draws from.
#include "bot/settings.h"
#include <chrono>
#include <cstdint>

#include "chat/lines.h"
#include "chat/messages.h"
#include "config/config.h"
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
#include "server/session.h"

namespace tvn {

namespace {

constexpr size_t logShown = 40;

// Every member but "state"; false when the caller sees only the basic members.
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
  // The server's clock in seconds since 1970, so the page can age server times without its own clock.
  out["now"] = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
  out["running"] = joRunning();
  out["hosted"] = hostStateNumber(hostStateCopy());
  out["setkeys"] = actionCatalog()["setkeys"];
  out["heartbeat"] = heartbeatStateJson();
  out["msg"] = msgInfo();
  out["presets"] = presetList();
  out["bot"] = botInfo();
  out["chat"] = chatLinesCopy();
  out["conf"] = Json{{"jo_dir", conf.JODir},
                     {"rat_host", conf.RATHost},
                     {"rat_port", conf.RATPort},
                     {"rat_user", conf.RATUser},
                     {"lan_access", conf.LANAccess},
                     {"web_port", conf.WebPort},
                     {"autostart", autostartEnabled()},
                     {"lan_ip", lanIP()},
                     {"shuffle", conf.ShuffleFill}};
  return true;
}

}  // namespace

void serveState(const HttpRequest& req, HttpResponse& res) {
  Json out = Json::object();
  if (!stateMembers(req, out)) return writeJSON(res, 200, out);
  const std::shared_ptr<const std::string> state = liveStateJson();
  const std::string rest = dumpJson(out);  // "{...}" with at least the members above
  res.status = 200;
  setHeader(res, "Content-Type", "application/json; charset=utf-8");
  setHeader(res, "Cache-Control", "no-store");
  res.body.reserve(state->size() + rest.size() + 12);
  res.body = "{\"state\":";
  res.body += *state;
  res.body += ',';
  res.body.append(rest, 1);
  res.body += '\n';
}

}  // namespace tvn
