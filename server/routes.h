#pragma once
// The route table as data: method, exact path, who may call it, and the handler. The dispatcher
// applies the access rule once and writes what a handler returns. A GET route also answers HEAD
// (the server leaves the body out); a path that is not in the table gets the plain 404, and a
// path that is there but not for the request's method gets 405 with an Allow header.
#include <string>
#include <vector>

#include "server/api.h"
#include "server/http.h"

namespace tvn {

enum class Access {
  open,   // anyone the request guard admits
  setup,  // before the setup: a client on this PC; after it: a live session
  login,  // a live session
};

struct Route {
  std::string method;  // "GET" or "POST"
  std::string path;    // exact, without query
  Access access = Access::open;
  ApiHandler api;      // the common form: a value answered 200 as JSON, or an error by its kind
  HttpHandler raw;     // instead of api, for answers that set headers or delays (page, login)
  // quick: answered on the network thread (only for handlers that never block: no Remote
  // Admin, no file, no scan, no wait); maxBody: smallBodyLimit for routes whose body is a few
  // bytes, 0 for the server's limit.
  RouteTraits traits = {};
};

using RouteTable = std::vector<Route>;

// A raw route with open access (tests build small tables this way).
void addRoute(RouteTable& table, std::string method, std::string path, HttpHandler handle);

// Dispatches over a table.
HttpHandler routeHandler(RouteTable table);

// The program's routes.
RouteTable routeTable();

// The traits of a table's routes for the network side, with the matched route's place, which
// routeHandler of the same table takes from the request instead of looking again. Unknown paths
// are quick (they get the plain 404) and every GET takes only a small body.
RouteTraitsOf routeTraits(const RouteTable& table);

// The request handler of one listening period: the guard around the route table, built anew
// (with the page bytes of this moment) on every call.
HttpHandler handler();

// "404 page not found" as plain text.
void notFound(HttpResponse& res);

// GET /: the page with its headers and content-security policy. With a query parameter
// "setup", the setup link instead (serveSetupLink): the cookie for the right token, and a
// redirect to "/".
void servePage(const HttpRequest& req, HttpResponse& res);
// GET /static/...: one of the page's files (pageFiles), with its ETag and a long cache; 304 when
// the request's If-None-Match names its ETag, 404 for a path that is not one of them.
void serveStatic(const HttpRequest& req, HttpResponse& res);
// GET /favicon.ico: the program's icon (pageIcon, an SVG), with its ETag and a day's cache (the
// address stays when the icon changes); 304 when the request's If-None-Match names its ETag.
void serveIcon(const HttpRequest& req, HttpResponse& res);
// GET /api/ping: {"app":"tvn","version":...}, how a second start recognises a running instance.
// With a query parameter "nonce" of the right shape, also "proof": ownPingProof for the
// configured web port (left out when this process has no ping secret).
void servePing(const HttpRequest& req, HttpResponse& res);

// The page's content-security policy.
extern const char* const pagePolicy;

}  // namespace tvn
