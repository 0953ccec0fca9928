#pragma once
// The map, rotation, preset, console and weapon routes (all login routes).
#include "core/err.h"
#include "core/json.h"
#include "server/api.h"

namespace tvn {

// GET /api/maps: {maps, rotation, shuffle, running}; 500 when the game folder cannot be read.
Result<Json> getMaps(const ApiCall& call);
// POST /api/rotation {rotation: [text]}: 400 for a body or an entry that does not pass.
Result<Json> postRotation(const ApiCall& call);
// POST /api/fixnames: {ok, message}; 409 while the game runs.
Result<Json> postFixNames(const ApiCall& call);
// POST /api/presets {action: "save"|"delete", name, rotation: [text]}.
Result<Json> postPresets(const ApiCall& call);
// POST /api/console {cmd}: {answer}, sent with the session's password; 409 while the game is
// stopped, 502 with the Remote Admin error.
Result<Json> postConsole(const ApiCall& call);
// GET /api/weapons: {weapons, raw}, kept for 3 seconds; 409 while the game is stopped.
Result<Json> getWeapons(const ApiCall& call);

}  // namespace tvn
