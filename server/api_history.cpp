/*
 * Answers with the recorded history for the range in the query, reading the clock here so that
 * historyAnswer gets the time as an argument.
 */
#include "server/api_history.h"

#include <chrono>

#include "history/recorder.h"
#include "server/instance_keys.h"

namespace tvn {

Result<Json> getHistory(const ApiCall& call) {
  const std::string range = queryValue(call.req.target, "range").value_or("24h");
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return historyAnswer(historyStore(), range, now);
}

}  // namespace tvn
