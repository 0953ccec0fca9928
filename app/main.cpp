// The program's entry: installer switches, hand-over to a running instance, then serving.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/lifecycle.h"
#include "app/quit.h"
#include "app/tasks.h"
#include "config/config.h"
#include "core/version.h"
#include "heartbeat/heartbeat.h"
#include "install/installer.h"
#include "activity/log.h"
#include "server/api_live.h"
#include "server/instance_keys.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace tvn;
  const std::vector<std::string> args = platform::programArgs(argc, argv);  // UTF-8 on every system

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

  // Another instance of ours serves already (it proved it with this user's instance key): show
  // its page, or its setup address while its setup is open (unless started in the background),
  // and end. Without the key no instance can be recognised, and the port fallback applies.
  Result<std::string> pingSecret = loadPingSecret();
  if (!pingSecret.err && alreadyRunning(conf.WebPort, pingSecret.value)) {
    if (!background) {
      const std::optional<std::string> token = savedSetupToken();
      const std::string url = token ? setupAddress(conf.WebPort, *token) : pageURL();
      if (token) printSetupAddress(url);
      platform::openBrowser(url);
    }
    return 0;
  }
  setPingSecret(pingSecret.value);

  // Until the setup is saved, only the browser that opens the setup address may run it.
  std::string tokenNote;
  if (conf.SetupDone) {
    closeSetupToken();  // one left behind by an earlier run
  } else if (Result<std::string> token = openSetupToken(); token.err) {
    tokenNote = "Could not save the setup token: " + token.err.text;
  }

  setQuitSignal(QuitSignal{[] { endProgram(); }});
  startBackgroundTasks();
  setListenerRestart(restartListener);

  logf("info", "{} {} started", productName, appVersion);
  if (!settingsNote.empty()) logf("err", "{}", settingsNote);
  if (pingSecret.err) logf("err", "Could not keep the instance key: {}", pingSecret.err.text);
  if (!tokenNote.empty()) logf("err", "{}", tokenNote);
  serveForever(!background);
}
