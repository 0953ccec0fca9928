// POST /api/action: every live game action goes to the job engine from here.
#include "gameproc/process.h"
#include "jobs/actions.h"
#include "jobs/queue.h"
#include "server/api.h"
#include "server/api_audit.h"
#include "server/api_live.h"

namespace tvn {

Result<Json> postAction(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  std::string action;
  if (body.err || !readText(body.value, "action", action)) {
    return badInput("Invalid request");
  }
  Json args = Json::object();
  if (const Json* a = memberFold(body.value, "args"); a && !a->is_null()) {
    if (!a->is_object()) {
      return badInput("Invalid request");
    }
    args = *a;
  }
  const ActionRow* row = findAction(action);
  if (!row || !row->fromPage) return badInput("unknown action");
  Result<Json> checked = row->validate(args);
  if (checked.err) return badInput(checked.err.text);
  if (row->needsGame && !joRunning()) {
    return conflict("Joint Operations is not running. Start the server first.");
  }
  // A full queue answers at once: waiting for room would hold a handler thread for a whole fill.
  if (jobQueueFull()) return conflict(std::string(jobQueueBusy));
  if (row->accepted) row->accepted(checked.value);
  // The job records its outcome in the audit trail under the name of this request.
  if (Err e = offerJob(action, std::move(checked.value), auditWho(call.req, call.s))) return e;
  return Json{{"ok", true}};
}

Result<Json> getActions(const ApiCall&) { return actionCatalog(); }

}  // namespace tvn
