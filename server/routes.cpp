#include "server/routes.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "config/config.h"
#include "core/text.h"
#include "core/version.h"
#include "server/api.h"
#include "server/api_audit.h"
#include "server/api_bot.h"
#include "server/api_heartbeat.h"
#include "server/api_history.h"
#include "server/api_login.h"
#include "server/api_maps.h"
#include "server/api_messages.h"
#include "server/api_notify.h"
#include "server/api_options.h"
#include "server/api_players.h"
#include "server/api_live.h"
#include "server/guard.h"
#include "server/http_server.h"
#include "server/instance_keys.h"
#include "server/page.h"
#include "server/session.h"

namespace tvn {

namespace {

// Applies the route's access rule and runs its handler. Every POST that passed the access rule
// leaves its lines in the audit trail, with the handler's outcome.
void dispatch(const Route& r, const HttpRequest& req, HttpResponse& res) {
  std::optional<session> s;
  if (r.access == Access::login) {
    s = getSession(req);
    if (!s) return writeResult(res, errOf(ErrKind::notLoggedIn, notLoggedInText));
  } else if (r.access == Access::setup) {
    if (Err refused = setupAccess(req, &s)) return writeResult(res, refused);
  }
  if (r.raw) return r.raw(req, res);
  Result<Json> result = r.api(ApiCall{req, s, &res});
  if (r.method == "POST") auditRequest(r.path, req, s, result);
  writeResult(res, result);
}

}  // namespace

// The page's scripts and its style sheet are files of its own (no inline script, style or
// handler). It loads its two fonts from the web font service: style sheets from one origin,
// font files from the other. These must match the links in web/js/app.js.
const char* const pagePolicy =
    "default-src 'self'; "
    "style-src 'self' https://fonts.googleapis.com; "
    "font-src https://fonts.gstatic.com; "
    "script-src 'self'; "
    "connect-src 'self'";

void addRoute(RouteTable& table, std::string method, std::string path, HttpHandler handle) {
  table.push_back(Route{std::move(method), std::move(path), Access::open, nullptr, std::move(handle)});
}

void notFound(HttpResponse& res) { writeText(res, 404, "404 page not found"); }

HttpHandler routeHandler(RouteTable table) {
  auto routes = std::make_shared<const RouteTable>(std::move(table));
  return [routes](const HttpRequest& req, HttpResponse& res) {
    // The network side's lookup (routeTraits of the same table) named the route already.
    if (req.route >= 0 && static_cast<size_t>(req.route) < routes->size()) {
      const Route& r = (*routes)[static_cast<size_t>(req.route)];
      if (r.path == req.path && (r.method == req.method || (req.method == "HEAD" && r.method == "GET")))
        return dispatch(r, req, res);
    }
    std::vector<std::string> methods;  // of the path, for Allow
    for (const Route& r : *routes) {
      if (r.path != req.path) continue;
      if (r.method == req.method || (req.method == "HEAD" && r.method == "GET")) return dispatch(r, req, res);
      methods.push_back(r.method);
      if (r.method == "GET") methods.push_back("HEAD");
    }
    if (methods.empty()) return notFound(res);
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    std::string allow;
    for (const auto& m : methods) allow += (allow.empty() ? "" : ", ") + m;
    setHeader(res, "Allow", allow);
    writeText(res, 405, "Method Not Allowed");
  };
}

// Whether the request's Accept-Encoding takes gzip: named, and not with a weight of 0.
bool takesGzip(const HttpRequest& req) {
  for (const std::string& value : headerValues(req, "Accept-Encoding")) {
    for (std::string_view item : splitOn(value, ",")) {
      std::vector<std::string_view> parts = splitOn(item, ";");
      if (parts.empty() || !equalFold(trimSpace(parts[0]), "gzip")) continue;
      for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view p = trimSpace(parts[i]);
        if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=' && std::strtod(std::string(p.substr(2)).c_str(), nullptr) <= 0) return false;
      }
      return true;
    }
  }
  return false;
}

// The body of a page file: its gzip copy when the browser takes one. Caches keep the two apart.
void putPageBody(const HttpRequest& req, HttpResponse& res, std::string_view plain, std::string_view gz) {
  setHeader(res, "Vary", "Accept-Encoding");
  if (!gz.empty() && takesGzip(req)) {
    setHeader(res, "Content-Encoding", "gzip");
    res.body = std::string(gz);
  } else {
    res.body = std::string(plain);
  }
}

void servePage(const HttpRequest& req, HttpResponse& res) {
  if (std::optional<std::string> token = queryValue(req.target, "setup")) return serveSetupLink(req, res, *token);
  res.status = 200;
  setHeader(res, "Content-Type", "text/html; charset=utf-8");
  setHeader(res, "Cache-Control", "no-store");
  setHeader(res, "Content-Security-Policy", pagePolicy);
  putPageBody(req, res, pageBytes(), pageGzip());
}

namespace {

// One page file with its ETag and the given cache rule; 304 when the request names its ETag.
void serveFile(const PageFile& f, const char* cache, const HttpRequest& req, HttpResponse& res) {
  setHeader(res, "Cache-Control", cache);
  setHeader(res, "ETag", std::string(f.etag));
  for (const std::string& tag : headerValues(req, "If-None-Match")) {
    if (tag.find(f.etag) != std::string::npos || tag == "*") {
      res.status = 304;
      return;
    }
  }
  res.status = 200;
  setHeader(res, "Content-Type", std::string(f.type));
  putPageBody(req, res, f.body, f.gzip);
}

}  // namespace

void serveStatic(const HttpRequest& req, HttpResponse& res) {
  for (const PageFile& f : pageFiles()) {
    // The name changes with the content: a browser keeps the file for good.
    if (f.path == req.path) return serveFile(f, "public, max-age=31536000, immutable", req, res);
  }
  notFound(res);
}

void serveIcon(const HttpRequest& req, HttpResponse& res) { serveFile(pageIcon(), "public, max-age=86400", req, res); }

void servePing(const HttpRequest& req, HttpResponse& res) {
  Json answer = Json::object();
  answer["app"] = "tvn";
  answer["version"] = appVersion;
  if (std::optional<std::string> nonce = queryValue(req.target, "nonce")) {
    // The port this instance listens on: a proof relayed to another port does not pass there.
    std::string proof = ownPingProof(confView()->WebPort, *nonce);
    if (!proof.empty()) answer["proof"] = std::move(proof);
  }
  writeJSON(res, 200, answer);
}

RouteTable routeTable() {
  using enum Access;
  constexpr RouteTraits quick{true, smallBodyLimit};
  constexpr RouteTraits smallBody{false, smallBodyLimit};
  RouteTable table = {
      {"GET", "/", open, nullptr, servePage, quick},  // ?setup=TOKEN: sets the setup cookie, back to "/"
      {"GET", "/api/ping", open, nullptr, servePing, quick},  // ?nonce=N: adds the proof
      {"GET", "/favicon.ico", open, nullptr, serveIcon, quick},  // the program's icon, for browsers that ask here
      {"POST", "/api/login", open, postLogin, nullptr, smallBody},    // {password}; sets the cookie, delays a refusal
      {"POST", "/api/logout", login, postLogout, nullptr, smallBody},  // no body; drops the cookie
      {"GET", "/api/options", login, getOptions},
      {"POST", "/api/options", login, postOptions},  // {changes: {"file:key": text}}
      {"POST", "/api/heartbeat/check", login, postHeartbeatCheck},  // no body; the outcome shows in /api/state
      {"GET", "/api/maps", login, getMaps},
      {"POST", "/api/rotation", login, postRotation},  // {rotation: [text]}
      {"POST", "/api/fixnames", login, postFixNames},  // no body
      {"POST", "/api/presets", login, postPresets},    // {action: "save"|"delete", name, rotation: [text]}
      {"POST", "/api/console", login, postConsole},    // {cmd}
      {"GET", "/api/weapons", login, getWeapons},
      {"GET", "/api/state", open, nullptr, serveState},  // the polled answer: written by hand, see serveState
      {"GET", "/api/setup/scan", setup, getSetupScan},
      {"POST", "/api/setup/check", setup, postSetupCheck},  // {dir}
      {"POST", "/api/setup/save", setup, postSetupSave},    // {dir, rat_host, rat_user, lan_access, web_port, autostart, enable: {port, user, pass}}
      {"POST", "/api/action", login, postAction},          // {action, args}
      {"GET", "/api/actions", login, getActions},          // the action catalogue, asked once by the page
      {"GET", "/api/audit", login, nullptr, serveAudit},   // ?kind=&who=&player=&text=&from=&to=&offset=&limit=&format=csv; by hand for the CSV
      {"POST", "/api/autostart", login, postAutostart},    // {on}
      {"POST", "/api/quit", login, postQuit},              // no body
      {"POST", "/api/messages", login, postMessages},  // {enabled, interval, messages: [text]}
      {"POST", "/api/chatrights", login, postChatRights},  // no body
      {"POST", "/api/bot", login, postBot},  // {welcome, welcome_text, commands, rules, voting, vote_percent, filter, words, filter_kick, streaks, streak_steps, stats}
      {"POST", "/api/bot/resetstats", login, postBotResetStats},  // no body
      {"GET", "/api/players/seen", login, getPlayersSeen},  // ?q=&sort=&offset=&limit=: {total, offset, limit, players}
      {"GET", "/api/history", login, getHistory},  // ?range=24h|7d|30d; reads the day files
      {"GET", "/api/notify", login, getNotify},             // the address masked, the events and the trigger
      {"POST", "/api/notify", login, postNotify},           // {address?, events: [name], trigger}
      {"POST", "/api/notify/test", login, postNotifyTest},  // no body; waits up to 15 s for the service
  };
  // The page's style sheet, modules and icon, one row each (their paths carry their content hashes).
  for (const PageFile& f : pageFiles()) table.push_back({"GET", std::string(f.path), open, nullptr, serveStatic, quick});
  return table;
}

RouteTraitsOf routeTraits(const RouteTable& table) {
  auto routes = std::make_shared<const RouteTable>(table);
  return [routes](std::string_view method, std::string_view path) {
    const bool get = method == "GET" || method == "HEAD";
    for (size_t i = 0; i < routes->size(); ++i) {
      const Route& r = (*routes)[i];
      if (r.path != path) continue;
      if (r.method == method || (method == "HEAD" && r.method == "GET")) {
        RouteTraits t = r.traits;
        if (get && t.maxBody == 0) t.maxBody = smallBodyLimit;
        t.route = static_cast<int>(i);
        return t;
      }
    }
    // 404 and 405 answers are made without any wait.
    return RouteTraits{true, smallBodyLimit};
  };
}

HttpHandler handler() { return guard(routeHandler(routeTable())); }

}  // namespace tvn
