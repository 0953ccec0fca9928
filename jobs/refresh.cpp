/*
 * Sends a fixed list of commands in one exchange and reads the answers by position, so the order
 * in refreshCommands and the indexes in doRefresh must change together.
 */
#include "jobs/refresh.h"

#include "chat/lines.h"
#include "config/config.h"
#include "gamefiles/admin.h"
#include "jobs/hooks.h"
#include "live/state.h"

namespace tvn {

std::vector<std::string> refreshCommands(bool withChat) {
  std::vector<std::string> c{"GET GAMESTATE", "MISSION LIST", "PLAYER LIST", "GET GAMESETTINGS"};
  if (withChat) c.push_back("CHAT GET");
  return c;
}

Err doRefresh(const std::string& pw) {
  const JobHooks hooks = jobHooks();
  const bool withChat = rightsAllowChat(adminRights(confView()->RATUser));
  auto answers = hooks.rat(pw, refreshCommands(withChat), {});
  if (answers.err) {
    if (!answeredWhileHosted(answers.err) && hooks.running()) setHostState(HostState::notHosted);
    return answers.err;
  }
  const auto& a = answers.value;
  // Checked before anything is stored, so a short reply leaves the chat record and the live state
  // as they were. With chat, five answers are needed because a[4] is read.
  if (a.size() < 4 || (withChat && a.size() < 5)) return error("the server sent too few answers");
  if (withChat) replaceChatLines(parseChat(a[4]));

  GameState s;
  s.Missions = parseMissions(a[1]);
  s.Players = parsePlayers(a[2]);
  s.PlayersRaw = a[2];
  s.Settings = parseSettings(a[3]);
  s.GameState = stateWord(a[0]);
  s.Updated = hooks.unixNow();
  setRefreshedState(std::move(s));
  return {};
}

}  // namespace tvn
