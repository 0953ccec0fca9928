#include "jobs/state.h"

#include <memory>
#include <mutex>

#include "chat/lines.h"
#include "config/config.h"
#include "core/json.h"
#include "gamefiles/admin.h"
#include "jobs/hooks.h"

namespace tvn {

namespace {
std::mutex stateMu;
GameState liveState;            // guarded by stateMu
uint64_t liveVersion = 1;       // guarded by stateMu; counts the changes of liveState
int hostState = hostStopped;    // guarded by stateMu
// The JSON text of liveState at a version; guarded by stateMu.
struct {
  uint64_t version = 0;
  std::shared_ptr<const std::string> text;
} liveText;
}  // namespace

GameState liveStateCopy() {
  std::lock_guard lock(stateMu);
  return liveState;
}

std::shared_ptr<const std::string> liveStateJson() {
  GameState copy;
  uint64_t version;
  {
    std::lock_guard lock(stateMu);
    if (liveText.version == liveVersion) return liveText.text;
    copy = liveState;
    version = liveVersion;
  }
  // Made outside the lock; kept only when no change came in meanwhile.
  auto text = std::make_shared<const std::string>(dumpJson(toJson(copy)));
  std::lock_guard lock(stateMu);
  if (liveVersion == version) liveText = {version, text};
  return text;
}

void setLiveState(GameState s) {
  std::lock_guard lock(stateMu);
  liveState = std::move(s);
  ++liveVersion;
}

void updateLiveState(const std::function<void(GameState&)>& change) {
  std::lock_guard lock(stateMu);
  change(liveState);
  ++liveVersion;
}

void resetLiveState(int host) {
  std::lock_guard lock(stateMu);
  liveState = GameState{};
  ++liveVersion;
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
  const bool withChat = rightsAllowChat(adminRights(confView()->RATUser));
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
  ++liveVersion;
  return {};
}

}  // namespace tvn
