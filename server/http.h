#pragma once
// Plain HTTP request and answer records as the route handlers see them. The network side
// (server/http_server.cpp) fills and sends them; no handler sees the HTTP library.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvn {

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // as sent, e.g. "/api/state?x=1"
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::string remoteAddr;  // the peer as "host:port" ("[v6]:port" for IPv6)
  int route = -1;          // the route the server's lookup found (RouteTraits::route); -1 none
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The answer is sent this long after the handler returned, without holding a thread.
  std::chrono::milliseconds delay{0};
  // Work that runs once the answer has left; set with runAfterSent.
  std::shared_ptr<void> afterSent;
};

// The first header of that name (ignoring letter case), or nothing.
std::optional<std::string> headerValue(const HttpRequest& req, std::string_view name);
// All values of the headers of that name, in order.
std::vector<std::string> headerValues(const HttpRequest& req, std::string_view name);
// Sets (replaces) a header of the answer.
void setHeader(HttpResponse& res, std::string_view name, std::string value);
// Adds a header of the answer, keeping others of that name (Set-Cookie).
void addHeader(HttpResponse& res, std::string_view name, std::string value);
// The first header of the answer with that name (ignoring letter case), or nothing.
std::optional<std::string> responseHeader(const HttpResponse& res, std::string_view name);

// Makes work run once the answer has left: when the server has handed its last byte to the
// connection, or has dropped it (the connection or the server closed first, the handler's answer
// was replaced). It runs once, on the server's network thread (or the thread that dropped the
// answer), and must not block. Replaces work set before.
void runAfterSent(HttpResponse& res, std::function<void()> work);

// A plain-text answer: the text and one line feed, "text/plain; charset=utf-8", with
// X-Content-Type-Options "nosniff" (the 403, 404 and 405 answers).
void writeText(HttpResponse& res, int status, std::string_view text);

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// What the network side needs to know of a route before its handler runs.
struct RouteTraits {
  // Answered on the network thread itself: the handler never waits for the network, the game,
  // a file or a slow lock, and takes microseconds. Every other route runs on a handler thread.
  bool quick = false;
  // The route's own body limit, when below the server's; larger bodies are refused with 413
  // as soon as their length is known. 0: the server's limit.
  size_t maxBody = 0;
  // The place of the matched route in its table, handed to the handler with the request so the
  // route is looked up once; -1 when no route matched (or the table has no places).
  int route = -1;
};
// The traits of the route a method and path name (the defaults for unknown ones).
using RouteTraitsOf = std::function<RouteTraits(std::string_view method, std::string_view path)>;

}  // namespace tvn
