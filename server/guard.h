#pragma once
// The request guard: who may talk to the panel at all. Every request passes it before the
// route table: the client address, the Host value (against DNS rebinding), the X-TVN marker on
// every POST (against cross-site form posts), and the frame denial.
#include <optional>
#include <string>
#include <string_view>

#include "server/http.h"

namespace tvn {

// The listen address for the configured web port: "127.0.0.1:PORT", or "0.0.0.0:PORT" with
// LAN access on.
std::string listenAddr();

// The client's IP address in canonical text form (an IPv4-mapped IPv6 address as plain IPv4),
// taken from the connection's remote address; nothing when that does not parse (a zone counts
// as not parsing).
std::optional<std::string> clientIP(const HttpRequest& req);
// The client is on this PC (127.0.0.0/8 or ::1).
bool isLocal(const HttpRequest& req);

// The client-address rule with LAN access read from the settings now.
bool allowed(const HttpRequest& req);
// The same rule for a remote address text ("ip:port" or "[v6]:port") and a LAN setting.
bool addressAllowed(std::string_view remoteAddr, bool lanAccess);

// The Host rule, with the computer's host name and DNS domain asked of the system now when
// needed. Admitted: literal addresses, "localhost", single-label names, names under .local or
// .lan, and the computer's own name followed by a local suffix (.home, .home.arpa, .internal,
// .localdomain) or by the system's own DNS domain. The computer's name under any other domain
// is refused: a page on an outside domain could rebind that name to this PC.
bool hostOK(std::string_view host);
// The same rule for a given computer name and DNS domain (empty: none).
bool hostOKFor(std::string_view host, std::string_view machineName, std::string_view domain = "");

// Wraps next with the guard: refused requests get 403 plain "Forbidden"; admitted ones get
// X-Frame-Options "DENY" and go on to next.
HttpHandler guard(HttpHandler next);

}  // namespace tvn
