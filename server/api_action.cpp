// POST /api/action: every live game action goes to the job engine from here.
#include "core/config.h"
#include "gameproc/process.h"
#include "jobs/actions.h"
#include "jobs/queue.h"
#include "server/api.h"
#include "server/api_live.h"

namespace tvn {

void handleAction(const HttpRequest& req, HttpResponse& res, const session& s) {
  Result<Json> body = readBodyObject(req);
  std::string action;
  if (body.err || !readText(body.value, "action", action)) {
    fail(res, 400, "Invalid request");
    return;
  }
  Json args = Json::object();
  if (const Json* a = memberFold(body.value, "args"); a && !a->is_null()) {
    if (!a->is_object()) {
      fail(res, 400, "Invalid request");
      return;
    }
    args = *a;
  }
  Result<Json> checked = validateAction(action, args);
  if (checked.err) {
    fail(res, 400, checked.err.text);
    return;
  }
  if (action != "start" && action != "stop" && !joRunning()) {
    fail(res, 409, "Joint Operations is not running. Start the server first.");
    return;
  }
  if (action == "fill") {
    const bool shuffle = checked.value.value("shuffle", false);
    (void)updateConf([shuffle](Config& c) { c.ShuffleFill = shuffle; });
  }
  enqueue(action, s.pw, std::move(checked.value));
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace tvn
