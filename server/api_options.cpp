/*
 * Lists the game's options and saves changes to them. Both routes ask joRunning: the list only
 * reports the answer, while a save stops on it before the body is even read.
 */
#include "server/api_options.h"

#include <map>
#include <string>

#include "gamefiles/options.h"
#include "gameproc/process.h"

namespace tvn {

Result<Json> getOptions(const ApiCall&) {
  Result<std::vector<Option>> schema = optionSchema();
  if (schema.err) return schema.err;
  Json options = nullptr;
  if (!schema.value.empty()) {
    options = Json::array();
    for (const Option& o : schema.value) options.push_back(toJson(o));
  }
  Json body = Json::object();
  body["options"] = std::move(options);
  body["running"] = joRunning();
  return body;
}

Result<Json> postOptions(const ApiCall& call) {
  // The game writes game.cfg when it exits, which would undo the change.
  if (joRunning()) return conflict("Stop the server first. The game overwrites game.cfg when it exits.");
  Result<Json> body = readBodyObject(call.req);
  if (body.err) return badInput("Invalid request");
  std::map<std::string, std::string> changes;
  // Missing or null changes leave the map empty, and saveOptions is still called.
  if (const Json* member = memberFold(body.value, "changes"); member && !member->is_null()) {
    if (!member->is_object()) return badInput("Invalid request");
    for (auto it = member->begin(); it != member->end(); ++it) {
      // One value that is not text refuses the whole request before anything is saved.
      if (!it.value().is_string()) return badInput("Invalid request");
      changes[it.key()] = it.value().get<std::string>();
    }
  }
  Result<std::string> saved = saveOptions(changes);
  // Whatever kind of error the save gives, the caller sees it as bad input.
  if (saved.err) return withKind(saved.err, ErrKind::badInput);
  return Json{{"ok", true}};
}

}  // namespace tvn
