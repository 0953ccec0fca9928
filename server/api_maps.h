#pragma once
// The map, rotation, preset, console and weapon routes of the web API (all login routes).
#include "server/http.h"
#include "server/routes.h"
#include "server/session.h"

namespace tvn {

// GET /api/maps: the map files, the rotation list, the shuffle flag and whether the game runs.
void handleGetMaps(const HttpRequest& req, HttpResponse& res);
// POST /api/rotation {"rotation": [...]}: checks and stores the rotation list.
void handlePostRotation(const HttpRequest& req, HttpResponse& res);
// POST /api/fixnames: renames the maps whose names need fixing (refused while the game runs).
void handlePostFixNames(const HttpRequest& req, HttpResponse& res);
// POST /api/presets {"action": "save"|"delete", "name", "rotation"}.
void handlePostPresets(const HttpRequest& req, HttpResponse& res);
// POST /api/console {"cmd"}: one raw Remote Admin command with the session's password.
void handlePostConsole(const HttpRequest& req, HttpResponse& res, const session& s);
// GET /api/weapons: the server's weapon list, kept for 3 seconds.
void handleGetWeapons(const HttpRequest& req, HttpResponse& res, const session& s);

// Registers the six routes above, each behind the login check.
void addMapRoutes(RouteTable& table);

}  // namespace tvn
