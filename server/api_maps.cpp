#include "server/api_maps.h"

#include "core/config.h"
#include "gameproc/process.h"
#include "jobs/log.h"
#include "maps/console.h"
#include "maps/names.h"
#include "maps/rotation.h"
#include "maps/weapons.h"
#include "server/api.h"

namespace tvn {

namespace {

const char* const invalidRequest = "Invalid request";

// The body as an object with a list of texts under key (absent or null: an empty list).
Result<std::vector<std::string>> bodyList(const Json& body, std::string_view key) {
  Result<std::vector<std::string>> r;
  TextList list;
  if (!readTextList(body, key, list)) {
    r.err = error(invalidRequest);
    return r;
  }
  if (list) r.value = std::move(*list);
  return r;
}

Json okAnswer() {
  Json j = Json::object();
  j["ok"] = true;
  return j;
}

}  // namespace

void handleGetMaps(const HttpRequest&, HttpResponse& res) {
  Result<std::vector<MapFile>> maps = scanMaps();
  if (maps.err) {
    fail(res, 500, "Cannot read the JO folder: " + maps.err.text);
    return;
  }
  Config c = getConf();
  Json answer = Json::object();
  answer["maps"] = Json::array();
  for (const MapFile& m : maps.value) answer["maps"].push_back(toJson(m));
  answer["rotation"] = c.Rotation ? Json(*c.Rotation) : Json::array();
  answer["shuffle"] = c.ShuffleFill;
  answer["running"] = joRunning();
  writeJSON(res, 200, answer);
}

void handlePostRotation(const HttpRequest& req, HttpResponse& res) {
  Result<Json> body = readBodyObject(req);
  Result<std::vector<std::string>> entries = body.err ? Result<std::vector<std::string>>{{}, body.err}
                                                      : bodyList(body.value, "rotation");
  if (entries.err) {
    fail(res, 400, invalidRequest);
    return;
  }
  Result<std::vector<std::string>> checked = checkRotation(entries.value);
  if (checked.err) {
    fail(res, 400, checked.err.text);
    return;
  }
  if (Err e = saveRotation(checked.value)) {
    fail(res, 500, e.text);
    return;
  }
  logf("ok", "Rotation list saved ({} maps)", checked.value.size());
  writeJSON(res, 200, okAnswer());
}

void handlePostFixNames(const HttpRequest&, HttpResponse& res) {
  if (joRunning()) {
    fail(res, 409, "Stop the server first, so no map files are in use.");
    return;
  }
  Result<FixReport> r = fixMapNames();
  if (r.err) {
    fail(res, 500, r.err.text);
    return;
  }
  std::string message = fixMessage(r.value);
  logf("ok", "{}", message);
  Json answer = okAnswer();
  answer["message"] = message;
  writeJSON(res, 200, answer);
}

void handlePostPresets(const HttpRequest& req, HttpResponse& res) {
  Result<Json> body = readBodyObject(req);
  std::string action, rawName;
  if (body.err || !readText(body.value, "action", action) || !readText(body.value, "name", rawName)) {
    fail(res, 400, invalidRequest);
    return;
  }
  Result<std::vector<std::string>> entries = bodyList(body.value, "rotation");
  if (entries.err) {
    fail(res, 400, invalidRequest);
    return;
  }
  Result<std::string> name = presetName(rawName);
  if (name.err) {
    fail(res, 400, name.err.text);
    return;
  }
  if (action == "save") {
    Result<std::vector<std::string>> maps = checkPresetMaps(entries.value);
    if (maps.err) {
      fail(res, 400, maps.err.text);
      return;
    }
    Err e = savePreset(name.value, maps.value);
    if (e) {
      fail(res, sameErr(e, errPresetsFull) ? 400 : 500, e.text);
      return;
    }
    logf("ok", "Preset saved: {} ({} maps)", name.value, maps.value.size());
  } else if (action == "delete") {
    if (Err e = deletePreset(name.value)) {
      fail(res, 500, e.text);
      return;
    }
    logf("ok", "Preset deleted: {}", name.value);
  } else {
    fail(res, 400, invalidRequest);
    return;
  }
  writeJSON(res, 200, okAnswer());
}

void handlePostConsole(const HttpRequest& req, HttpResponse& res, const session& s) {
  Result<Json> body = readBodyObject(req);
  std::string typed;
  if (body.err || !readText(body.value, "cmd", typed)) {
    fail(res, 400, invalidRequest);
    return;
  }
  Result<std::string> command = consoleCommand(typed);
  if (command.err) {
    fail(res, 400, command.err.text);
    return;
  }
  if (!joRunning()) {
    fail(res, 409, "Joint Operations is not running. Start the server first.");
    return;
  }
  Result<std::string> answer = consoleSend(s.pw, command.value);
  if (answer.err) {
    fail(res, 502, answer.err.text);
    return;
  }
  Json j = Json::object();
  j["answer"] = answer.value;
  writeJSON(res, 200, j);
}

void handleGetWeapons(const HttpRequest&, HttpResponse& res, const session& s) {
  if (!joRunning()) {
    fail(res, 409, "Joint Operations is not running.");
    return;
  }
  // A copy of the cache: no lock is held while the answer goes out.
  Result<WeaponList> list = weaponList(s.pw);
  if (list.err) {
    fail(res, 502, list.err.text);
    return;
  }
  writeJSON(res, 200, toJson(list.value));
}

void addMapRoutes(RouteTable& table) {
  addRoute(table, "GET", "/api/maps", requireLogin(withoutSession(handleGetMaps)));
  addRoute(table, "POST", "/api/rotation", requireLogin(withoutSession(handlePostRotation)));
  addRoute(table, "POST", "/api/fixnames", requireLogin(withoutSession(handlePostFixNames)));
  addRoute(table, "POST", "/api/presets", requireLogin(withoutSession(handlePostPresets)));
  addRoute(table, "POST", "/api/console", requireLogin(handlePostConsole));
  addRoute(table, "GET", "/api/weapons", requireLogin(handleGetWeapons));
}

}  // namespace tvn
