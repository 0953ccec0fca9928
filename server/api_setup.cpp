// The first-run setup: scan for the game folder, check a folder, save the choice.
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

#include "config/config.h"
#include "core/text.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "install/autostart.h"
#include "install/setup.h"
#include "platform/platform.h"
#include "server/api.h"
#include "server/api_live.h"
#include "server/instance_keys.h"

namespace tvn {

namespace {

std::mutex listenerRestartMu;  // guards listenerRestart
std::function<void()> listenerRestart;

// The folder text with white space and then double quotes removed at both ends.
std::string cleanFolder(std::string_view text) {
  std::string_view s = trimSpace(text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// False when the body is no object or a member has the wrong type.
bool readSetup(const Json& body, SetupChoice& r) {
  if (!readText(body, "dir", r.dir) || !readText(body, "rat_host", r.ratHost) || !readText(body, "rat_user", r.ratUser) ||
      !readBool(body, "lan_access", r.lanAccess) || !readInt(body, "web_port", r.webPort) ||
      !readBool(body, "autostart", r.autostart))
    return false;
  const Json* e = memberFold(body, "enable");
  if (!e || e->is_null()) return true;
  if (!e->is_object()) return false;
  r.enable.emplace();
  return readInt(*e, "port", r.enable->port) && readText(*e, "user", r.enable->user) && readText(*e, "pass", r.enable->pass);
}

}  // namespace

Result<Json> getSetupScan(const ApiCall&) {
  const Config conf = getConf();
  const std::vector<std::string> found = findJOCandidates();
  Json out = Json::object();
  out["os"] = platform::osName();
  out["candidates"] = found.empty() ? Json(nullptr) : Json(found);
  out.update(configMembers(conf, {"jo_dir", "rat_host", "rat_user", "lan_access", "web_port", "setup_done"}));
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
  Result<std::string> typed = typedFolder(cleanFolder(dir));  // "~/..." is the home folder
  if (typed.err) return typed.err;
  dir = typed.value;
  if (Err missing = folderMissing(dir)) return missing;
  const AdminInfo info = adminInfo(dir);
  if (!info.HasExe) {
    return badInput("JointOps.exe was not found in that folder.");
  }
  return Json{{"dir", dir}, {"info", toJson(info)}, {"running", joRunning()}};
}

Result<Json> postSetupSave(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  SetupChoice choice;
  if (body.err || !readSetup(body.value, choice)) {
    return badInput("Invalid request");
  }
  Result<std::string> typed = typedFolder(choice.dir);
  if (typed.err) return typed.err;
  choice.dir = typed.value;
  Result<SetupOutcome> done = applySetup(choice);
  if (done.err) return done.err;
  closeSetupToken();  // done: from now on the setup routes need a login
  // The listener moves only once this answer has left, so the page learns the new port.
  if (done.value.restart && call.res) {
    std::function<void()> restart;
    {
      std::lock_guard lock(listenerRestartMu);
      restart = listenerRestart;
    }
    if (restart) runAfterSent(*call.res, std::move(restart));
  }
  return Json{{"ok", true}, {"restart", done.value.restart}, {"web_port", done.value.webPort}};
}

void setListenerRestart(std::function<void()> restart) {
  std::lock_guard lock(listenerRestartMu);
  listenerRestart = std::move(restart);
}

}  // namespace tvn
