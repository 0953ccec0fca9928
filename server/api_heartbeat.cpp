/*
 * Asks for a release check and answers without reading its outcome.
 */
#include "server/api_heartbeat.h"

#include "heartbeat/heartbeat.h"

namespace tvn {

Result<Json> postHeartbeatCheck(const ApiCall&) {
  (void)heartbeatInfo(true);
  return Json{{"ok", true}};
}

}  // namespace tvn
