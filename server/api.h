#pragma once
// How every API handler reads its body and answers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/err.h"
#include "core/json.h"
#include "server/http.h"
#include "server/session.h"

namespace tvn {

inline constexpr size_t bodyLimit = 200000;

// Answers value as compact JSON and one line feed ("application/json; charset=utf-8",
// "no-store"); "<", ">" and "&" in texts are escaped.
void writeJSON(HttpResponse& res, int status, const Json& value);
// Answers {"error": message} with that status.
void fail(HttpResponse& res, int status, std::string_view message);
// The first JSON value of the body (within the first 200,000 bytes). An empty body, a value that
// does not end within the limit, or text that is no JSON is an error. Callers decode members
// with the readers of core/json.h (names match without regard to letter case); a member of the
// wrong type makes the body unreadable, so callers treat a false from those readers as an error.
Result<Json> readBody(const HttpRequest& req);
// readBody that also requires a JSON object.
Result<Json> readBodyObject(const HttpRequest& req);

// What a handler gets: the request, and the caller's session on login routes (and on setup
// routes once the setup is done); nothing on open routes.
struct ApiCall {
  const HttpRequest& req;
  std::optional<session> s;
  // The answer under way, for the few handlers that add headers or a delay (the login's cookie
  // and its pause after a wrong password); the dispatcher writes its status and body. May be
  // null when a test calls a handler directly.
  HttpResponse* res = nullptr;
};

// A route handler: a JSON value answered with 200, or an error answered by its kind
// (httpStatus) as {"error": text}.
using ApiHandler = std::function<Result<Json>(const ApiCall&)>;

// Writes what a handler returned: writeJSON(200, value) or fail(httpStatus(kind), text); an
// error that comes with an object value answers that object's members beside "error".
void writeResult(HttpResponse& res, const Result<Json>& result);

}  // namespace tvn
