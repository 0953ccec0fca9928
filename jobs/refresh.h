#pragma once
// The full refresh: one Remote Admin exchange that reads everything the page shows of the game
// server into the live state.
#include <string>
#include <vector>

#include "core/err.h"

namespace tvn {

// Reads the game server's state with the password: game state, missions, players, settings and,
// when the configured Remote Admin user may chat, the chat lines (which replace the chat record).
// On success the live state is replaced whole and the host state becomes hosted. On failure the
// live state keeps its content; the host state becomes notHosted while the game process runs,
// unless the server answered that it is changing map or refused the login (it is hosted and
// answering).
Err doRefresh(const std::string& pw);

// The commands of one refresh; withChat adds "CHAT GET".
std::vector<std::string> refreshCommands(bool withChat);

}  // namespace tvn
