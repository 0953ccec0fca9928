#include "install/setup.h"

#include <filesystem>
#include <string>
#include <vector>

#include "activity/log.h"
#include "config/config.h"
#include "core/text.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "install/autostart.h"
#include "platform/platform.h"
#include "rat/conn.h"

namespace tvn {

Err folderMissing(std::string_view dir) {
  const std::filesystem::path folder = platform::pathFromText(dir);
  Result<std::vector<platform::DirEntry>> listed = platform::listDir(folder);
  if (!platform::isMissing(listed.err) || platform::probeFile(folder, 0).exists) return {};
  return badInput("That folder does not exist.");
}

Result<SetupOutcome> applySetup(const SetupChoice& r) {
  // A relative folder would depend on where the program happens to be started.
  if (r.dir.empty() || !platform::pathFromText(r.dir).is_absolute()) {
    return badInput("Enter the full path of the folder where JointOps.exe is.");
  }
  if (Err missing = folderMissing(r.dir)) return missing;
  const AdminInfo info = adminInfo(r.dir);
  if (!info.HasExe || !info.HasGameCfg) {
    return badInput("JointOps.exe or game.cfg was not found in that folder.");
  }
  if (!isRatAddress(r.ratHost)) {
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
    if (Err e = enableRAT(r.dir, r.enable->port, r.enable->user, r.enable->pass, r.ratHost)) {
      return badInput(e.text);
    }
    logf("ok", "Remote Admin enabled on port {} for user {}", r.enable->port, toLower(r.enable->user));
    port = r.enable->port;
    user = toLower(r.enable->user);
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
  // Only a change is written: writing the unit and asking systemd to read it again takes time. A
  // unit of an earlier form (started before the desktop's display was there) is written anew.
  if (r.autostart != autostartEnabled() || (r.autostart && !autostartCurrent())) (void)setAutostart(r.autostart);
  return SetupOutcome{r.webPort != before.WebPort || r.lanAccess != before.LANAccess, r.webPort};
}

namespace {

bool driveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:", "C:\...", "C:/..." or "\\server\share": how a path is typed on Windows.
bool windowsStyle(std::string_view s) {
  if (s.size() >= 2 && driveLetter(s[0]) && s[1] == ':' && (s.size() == 2 || s[2] == '\\' || s[2] == '/')) return true;
  return s.starts_with("\\\\");
}

}  // namespace

Result<std::string> typedFolder(std::string_view text) {
  const bool windows = std::string_view(platform::osName()) == "windows";
  if (!windows && windowsStyle(text)) {
    return badInput("Enter the Linux path of the folder, for example ~/.wine/drive_c/\u2026");
  }
  const bool tilde = text == "~" || text.starts_with("~/") || (windows && text.starts_with("~\\"));
  std::string home = platform::homeFolder();
  if (!tilde || home.empty()) return std::string(text);
  // The home folder without a trailing separator (unless it is the root itself).
  while (home.size() > 1 && (home.back() == '/' || (windows && home.back() == '\\'))) home.pop_back();
  if (home == "/" && text.size() > 1) home.clear();
  return home + std::string(text.substr(1));
}

}  // namespace tvn
