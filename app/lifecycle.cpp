#include "app/lifecycle.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "core/base64url.h"
#include "core/json.h"
#include "core/version.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "server/guard.h"
#include "server/http_server.h"
#include "server/instance_keys.h"
#include "server/routes.h"

namespace tvn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

SignalSlot restartCh;

namespace {

// What the running listener was opened with. Owned by the serve loop; the settings watch reads it.
std::mutex listenMu;  // guards the four below
bool serving = false;
int64_t servingPort = 0;
bool servingLan = false;
bool restartPending = false;  // a restart is on its way; cleared when the serve loop takes it

}  // namespace

void sendSignal(SignalSlot& slot) {
  std::unique_lock lock(slot.slotMu);
  slot.changed.wait(lock, [&] { return !slot.full; });
  slot.full = true;
  slot.changed.notify_all();
}

void waitSignal(SignalSlot& slot) {
  std::unique_lock lock(slot.slotMu);
  slot.changed.wait(lock, [&] { return slot.full; });
  slot.full = false;
  slot.changed.notify_all();
}

namespace {

// The ping answer counts only as one JSON object of texts whose member app is "tvn" and whose
// member proof is the expected one.
bool isOurPing(std::string_view body, std::string_view expectedProof) {
  Result<Json> r = parseFirstJson(body);
  if (r.err || !r.value.is_object()) return false;
  for (auto it = r.value.begin(); it != r.value.end(); ++it) {
    if (!it.value().is_string() && !it.value().is_null()) return false;
  }
  auto app = r.value.find("app");
  if (app == r.value.end() || !app->is_string() || app->get<std::string>() != "tvn") return false;
  auto proof = r.value.find("proof");
  return proof != r.value.end() && proof->is_string() && platform::equalSecret(proof->get<std::string>(), expectedProof);
}

}  // namespace

bool alreadyRunning(int64_t port, std::string_view secret) {
  if (port < 1 || port > 65535 || secret.empty()) return false;
  unsigned char bytes[32];
  if (!platform::strongRandom(bytes, sizeof bytes)) return false;
  const std::string nonce = base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  const std::string expected = pingProof(secret, port, nonce);
  asio::io_context ioc(1);
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::request<http::empty_body> req{http::verb::get, "/api/ping?nonce=" + nonce, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::user_agent, std::string(productName) + "/" + appVersion);
  req.keep_alive(false);
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024);
  bool ours = false;

  // One deadline for connect, request and answer together.
  stream.expires_after(1500ms);
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  stream.async_connect(ep, [&](beast::error_code ec) {
    if (ec) return;
    http::async_write(stream, req, [&](beast::error_code wec, size_t) {
      if (wec) return;
      http::async_read(stream, buffer, parser, [&](beast::error_code rec, size_t) {
        if (!rec) ours = isOurPing(parser.get().body(), expected);
      });
    });
  });
  try {
    ioc.run();
  } catch (...) {
    return false;
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.close();
  return ours;
}

Result<std::shared_ptr<HttpListener>> listenWithFallback() {
  const int64_t first = confView()->WebPort;
  Result<std::shared_ptr<HttpListener>> r;
  for (int64_t i = 0; i < 10; ++i) {
    // A nonsense setting near the top of the range must not overflow; its attempts fail anyway.
    const int64_t port = first > std::numeric_limits<int64_t>::max() - i ? first : first + i;
    if (port != first) {
      // Saved before the attempt, so the address below and a later start both use it.
      (void)updateConf([port](Config& c) { c.WebPort = port; });
    }
    r = openListener(listenAddr());
    if (!r.err) return r;
  }
  (void)updateConf([first](Config& c) { c.WebPort = first; });
  return r;
}

void restartListener() {
  {
    const std::shared_ptr<const Config> now = confView();
    std::lock_guard lock(listenMu);
    if (!serving || restartPending) return;
    if (now->WebPort == servingPort && now->LANAccess == servingLan) return;
    restartPending = true;
  }
  // The restarter: one short-lived thread per restart, owned by nobody after the signal.
  std::thread([] {
    std::this_thread::sleep_for(500ms);
    sendSignal(restartCh);
  }).detach();
}

std::string pageURL() { return "http://localhost:" + std::to_string(confView()->WebPort) + "/"; }

void printSetupAddress(const std::string& address) {
  std::printf("Finish the setup at %s\n", address.c_str());
  std::fflush(stdout);
}

void exitProcess(int status) {
  std::fflush(nullptr);
  // Background threads keep running until the very end; nothing is left to flush, because
  // every change is saved when it is made.
  std::_Exit(status);
}

void serveForever(bool openBrowserFirst) {
  for (bool first = true;; first = false) {
    Result<std::shared_ptr<HttpListener>> listener = listenWithFallback();
    if (listener.err) {
      platform::messageBox(productName, "Could not start the web page: " + listener.err.text);
      exitProcess(1);
    }
    {
      const Config now = getConf();  // the fallback has saved the port in use
      std::lock_guard lock(listenMu);
      serving = true;
      servingPort = now.WebPort;
      servingLan = now.LANAccess;
    }
    std::string address = listenerAddress(*listener.value);
    std::shared_ptr<HttpServer> server = startServer(std::move(listener.value), handler(), {}, routeTraits(routeTable()));
    // Read after the fallback: the address carries the port that was actually opened.
    const std::string token = currentSetupToken();
    const std::string url = token.empty() ? pageURL() : setupAddress(confView()->WebPort, token);
    if (!token.empty()) printSetupAddress(url);
    std::printf("%s listening on %s\n", productName, address.c_str());
    std::fflush(stdout);
    if (first && openBrowserFirst) platform::openBrowser(url);

    waitSignal(restartCh);
    {
      std::lock_guard lock(listenMu);
      serving = false;
      restartPending = false;
    }
    closeServer(*server);
    server.reset();
    std::this_thread::sleep_for(300ms);
  }
}

const std::string& releaseServiceBase() {
  static const std::string base = [] {
    const char* env = std::getenv("TVN_GH_API");
    return env && *env ? std::string(env) : std::string("https://api.github.com");
  }();
  return base;
}

}  // namespace tvn
