#pragma once
// The heartbeat add-on route.
#include "server/http.h"

namespace tvn {

// POST /api/heartbeat/check (login route): asks for a release check now (it starts when the
// last one ended more than 2 minutes ago and none runs) and answers {"ok": true} at once; the
// outcome shows in the heartbeat member of later state answers.
void handleHeartbeatCheck(const HttpRequest& req, HttpResponse& res);

}  // namespace tvn
