#include "server/guard.h"

#include <boost/asio/ip/address.hpp>

#include "config/config.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tvn {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;

// The host part of "host:port" or "[host]:port", following the usual split rules: a value
// without a port, with stray brackets or with several colons outside brackets is no
// host:port value at all.
std::optional<std::string_view> splitHost(std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t openFrom = 0, closeFrom = 0;  // where stray brackets are looked for
  if (hostport.front() == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
    host = hostport.substr(1, end - 1);
    openFrom = 1;
    closeFrom = end + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hostport.find('[', openFrom) != std::string_view::npos) return std::nullopt;
  if (hostport.find(']', closeFrom) != std::string_view::npos) return std::nullopt;
  return host;
}

// A literal IPv4 or IPv6 address without a zone; IPv4-mapped IPv6 addresses become IPv4.
std::optional<address> parseIP(std::string_view text) {
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  address a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()));
  }
  return a;
}

std::optional<address> remoteIP(std::string_view remoteAddr) {
  std::optional<std::string_view> host = splitHost(remoteAddr);
  if (!host) return std::nullopt;
  return parseIP(*host);
}

bool isPrivate(const address& a) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  return (a.to_v6().to_bytes()[0] & 0xFE) == 0xFC;  // fc00::/7
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view trimBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string listenAddr() {
  Config c = getConf();
  return std::string(c.LANAccess ? "0.0.0.0" : "127.0.0.1") + ":" + std::to_string(c.WebPort);
}

std::optional<std::string> clientIP(const HttpRequest& req) {
  std::optional<address> a = remoteIP(req.remoteAddr);
  if (!a) return std::nullopt;
  return a->to_string();
}

bool isLocal(const HttpRequest& req) {
  std::optional<address> a = remoteIP(req.remoteAddr);
  return a && a->is_loopback();
}

bool addressAllowed(std::string_view remoteAddr, bool lanAccess) {
  std::optional<address> a = remoteIP(remoteAddr);
  if (!a) return false;
  if (a->is_loopback()) return true;
  return lanAccess && isPrivate(*a);
}

bool allowed(const HttpRequest& req) {
  // Parse first: an unparseable peer needs no settings copy.
  if (!remoteIP(req.remoteAddr)) return false;
  return addressAllowed(req.remoteAddr, confView()->LANAccess);
}

namespace {

// The Host rule; the system's DNS domain is asked (through domainOf) only for the machine's own
// name followed by a suffix that is not local.
template <typename DomainOf>
bool hostRule(std::string_view host, std::string_view machineName, DomainOf domainOf) {
  if (std::optional<std::string_view> h = splitHost(host)) host = *h;
  std::string lower = toLower(host);
  std::string_view h = trimBrackets(lower);
  if (parseIP(h)) return true;
  if (h == "localhost") return true;
  if (h.find('.') == std::string_view::npos) return true;
  if (endsWith(h, ".local") || endsWith(h, ".lan")) return true;
  std::string name = toLower(machineName);
  if (name.empty() || h.size() <= name.size() + 1 || h.substr(0, name.size()) != name || h[name.size()] != '.') return false;
  std::string_view rest = h.substr(name.size() + 1);
  for (std::string_view local : {"home", "home.arpa", "internal", "localdomain"}) {
    if (rest == local || endsWith(rest, "." + std::string(local))) return true;
  }
  std::string dom = toLower(domainOf());
  while (!dom.empty() && dom.back() == '.') dom.pop_back();
  return !dom.empty() && rest == dom;
}

}  // namespace

bool hostOKFor(std::string_view host, std::string_view machineName, std::string_view domain) {
  return hostRule(host, machineName, [&] { return std::string(domain); });
}

bool hostOK(std::string_view host) {
  // Only dotted names that are neither addresses nor local suffixes need the host name; the
  // system is asked lazily so the common cases cost nothing.
  if (hostOKFor(host, "")) return true;
  return hostRule(host, platform::hostName(), [] { return platform::dnsDomain(); });
}

HttpHandler guard(HttpHandler next) {
  return [next = std::move(next)](const HttpRequest& req, HttpResponse& res) {
    bool ok = allowed(req) && hostOK(headerValue(req, "Host").value_or(""));
    if (ok && req.method == "POST") ok = headerValue(req, "X-TVN") == std::optional<std::string>("1");
    if (!ok) {
      writeText(res, 403, "Forbidden");
      return;
    }
    setHeader(res, "X-Frame-Options", "DENY");
    next(req, res);
  };
}

}  // namespace tvn
