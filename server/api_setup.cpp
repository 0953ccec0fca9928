// The first-run setup: scan for the game folder, check a folder, save the choice.
#include <boost/asio/ip/address.hpp>

#include <filesystem>
#include <thread>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/text.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "install/autostart.h"
#include "jobs/log.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/api_live.h"
#include "server/session.h"

namespace tvn {

namespace {

bool isIPAddress(const std::string& text) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(text, ec);
  return !ec;
}

// The folder text with white space and then double quotes removed at both ends.
std::string cleanFolder(std::string_view text) {
  std::string_view s = trimSpace(text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

struct SetupRecord {
  std::string dir, ratHost, ratUser;
  bool lanAccess = false, autostart = false;
  int64_t webPort = 0;
  bool enable = false;
  int64_t enablePort = 0;
  std::string enableUser, enablePass;
};

// False when the body is no object or a member has the wrong type.
bool readSetup(const Json& body, SetupRecord& r) {
  if (!readText(body, "dir", r.dir) || !readText(body, "rat_host", r.ratHost) || !readText(body, "rat_user", r.ratUser) ||
      !readBool(body, "lan_access", r.lanAccess) || !readInt(body, "web_port", r.webPort) ||
      !readBool(body, "autostart", r.autostart))
    return false;
  const Json* e = memberFold(body, "enable");
  if (!e || e->is_null()) return true;
  if (!e->is_object()) return false;
  r.enable = true;
  return readInt(*e, "port", r.enablePort) && readText(*e, "user", r.enableUser) && readText(*e, "pass", r.enablePass);
}

}  // namespace

void handleSetupScan(const HttpRequest& req, HttpResponse& res) {
  if (!setupAccess(req, res)) return;
  const Config conf = getConf();
  const std::vector<std::string> found = findJOCandidates();
  Json out = Json::object();
  out["os"] = platform::osName();
  out["candidates"] = found.empty() ? Json(nullptr) : Json(found);
  out["jo_dir"] = conf.JODir;
  out["rat_host"] = conf.RATHost;
  out["rat_user"] = conf.RATUser;
  out["lan_access"] = conf.LANAccess;
  out["web_port"] = conf.WebPort;
  out["setup_done"] = conf.SetupDone;
  out["lan_ip"] = lanIP();
  out["autostart"] = autostartEnabled();
  writeJSON(res, 200, out);
}

void handleSetupCheck(const HttpRequest& req, HttpResponse& res) {
  if (!setupAccess(req, res)) return;
  Result<Json> body = readBodyObject(req);
  std::string dir;
  if (body.err || !readText(body.value, "dir", dir) || trimSpace(dir).empty()) {
    fail(res, 400, "Enter the folder where JointOps.exe is.");
    return;
  }
  dir = cleanFolder(dir);
  const AdminInfo info = adminInfo(dir);
  if (!info.HasExe) {
    fail(res, 400, "JointOps.exe was not found in that folder.");
    return;
  }
  writeJSON(res, 200, Json{{"dir", dir}, {"info", toJson(info)}, {"running", joRunning()}});
}

void handleSetupSave(const HttpRequest& req, HttpResponse& res) {
  if (!setupAccess(req, res)) return;
  Result<Json> body = readBodyObject(req);
  SetupRecord r;
  if (body.err || !readSetup(body.value, r)) {
    fail(res, 400, "Invalid request");
    return;
  }
  // A relative folder would depend on where the program happens to be started.
  if (r.dir.empty() || !std::filesystem::path(r.dir).is_absolute()) {
    fail(res, 400, "Enter the full path of the folder where JointOps.exe is.");
    return;
  }
  const AdminInfo info = adminInfo(r.dir);
  if (!info.HasExe || !info.HasGameCfg) {
    fail(res, 400, "JointOps.exe or game.cfg was not found in that folder.");
    return;
  }
  if (!isIPAddress(r.ratHost)) {
    fail(res, 400, "Remote Admin address must be an IP address, for example " + info.LANIP);
    return;
  }
  if (r.webPort < 1024 || r.webPort > 65535) {
    fail(res, 400, "Web page port: choose a number between 1024 and 65535 (default 8787).");
    return;
  }
  int64_t port = info.Port;
  std::string user = toLower(r.ratUser);
  if (r.enable) {
    if (joRunning()) {
      fail(res, 409, "Close Joint Operations first. The game overwrites game.cfg when it exits.");
      return;
    }
    if (Err e = enableRAT(r.dir, r.enablePort, r.enableUser, r.enablePass, r.ratHost)) {
      fail(res, 400, e.text);
      return;
    }
    logf("ok", "Remote Admin enabled on port {} for user {}", r.enablePort, toLower(r.enableUser));
    port = r.enablePort;
    user = toLower(r.enableUser);
  }
  if (port == 0) {
    fail(res, 400, "Remote Admin is still off. Turn it on in this step.");
    return;
  }
  if (user.empty()) {
    fail(res, 400, "Choose the Remote Admin user.");
    return;
  }
  // A user admin.cfg does not list could never log in, and the setup could not be reopened.
  if (!r.enable) {
    bool listed = false;
    for (const std::string& u : info.Users.value_or(std::vector<std::string>{})) listed = listed || u == user;
    if (!listed) {
      fail(res, 400, "Choose a Remote Admin user from admin.cfg.");
      return;
    }
  }
  const Config before = getConf();
  Err saved = updateConf([&](Config& c) {
    c.JODir = r.dir;
    c.RATHost = r.ratHost;
    c.RATPort = port;
    c.RATUser = user;
    c.LANAccess = r.lanAccess;
    c.WebPort = r.webPort;
    c.SetupDone = true;
  });
  if (saved) {
    fail(res, 500, "Could not save settings: " + saved.text);
    return;
  }
  (void)setAutostart(r.autostart);
  const bool restart = r.webPort != before.WebPort || r.lanAccess != before.LANAccess;
  writeJSON(res, 200, Json{{"ok", true}, {"restart", restart}, {"web_port", r.webPort}});
  if (restart) requestRestart();
}

}  // namespace tvn
