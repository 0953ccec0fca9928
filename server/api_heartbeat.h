#pragma once
// The heartbeat add-on route (login).
#include "core/err.h"
#include "core/json.h"
#include "server/api.h"

namespace tvn {

// POST /api/heartbeat/check, no body: asks for a release check now (it starts when the last one
// ended more than 2 minutes ago and none runs) and answers {"ok": true} at once; the outcome
// shows in the heartbeat member of later state answers. Never fails.
Result<Json> postHeartbeatCheck(const ApiCall& call);

}  // namespace tvn
