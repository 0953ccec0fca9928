#include "live/state.h"

#include <memory>
#include <mutex>

#include "core/json.h"
#include "rat/conn.h"

namespace tvn {

namespace {
std::mutex stateMu;
GameState liveState;                  // guarded by stateMu
uint64_t liveVersion = 1;             // guarded by stateMu; counts the changes of liveState
uint64_t changes = 1;                 // guarded by stateMu; counts changes of liveState and hostState
HostState hostState = HostState::off;  // guarded by stateMu
uint64_t generation = 1;              // guarded by stateMu; counts the starts and stops
// The JSON text of liveState at a version; guarded by stateMu.
struct {
  uint64_t version = 0;
  std::shared_ptr<const std::string> text;
} liveText;
}  // namespace

int hostStateNumber(HostState host) {
  switch (host) {
    case HostState::hosted:
      return 1;
    case HostState::notHosted:
      return -1;
    case HostState::off:
      break;
  }
  return 0;
}

bool answeredWhileHosted(const Err& err) { return sameErr(err, errMapChanging) || sameErr(err, errLoginRefused); }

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
  ++changes;
}

void updateLiveState(const std::function<void(GameState&)>& change) {
  std::lock_guard lock(stateMu);
  change(liveState);
  ++liveVersion;
  ++changes;
}

void setRefreshedState(GameState s) {
  std::lock_guard lock(stateMu);
  hostState = HostState::hosted;
  liveState = std::move(s);
  ++liveVersion;
  ++changes;
}

uint64_t resetLiveState(HostState host) {
  std::lock_guard lock(stateMu);
  liveState = GameState{};
  ++liveVersion;
  hostState = host;
  ++changes;
  return ++generation;
}

uint64_t liveGeneration() {
  std::lock_guard lock(stateMu);
  return generation;
}

HostState hostStateCopy() {
  std::lock_guard lock(stateMu);
  return hostState;
}

void setHostState(HostState value) {
  std::lock_guard lock(stateMu);
  if (hostState == value) return;
  hostState = value;
  ++changes;
}

bool setHostStateIf(uint64_t expected, HostState value) {
  std::lock_guard lock(stateMu);
  if (generation != expected) return false;
  if (hostState != value) {
    hostState = value;
    ++changes;
  }
  return true;
}

bool updateHostedStateIf(uint64_t expected, const std::function<void(GameState&)>& change) {
  std::lock_guard lock(stateMu);
  if (generation != expected) return false;
  change(liveState);
  ++liveVersion;
  hostState = HostState::hosted;
  ++changes;
  return true;
}

uint64_t liveChangeCount() {
  std::lock_guard lock(stateMu);
  return changes;
}

}  // namespace tvn
