#include "server/api_heartbeat.h"

#include "heartbeat/heartbeat.h"
#include "server/api.h"

namespace tvn {

void handleHeartbeatCheck(const HttpRequest&, HttpResponse& res) {
  (void)heartbeatInfo(true);
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace tvn
