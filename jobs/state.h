#pragma once
// The last known state of the game server and the host state. stateMu guards both; it is held
// only for copying or replacing the record, never across a Remote Admin exchange, a file
// operation or a sleep, and no other lock is taken while it is held.
#include <functional>
#include <memory>
#include <string>

#include "core/err.h"
#include "rat/parse.h"

namespace tvn {

// Host state values.
inline constexpr int hostHosted = 1;      // the last refresh or bot poll got its answers
inline constexpr int hostNotHosted = -1;  // the game runs but Remote Admin does not answer (yet)
inline constexpr int hostStopped = 0;     // the game is not running

// A copy of the live state (empty at start).
GameState liveStateCopy();
// The live state as JSON text (toJson, then dumpJson), shared and never changed: made once
// after each change of the state, outside stateMu, and handed to every reader until the next.
std::shared_ptr<const std::string> liveStateJson();
// Replaces the live state whole.
void setLiveState(GameState s);
// Runs change on the live state under stateMu. change must not lock anything or block.
void updateLiveState(const std::function<void(GameState&)>& change);

// Empties the live state and sets the host state, both under one hold of stateMu (start, stop).
void resetLiveState(int host);

// The host state: 1, -1 or 0 (0 at start).
int hostStateCopy();
void setHostState(int value);

// Reads the game server's state with the password: game state, missions, players, settings and,
// when the configured Remote Admin user may chat, the chat lines (which replace the chat record).
// On success the live state is replaced whole and the host state becomes 1. On failure the live
// state keeps its content; the host state becomes -1 while the game process runs, unless the
// server answered that it is changing map or refused the login (it is hosted and answering).
Err doRefresh(const std::string& pw);

// The commands of one refresh; withChat adds "CHAT GET".
std::vector<std::string> refreshCommands(bool withChat);

}  // namespace tvn
