// The start at log-in, quitting the program, and the delayed signals of both.
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/lifecycle.h"
#include "core/writes.h"
#include "gameproc/process.h"
#include "install/autostart.h"
#include "server/api.h"
#include "server/api_live.h"

namespace tvn {

namespace {

std::mutex signalsMu;  // guards signals
AppSignals signals{[] { sendSignal(restartCh); }, [] { exitProcess(0); }};

AppSignals signalsCopy() {
  std::lock_guard lock(signalsMu);
  return signals;
}

}  // namespace

void setAppSignals(AppSignals s) {
  std::lock_guard lock(signalsMu);
  signals = std::move(s);
}

void requestRestart() {
  const AppSignals s = signalsCopy();
  // Its own task, so this answer reaches the browser first; it may wait for the serve loop.
  std::thread([s] {
    std::this_thread::sleep_for(s.restartDelay);
    s.restart();
  }).detach();
}

void handleAutostart(const HttpRequest& req, HttpResponse& res, const session&) {
  Result<Json> body = readBodyObject(req);
  bool on = false;
  if (body.err || !readBool(body.value, "on", on)) {
    fail(res, 400, "Invalid request");
    return;
  }
  if (Err e = setAutostart(on)) {
    fail(res, 500, e.text);
    return;
  }
  writeJSON(res, 200, Json{{"ok", true}});
}

void handleQuit(const HttpRequest&, HttpResponse& res, const session&) {
  writeJSON(res, 200, Json{{"ok", true}});
  const AppSignals s = signalsCopy();
  std::thread([s] {
    std::this_thread::sleep_for(s.exitDelay);
    // A write under way is let finish: admin.cfg is written in place.
    (void)waitForWrites(std::chrono::seconds(2));
    s.exit();
  }).detach();
}

}  // namespace tvn
