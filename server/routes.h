#pragma once
// The route table: method and exact path to a handler. A GET route also answers HEAD (the server
// leaves the body out); a path that is not in the table gets the plain 404, and a path that is
// there but not for the request's method gets 405 with an Allow header.
#include <string>
#include <vector>

#include "server/http.h"

namespace tvn {

struct Route {
  std::string method;  // "GET" or "POST"
  std::string path;    // exact, without query
  HttpHandler handle;
};

using RouteTable = std::vector<Route>;

void addRoute(RouteTable& table, std::string method, std::string path, HttpHandler handle);

// Dispatches over a table.
HttpHandler routeHandler(RouteTable table);

// The program's routes.
RouteTable routeTable();

// POST /api/messages and /api/chatrights (server/api_messages.cpp).
void messagesHandlers(RouteTable& table);
// POST /api/bot and /api/bot/resetstats (server/api_bot.cpp).
void botHandlers(RouteTable& table);

// The request handler of one listening period: the guard around the route table, built anew
// (with the page bytes of this moment) on every call.
HttpHandler handler();

// "404 page not found" as plain text.
void notFound(HttpResponse& res);

// GET /: the page with its headers and content-security policy.
void servePage(const HttpRequest& req, HttpResponse& res);
// GET /api/ping: {"app":"tvn","version":...}, how a second start recognises a running instance.
void servePing(const HttpRequest& req, HttpResponse& res);

// The page's content-security policy.
extern const char* const pagePolicy;

}  // namespace tvn
