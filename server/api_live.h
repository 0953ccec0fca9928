#pragma once
// The routes of live control: the polled state, the first-run setup, actions, autostart and quit.
#include <chrono>
#include <functional>

#include "server/http.h"
#include "server/session.h"

namespace tvn {

// GET /api/state (open): four basic members and authed false without a live session after the
// setup; otherwise everything the page shows, each member copied under its owner's lock.
void handleState(const HttpRequest& req, HttpResponse& res);

// GET /api/setup/scan, POST /api/setup/check, POST /api/setup/save; each checks setupAccess.
void handleSetupScan(const HttpRequest& req, HttpResponse& res);
void handleSetupCheck(const HttpRequest& req, HttpResponse& res);
void handleSetupSave(const HttpRequest& req, HttpResponse& res);

// POST /api/action (login): validates, checks that the game runs, queues the job.
void handleAction(const HttpRequest& req, HttpResponse& res, const session& s);
// POST /api/autostart (login).
void handleAutostart(const HttpRequest& req, HttpResponse& res, const session& s);
// POST /api/quit (login): answers, then ends the process with status 0 after 300 ms, once no
// file write is under way (waiting at most 2 s for one).
void handleQuit(const HttpRequest& req, HttpResponse& res, const session& s);

// What a delayed signal does: the restart after a setup save and the exit after quit. Tests
// replace them; the defaults send restartCh and end the process.
struct AppSignals {
  std::function<void()> restart;
  std::function<void()> exit;
  std::chrono::milliseconds restartDelay{500};
  std::chrono::milliseconds exitDelay{300};
};
void setAppSignals(AppSignals s);

// Puts the restart signal after its delay, on a task of its own.
void requestRestart();

}  // namespace tvn
