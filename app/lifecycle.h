#pragma once
// The process's life: the hand-over to a running instance, the listener with its port fallback,
// and the serve loop that re-opens the web server when the setup changes the port or LAN access.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/err.h"
#include "server/http_server.h"

namespace tvn {

// A queue of empty signals with room for exactly one.
struct SignalSlot {
  std::mutex slotMu;  // guards full
  std::condition_variable changed;
  bool full = false;
};

// Puts a signal; blocks while the slot is still full.
void sendSignal(SignalSlot& slot);
// Takes a signal; blocks until there is one.
void waitSignal(SignalSlot& slot);

// Restarts the web server. Its only sender is restartListener; its only receiver is the serve
// loop.
extern SignalSlot restartCh;

// The setup save's restart (setListenerRestart), run once the save's answer has left: when the
// saved web port or LAN access differ from what the running listener uses, the listener restarts
// 500 ms later (time for the client to read that answer). Nothing while no listener runs (the
// port fallback) or a restart is already on its way. Never blocks.
void restartListener();

// True when an instance of this program answers GET /api/ping?nonce=N (N fresh random) on that
// loopback port within 1.5 seconds with the member app "tvn" and, in the member proof, the
// pingProof of N for that port under secret: only a program holding this user's instance key
// counts. Every failure (no proof, a wrong one, an empty secret) means false, and the caller
// treats the port as taken by something else.
bool alreadyRunning(int64_t port, std::string_view secret);

// Opens the web listener on the configured port or one of the nine after it. Before each
// attempt on another port, that port is saved as the configured web port; when all ten fail,
// the configured port is set back and the last error returned.
Result<std::shared_ptr<HttpListener>> listenWithFallback();

// "http://localhost:PORT/" for the configured web port (read now).
std::string pageURL();

// The line that names the setup address on standard output: "Finish the setup at ADDRESS".
void printSetupAddress(const std::string& address);

// The serve loop: listen, serve handler(), print the setup address while a setup token is open
// and then the "listening on" line, open the browser on the first pass when asked (at the
// setup address while a setup token is open, else pageURL()), wait for restartCh, close the
// server with all its connections, pause 300 ms, and again. Never returns; a listen failure
// ends the process with status 1 after the fatal message.
[[noreturn]] void serveForever(bool openBrowserFirst);

// The release service's base address (scheme and host, no trailing slash): TVN_GH_API when it
// is set and not empty at start, else the public GitHub REST API.
const std::string& releaseServiceBase();

// Ends the process at once with that status (standard streams flushed, nothing else run).
[[noreturn]] void exitProcess(int status);

}  // namespace tvn
