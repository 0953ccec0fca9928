// The first-run setup: scan for the game folder, check a folder, save the choice.
#include <boost/asio/ip/address.hpp>

#include <filesystem>

#include "config/config.h"
#include "core/pattern.h"
#include "core/text.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "install/autostart.h"
#include "activity/log.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/api_live.h"
#include "server/instance_keys.h"

namespace tvn {

namespace {

// An interface name as the system writes it: letters, digits, "_", "." and "-", at most 15.
const Pattern interfaceName(R"re(^[A-Za-z0-9_.-]{1,15}$)re");

// Whether the text is one IP address exactly as the address parser writes it back (IPv4 dotted,
// IPv6 compressed in lower case), so nothing can ride along after it: the parser stops at a NUL
// and drops the zone of an address that is not link-local. A link-local IPv6 address may carry
// its zone when that is the plain name of an interface of this PC ("fe80::1%eth0").
bool isIPAddress(const std::string& text) {
  boost::system::error_code ec;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(text, ec);
  if (ec || parsed.to_string() != text) return false;
  const size_t zone = text.find('%');
  return zone == std::string::npos || patternMatches(interfaceName, std::string_view(text).substr(zone + 1));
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

Result<Json> getSetupScan(const ApiCall&) {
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
  return out;
}

Result<Json> postSetupCheck(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  std::string dir;
  if (body.err || !readText(body.value, "dir", dir) || trimSpace(dir).empty()) {
    return badInput("Enter the folder where JointOps.exe is.");
  }
  dir = cleanFolder(dir);
  const AdminInfo info = adminInfo(dir);
  if (!info.HasExe) {
    return badInput("JointOps.exe was not found in that folder.");
  }
  return Json{{"dir", dir}, {"info", toJson(info)}, {"running", joRunning()}};
}

Result<Json> postSetupSave(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  SetupRecord r;
  if (body.err || !readSetup(body.value, r)) {
    return badInput("Invalid request");
  }
  // A relative folder would depend on where the program happens to be started.
  if (r.dir.empty() || !platform::pathFromText(r.dir).is_absolute()) {
    return badInput("Enter the full path of the folder where JointOps.exe is.");
  }
  const AdminInfo info = adminInfo(r.dir);
  if (!info.HasExe || !info.HasGameCfg) {
    return badInput("JointOps.exe or game.cfg was not found in that folder.");
  }
  if (!isIPAddress(r.ratHost)) {
    return badInput("Remote Admin address must be an IP address, for example " + info.LANIP);
  }
  if (r.webPort < 1024 || r.webPort > 65535) {
    return badInput("Web page port: choose a number between 1024 and 65535 (default 8787).");
  }
  int64_t port = info.Port;
  std::string user = toLower(r.ratUser);
  if (r.enable) {
    if (joRunning()) {
      return conflict("Close Joint Operations first. The game overwrites game.cfg when it exits.");
    }
    if (Err e = enableRAT(r.dir, r.enablePort, r.enableUser, r.enablePass, r.ratHost)) {
      return badInput(e.text);
    }
    logf("ok", "Remote Admin enabled on port {} for user {}", r.enablePort, toLower(r.enableUser));
    port = r.enablePort;
    user = toLower(r.enableUser);
  }
  if (port == 0) {
    return badInput("Remote Admin is still off. Turn it on in this step.");
  }
  if (user.empty()) {
    return badInput("Choose the Remote Admin user.");
  }
  // A user admin.cfg does not list could never log in, and the setup could not be reopened.
  if (!r.enable) {
    bool listed = false;
    for (const std::string& u : info.Users.value_or(std::vector<std::string>{})) listed = listed || u == user;
    if (!listed) {
      return badInput("Choose a Remote Admin user from admin.cfg.");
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
    return error("Could not save settings: " + saved.text);
  }
  closeSetupToken();  // done: from now on the setup routes need a login
  (void)setAutostart(r.autostart);
  const bool restart = r.webPort != before.WebPort || r.lanAccess != before.LANAccess;
  // The listener follows the saved settings by itself, 500 ms later.
  return Json{{"ok", true}, {"restart", restart}, {"web_port", r.webPort}};
}

}  // namespace tvn
