#include "jobs/state.h"

#include <mutex>

#include "chat/lines.h"
#include "config/config.h"
#include "gamefiles/admin.h"
#include "jobs/hooks.h"

namespace tvn {

namespace {
std::mutex stateMu;
GameState liveState;            // guarded by stateMu
int hostState = hostStopped;    // guarded by stateMu
}  // namespace

GameState liveStateCopy() {
  std::lock_guard lock(stateMu);
  return liveState;
}

void setLiveState(GameState s) {
  std::lock_guard lock(stateMu);
  liveState = std::move(s);
}

void updateLiveState(const std::function<void(GameState&)>& change) {
  std::lock_guard lock(stateMu);
  change(liveState);
}

void resetLiveState(int host) {
  std::lock_guard lock(stateMu);
  liveState = GameState{};
  hostState = host;
}

int hostStateCopy() {
  std::lock_guard lock(stateMu);
  return hostState;
}

void setHostState(int value) {
  std::lock_guard lock(stateMu);
  hostState = value;
}

std::vector<std::string> refreshCommands(bool withChat) {
  std::vector<std::string> c{"GET GAMESTATE", "MISSION LIST", "PLAYER LIST", "GET GAMESETTINGS"};
  if (withChat) c.push_back("CHAT GET");
  return c;
}

Err doRefresh(const std::string& pw) {
  const JobHooks hooks = jobHooks();
  const bool withChat = rightsAllowChat(adminRights(getConf().RATUser));
  auto answers = hooks.rat(pw, refreshCommands(withChat), {});
  if (answers.err) {
    // A map change or a refused login is an answer: the server is hosted.
    const bool answering = sameErr(answers.err, errMapChanging) || sameErr(answers.err, errLoginRefused);
    if (!answering && hooks.running()) setHostState(hostNotHosted);
    return answers.err;
  }
  const auto& a = answers.value;
  if (a.size() < 4 || (withChat && a.size() < 5)) return error("the server sent too few answers");
  if (withChat) replaceChatLines(parseChat(a[4]));

  GameState s;
  s.Missions = parseMissions(a[1]);
  s.Players = parsePlayers(a[2]);
  s.PlayersRaw = a[2];
  s.Settings = parseSettings(a[3]);
  s.GameState = stateWord(a[0]);
  s.Updated = hooks.unixNow();
  std::lock_guard lock(stateMu);
  hostState = hostHosted;
  liveState = std::move(s);
  return {};
}

}  // namespace tvn
