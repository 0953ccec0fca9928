#pragma once
// The game process.
#include <string>
#include <vector>

#include "core/err.h"

namespace tvn {
// Whether JointOps.exe runs; asked afresh at each call.
bool joRunning();
// Starts JointOps.exe of the folder as the dedicated server.
Err startJO(const std::string& dir);
// Stops the running game: politely first, then by force.
Err stopJO();
// Folders that likely hold the game.
std::vector<std::string> findJOCandidates();
}  // namespace tvn
