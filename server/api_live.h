#pragma once
// The routes of live control: the polled state, the first-run setup, actions, autostart and quit.
#include <chrono>
#include <functional>

#include "server/api.h"

namespace tvn {

// GET /api/state (open): four basic members and authed false without a live session after the
// setup; otherwise everything the page shows, each member copied under its owner's lock. The
// page polls it every 2 seconds, so it is written straight into res, with the game state's text
// as made once per change (liveStateJson) instead of built and written again for every poll.
void serveState(const HttpRequest& req, HttpResponse& res);

// GET /api/setup/scan, POST /api/setup/check, POST /api/setup/save (setup access). A save that
// changes the web port or LAN access runs the listener restart once its answer has left.
Result<Json> getSetupScan(const ApiCall& call);
Result<Json> postSetupCheck(const ApiCall& call);
Result<Json> postSetupSave(const ApiCall& call);

// How the setup save moves the web server to its new port or address: the program sets its
// listener's restart at start (app/lifecycle.h); tests replace it. Until then a save restarts
// nothing. It runs after the answer (runAfterSent), so it must not block.
void setListenerRestart(std::function<void()> restart);

// POST /api/action (login): validates, checks that the game runs, queues the job without waiting
// (a full queue: 409 "Tolvane is busy; try again in a moment.").
Result<Json> postAction(const ApiCall& call);
// POST /api/autostart (login).
Result<Json> postAutostart(const ApiCall& call);
// POST /api/quit (login): answers, then after the quit signal's delay (300 ms) runs its exit on
// a thread of its own.
Result<Json> postQuit(const ApiCall& call);

// GET /api/actions (login): the action catalogue, {"setkeys": {name: kind}, "player_actions":
// [{name, button, effect, menu}]}; the same for the life of the process.
Result<Json> getActions(const ApiCall& call);

// How the quit ends the process. The program sets its own end (app/quit.h) at start; tests
// replace it. Until then the process simply ends with status 0.
struct QuitSignal {
  std::function<void()> exit;
  std::chrono::milliseconds delay{300};
};
void setQuitSignal(QuitSignal s);

}  // namespace tvn
