#pragma once
// The last known state of the game server and the host state: the live record every reader
// draws from. stateMu guards both; it is held only for copying or replacing the record, never
// across a Remote Admin exchange, a file operation or a sleep, and no other lock is taken while
// it is held.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/err.h"
#include "rat/parse.h"

namespace tvn {

// Whether the game runs and answers Remote Admin.
enum class HostState {
  off,        // the game is not running
  notHosted,  // the game runs but Remote Admin does not answer (yet)
  hosted,     // the last refresh or bot poll got its answers
};

// The number the page reads for a host state: 0 off, -1 not hosted, 1 hosted.
int hostStateNumber(HostState host);

// Whether a failed exchange still came from a hosted server: a map change or a refused login is
// an answer, so the server is up and hosting.
bool answeredWhileHosted(const Err& err);

// A copy of the live state (empty at start).
GameState liveStateCopy();
// The live state as JSON text (toJson, then dumpJson), shared and never changed: made once
// after each change of the state, outside stateMu, and handed to every reader until the next.
std::shared_ptr<const std::string> liveStateJson();
// Replaces the live state whole.
void setLiveState(GameState s);
// Runs change on the live state under stateMu. change must not lock anything or block.
void updateLiveState(const std::function<void(GameState&)>& change);
// Replaces the live state whole and marks the server hosted, under one hold (a full refresh).
void setRefreshedState(GameState s);

// Empties the live state and sets the host state, both under one hold of stateMu (start, stop),
// and begins a new generation; gives its number.
uint64_t resetLiveState(HostState host);

// The generation of the live state: starts at 1 and grows by one at every start and stop of the
// game (resetLiveState). A reader that asks the server takes it before the exchange and stores
// its result only while it is unchanged: answers that began before a start or stop belong to
// the game before it.
uint64_t liveGeneration();

// The host state (off at start).
HostState hostStateCopy();
void setHostState(HostState value);
// setHostState, only while the generation is still generation; false (nothing changed) otherwise.
bool setHostStateIf(uint64_t generation, HostState value);
// Runs change on the live state and marks the server hosted, under one hold, only while the
// generation is still generation; false (nothing changed) otherwise. change must not lock
// anything or block.
bool updateHostedStateIf(uint64_t generation, const std::function<void(GameState&)>& change);

// Counts every change of the live record or the host state; starts at 1. Readers that cache a
// view of the state compare it to see whether anything changed.
uint64_t liveChangeCount();

}  // namespace tvn
