#pragma once
// The first-run setup's save: the game folder, the Remote Admin address and user, the web page's
// port and LAN access, and the start at log-in, checked against the game folder and saved.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/err.h"

namespace tvn {

// Remote Admin to be turned on in game.cfg and admin.cfg as part of the save.
struct RatEnable {
  int64_t port = 0;
  std::string user;
  std::string pass;
};

// What the setup form sends, decoded.
struct SetupChoice {
  std::string dir;      // the game folder, a full path
  std::string ratHost;  // one IP address, as the address parser writes it
  std::string ratUser;
  bool lanAccess = false;
  bool autostart = false;
  int64_t webPort = 0;
  std::optional<RatEnable> enable;
};

// What the save leads to.
struct SetupOutcome {
  bool restart = false;  // the web server moves to another port or address
  int64_t webPort = 0;
};

// The game folder as typed into the setup form, made into the path it means: "~" alone or at
// the start of "~/..." (on Windows also "~\...") stands for the home folder
// (platform::homeFolder; left as typed when that is not set). On Linux a Windows-style path
// ("C:\...", "D:/...", "\\server\share") is refused with "Enter the Linux path of the folder,
// for example ~/.wine/drive_c/…" (badInput); on Windows that is what one types. Anything else is
// given back unchanged.
Result<std::string> typedFolder(std::string_view text);

// The refusal for a game folder that is not there (neither it nor a file of that name exists),
// as the sentence the user sees; none when it is there or cannot be looked at for another reason.
Err folderMissing(std::string_view dir);

// Checks the choice, turns Remote Admin on when asked (only while the game is not running, as
// the game overwrites game.cfg when it exits; logged), saves the settings with the setup marked
// done and sets the start at log-in when the choice differs from what is set now, or writes it
// anew when it is on and not what it would be written now (autostartCurrent; its failure does
// not undo the save). Each refusal is the
// sentence the user sees: badInput for the form, conflict while the game runs, failed when the
// settings cannot be saved.
Result<SetupOutcome> applySetup(const SetupChoice& choice);

}  // namespace tvn
