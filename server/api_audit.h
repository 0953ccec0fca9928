#pragma once
// The audit trail's side of the web server: who a request is, the line each change through a
// route leaves, and GET /api/audit with its CSV export.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.h"
#include "server/api.h"
#include "server/http.h"
#include "server/session.h"

namespace tvn {

// Who a request is in the audit trail: "<client address> <6 hex>" with a live session (the hex
// from a hash of its token, never the token), "<client address> setup" for the setup without a
// session, "<client address>" for anything else (a login attempt).
std::string auditWho(const HttpRequest& req, const std::optional<session>& s);

// The lines a POST through the route table leaves, who and time not set: kind, what, target and
// the outcome ("ok" or the error's text), worked out from the path and the request's body, never
// with a password or the webhook address. Empty for what changes nothing (the setup's folder
// check, the add-on check) and for an action that was queued (its job records itself when it
// has run).
std::vector<AuditLine> describeChange(std::string_view path, const HttpRequest& req, const Result<Json>& result);

// Records what describeChange gives, under auditWho. The dispatcher calls it after each POST
// handler that ran (not for a request its access rule refused).
void auditRequest(std::string_view path, const HttpRequest& req, const std::optional<session>& s,
                  const Result<Json>& result);

// GET /api/audit (login), written by hand for its CSV form. Query members, all optional:
//   kind    exact kind ("login", "action", ...);     who     case-insensitive substring of who
//   player  case-insensitive substring of the target; text   case-insensitive substring of any field
//   from, to  unix seconds, both inclusive (the page turns the local days it shows into seconds)
//   offset (default 0), limit (default 100, at most 500; more is cut to 500)
//   format  "csv" for the CSV download of every matching line (up to 100,000, no paging)
// Values are percent-decoded ('+' is a space). A number that does not read, a negative one or
// an unknown format: 400 {"error": "Invalid request"}. The JSON answer:
// {"total", "offset", "limit", "lines": [{"time", "who", "kind", "what", "target", "outcome"}]},
// newest first across audit.jsonl and its four older files.
void serveAudit(const HttpRequest& req, HttpResponse& res);
// The same over a given store (tests).
void serveAuditFrom(AuditStore& store, const HttpRequest& req, HttpResponse& res);

inline constexpr size_t auditPageDefault = 100;
inline constexpr size_t auditPageMax = 500;
inline constexpr size_t auditCsvMax = 100000;

}  // namespace tvn
