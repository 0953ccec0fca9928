// The program's entry: installer switches, hand-over to a running instance, then serving.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/lifecycle.h"
#include "app/messenger.h"
#include "bot/loop.h"
#include "config/config.h"
#include "core/version.h"
#include "heartbeat/heartbeat.h"
#include "install/installer.h"
#include "gameproc/process.h"
#include "jobs/log.h"
#include "jobs/actions.h"
#include "jobs/queue.h"
#include "maps/weapons.h"
#include "server/session.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace tvn;
  const std::vector<std::string> args(argv + 1, argv + argc);

  if (std::optional<int> status = handleInstallerArgs(args)) return *status;

  bool background = false;
  for (const std::string& arg : args) background = background || arg == "--background";

  // A closed standard output (tolvane --background | true) must not end the program: a failed
  // print is simply lost.
  platform::ignoreBrokenPipe();
  platform::raiseOpenFileLimit();
  setReleaseServiceBase(releaseServiceBase());  // read once at start, like every other environment setting
  const std::string settingsNote = loadConfig();
  const Config conf = getConf();

  // Another instance serves already: show its page (unless started in the background) and end.
  if (alreadyRunning(conf.WebPort)) {
    if (!background) platform::openBrowser(pageURL());
    return 0;
  }

  // The background tasks, each once for the life of the process, in this order: worker,
  // autoRefresher, messenger, botLoop.
  setOnWeaponsChanged(resetWeaponCache);
  std::thread(worker).detach();
  std::thread(autoRefresher, RefresherDeps{
                                 [] { return std::chrono::steady_clock::now(); },
                                 [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                                 [] { return sessionSeenWithin(std::chrono::seconds(120)); },
                                 [] { return joRunning(); },
                             })
      .detach();
  startMessenger();
  startBot();
  watchListenerSettings();

  logf("info", "{} {} started", productName, appVersion);
  if (!settingsNote.empty()) logf("err", "{}", settingsNote);
  serveForever(!background);
}
