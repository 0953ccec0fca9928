// GET /api/state: the one polled answer the page draws from.
#include "chat/lines.h"
#include "config/config.h"
#include "core/version.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "heartbeat/heartbeat.h"
#include "install/autostart.h"
#include "jobs/actions.h"
#include "jobs/log.h"
#include "jobs/queue.h"
#include "jobs/state.h"
#include "maps/rotation.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/api_live.h"
#include "server/guard.h"
#include "server/session.h"

namespace tvn {

namespace {

constexpr size_t logShown = 40;

}  // namespace

Result<Json> getState(const ApiCall& call) {
  const HttpRequest& req = call.req;
  const Config conf = getConf();
  Json out = Json::object();
  out["setup_done"] = conf.SetupDone;
  out["version"] = appVersion;
  out["local"] = isLocal(req);
  out["os"] = platform::osName();
  if (!conf.SetupDone || !getSession(req)) {
    out["authed"] = false;
    return out;
  }
  // Each piece under its owner's lock, one at a time.
  out["state"] = toJson(liveStateCopy());
  out["job"] = toJson(jobInfoCopy());
  const std::vector<LogEntry> log = logTail(logShown);
  Json logJson = nullptr;
  if (!log.empty()) {
    logJson = Json::array();
    for (const LogEntry& e : log) logJson.push_back(toJson(e));
  }
  out["log"] = std::move(logJson);
  out["authed"] = true;
  out["running"] = joRunning();
  out["hosted"] = hostStateCopy();
  Json keys = Json::object();
  for (const auto& [k, kind] : settableKeys) keys[k] = kind;
  out["setkeys"] = std::move(keys);
  out["heartbeat"] = heartbeatStateJson();
  out["msg"] = Json::object();          // filled by the repeated messages
  out["presets"] = presetList();
  out["bot"] = Json::object();          // filled by the chat bot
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
  return out;
}

}  // namespace tvn
