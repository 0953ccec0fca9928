#pragma once
// The server's history route (login).
#include "core/err.h"
#include "core/json.h"
#include "server/api.h"

namespace tvn {

// GET /api/history?range=24h|7d|30d (24h when absent): the recorded minutes as points of a
// minute (24h) or an hour (7d, 30d) up to now, the map changes and the minutes per map
// (historyJson); 400 "Invalid range" for any other range. Reads day files, so never quick.
Result<Json> getHistory(const ApiCall& call);

}  // namespace tvn
