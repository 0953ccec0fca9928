/*
 * Lists maps, saves the rotation and presets, fixes map file names, and talks to the running game
 * for console commands and weapons. Handlers that take a body read it, check it, and act on the
 * checked value instead of the raw one, returning the first error they meet. The game's state
 * matters in both directions: renaming files needs it stopped, while the console and the weapon
 * list need it running.
 */
#include "server/api_maps.h"

#include "config/config.h"
#include "gamefiles/admin.h"
#include "gameproc/process.h"
#include "maps/console.h"
#include "maps/names.h"
#include "maps/rotation.h"
#include "maps/weapons.h"

namespace tvn {

namespace {

const char* const invalidRequest = "Invalid request";

// A list of texts of the body under key (absent or null: an empty list).
Result<std::vector<std::string>> bodyList(const Json& body, std::string_view key) {
  TextList list;
  if (!readTextList(body, key, list)) return badInput(invalidRequest);
  return list ? std::move(*list) : std::vector<std::string>{};
}

}  // namespace

Result<Json> getMaps(const ApiCall&) {
  Result<std::vector<MapFile>> maps = scanMaps();
  if (maps.err) return error("Cannot read the JO folder: " + maps.err.text);
  // One copy of the settings serves the whole answer, so rotation and shuffle belong to the same
  // moment.
  Config c = getConf();
  Json answer = Json::object();
  answer["maps"] = Json::array();
  for (const MapFile& m : maps.value) answer["maps"].push_back(toJson(m));
  // A rotation that was never set goes out as an empty array, not null, so the page can loop over
  // it either way.
  answer["rotation"] = c.Rotation ? Json(*c.Rotation) : Json::array();
  answer["shuffle"] = c.ShuffleFill;
  answer["running"] = joRunning();
  return answer;
}

Result<Json> postRotation(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  if (body.err) return badInput(invalidRequest);
  Result<std::vector<std::string>> entries = bodyList(body.value, "rotation");
  if (entries.err) return entries.err;
  Result<std::vector<std::string>> checked = checkRotation(entries.value);
  if (checked.err) return checked.err;
  // Saves what checkRotation returned, not the entries as they were sent.
  if (Err e = saveRotation(checked.value)) return e;
  return Json{{"ok", true}};
}

Result<Json> postFixNames(const ApiCall&) {
  if (joRunning()) return conflict("Stop the server first, so no map files are in use.");
  Result<FixReport> r = fixMapNames();
  if (r.err) return r.err;
  // Made before the error check because both answers carry it. With a saveError the result holds
  // an object and an error together, which writeResult merges into one body.
  const std::string message = fixMessage(r.value);
  // The renames stand: a failed save of the rotation list is answered with what was done.
  if (!r.value.saveError.empty()) return Result<Json>(Json{{"message", message}}, error(r.value.saveError + ". " + message));
  return Json{{"ok", true}, {"message", message}, {"skipped", fixSkips(r.value)}};
}

Result<Json> postPresets(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  std::string action, rawName;
  if (body.err || !readText(body.value, "action", action) || !readText(body.value, "name", rawName)) {
    return badInput(invalidRequest);
  }
  // Read for a delete too, so a rotation of the wrong type fails that request even though a delete
  // does not use the list.
  Result<std::vector<std::string>> entries = bodyList(body.value, "rotation");
  if (entries.err) return entries.err;
  Result<std::string> name = presetName(rawName);  // checked before the action is looked at
  if (name.err) return name.err;
  if (action == "save") {
    Result<std::vector<std::string>> maps = checkPresetMaps(entries.value);
    if (maps.err) return maps.err;
    if (Err e = savePreset(name.value, maps.value)) return e;
  } else if (action == "delete") {
    if (Err e = deletePreset(name.value)) return e;
  } else {
    return badInput(invalidRequest);
  }
  return Json{{"ok", true}};
}

Result<Json> postConsole(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  std::string typed;
  if (body.err || !readText(body.value, "cmd", typed)) return badInput(invalidRequest);
  Result<std::string> command = consoleCommand(typed);
  if (command.err) return command.err;
  // Comes after the command's own check, so a bad command is answered with its reason even while
  // the game is stopped.
  if (!joRunning()) return conflict("Joint Operations is not running. Start the server first.");
  Result<std::string> answer = consoleSend(adminPassword(), command.value);
  // The kind decides the HTTP status, so a game that does not answer is told apart from bad input.
  if (answer.err) return withKind(answer.err, ErrKind::unreachable);
  return Json{{"answer", answer.value}};
}

Result<Json> getWeapons(const ApiCall&) {
  if (!joRunning()) return conflict("Joint Operations is not running.");
  // A copy of the cache: no lock is held while the answer goes out.
  Result<WeaponList> list = weaponList(adminPassword());
  if (list.err) return withKind(list.err, ErrKind::unreachable);
  return toJson(list.value);
}

}  // namespace tvn
