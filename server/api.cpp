/*
 * Turns request bodies into JSON values and handler results into responses. Both kinds of answer,
 * values and errors, end in writeJSON, so status, headers and the closing line feed are set in one
 * place.
 */
#include "server/api.h"

namespace tvn {

void writeJSON(HttpResponse& res, int status, const Json& value) {
  res.status = status;
  setHeader(res, "Content-Type", "application/json; charset=utf-8");
  setHeader(res, "Cache-Control", "no-store");
  res.body = dumpJson(value);
  res.body.push_back('\n');
}

void fail(HttpResponse& res, int status, std::string_view message) {
  Json body = Json::object();
  body["error"] = std::string(message);
  writeJSON(res, status, body);
}

void writeResult(HttpResponse& res, const Result<Json>& result) {
  // Tested before the plain error: a failed result that carries an object keeps its members, and
  // the error text replaces a member already named "error".
  if (result.err && result.value.is_object()) {
    Json body = result.value;
    body["error"] = result.err.text;
    return writeJSON(res, httpStatus(result.err.kind), body);
  }
  if (result.err) return fail(res, httpStatus(result.err.kind), result.err.text);
  writeJSON(res, 200, result.value);
}

Result<Json> readBody(const HttpRequest& req) {
  // Only the first bodyLimit bytes count: a value that does not end within them cannot parse.
  std::string_view body = req.body;
  if (body.size() > bodyLimit) body = body.substr(0, bodyLimit);
  Result<Json> r;
  if (body.empty()) {
    r.err = error("the request body is empty");
    return r;
  }
  r = parseFirstJson(body);
  // The parser's own text is dropped, so callers see one fixed message.
  if (r.err) r.err = error("the request body is not valid JSON");
  return r;
}

Result<Json> readBodyObject(const HttpRequest& req) {
  Result<Json> r = readBody(req);
  if (!r.err && !r.value.is_object()) {
    r.value = Json();
    r.err = error("the request body is not a JSON object");
  }
  return r;
}

}  // namespace tvn
