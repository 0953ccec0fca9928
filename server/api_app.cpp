// The start at log-in and quitting the program.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "install/autostart.h"
#include "server/api.h"
#include "server/api_live.h"

namespace tvn {

namespace {

std::mutex quitMu;  // guards quitSignal
QuitSignal quitSignal{[] {
  std::fflush(nullptr);
  std::_Exit(0);
}};

}  // namespace

void setQuitSignal(QuitSignal s) {
  std::lock_guard lock(quitMu);
  quitSignal = std::move(s);
}

Result<Json> postAutostart(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  bool on = false;
  if (body.err || !readBool(body.value, "on", on)) return badInput("Invalid request");
  if (Err e = setAutostart(on)) return withKind(e, ErrKind::failed);
  return Json{{"ok", true}};
}

Result<Json> postQuit(const ApiCall&) {
  QuitSignal s;
  {
    std::lock_guard lock(quitMu);
    s = quitSignal;
  }
  // The answer goes out first; the program's own end (app/) saves what must be saved.
  std::thread([s] {
    std::this_thread::sleep_for(s.delay);
    s.exit();
  }).detach();
  return Json{{"ok", true}};
}

}  // namespace tvn
