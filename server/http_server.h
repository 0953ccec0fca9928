#pragma once
// The HTTP/1.1 server under the route table. One network thread does all socket work
// asynchronously, so idle keep-alive connections cost no thread. Quick routes (the page, the
// ping) are answered right there; every other request runs on a shared pool of handler threads
// (growing on demand up to handlerThreadCap), so one slow handler never delays another request.
// Every socket is close-on-exec. The library stays inside http_server.cpp.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/err.h"
#include "server/http.h"

namespace tvn {

// An open listening TCP socket, not yet served.
struct HttpListener;
// A running server: its network thread, listener and connections.
struct HttpServer;

struct ServerLimits {
  // The whole request header must arrive within this time of starting to wait for it; this
  // also bounds how long an idle keep-alive connection stays open.
  std::chrono::milliseconds headerTimeout{10000};
  // The body must arrive within this time after the header.
  std::chrono::milliseconds bodyTimeout{30000};
  // An answer must be taken by the client within this time.
  std::chrono::milliseconds writeTimeout{60000};
  // An answer of which the socket has taken no byte for this long (the client reads nothing,
  // or its pipelined answers pile up unread) makes its connection give way to a new one when
  // the table is full, like a connection still sending its header. The one that took bytes
  // longest ago gives way first, so a client that reads never goes before one that does not.
  // A newcomer that finds the table full of younger stalls waits at most this long for one.
  std::chrono::milliseconds stallEvictable{500};
  // An answer of which the socket has taken no byte for this long is cut off and its connection
  // reset. A slow client that keeps taking bytes is bound only by writeTimeout.
  std::chrono::milliseconds stallTimeout{5000};
  // The system's send buffer of each connection, in bytes (the system may double it); 0 leaves
  // it to the system, which may let it grow to megabytes. It bounds the memory that a client
  // that does not read can pin, and makes such a client stall its answer early.
  size_t sendBuffer = 64 * 1024;
  // Larger bodies are answered with 413 and the connection is closed.
  size_t maxBody = 1 << 20;
  // At most this many connections are open at once. When the table is full, a new connection
  // takes the place of the one that has waited longest without a complete request (idle
  // keep-alive, or still sending its header or body) or whose answer has stalled longest (past
  // stallEvictable). While the answers being written have not stalled that long, the new one
  // waits for one to (further newcomers wait in the system's queue meanwhile); when every
  // connection is busy with a request, or none has stalled by then, it is closed.
  size_t maxConnections = 1024;
  // At most this many open connections per client address other than loopback, so that one
  // device on the network cannot fill the table; a further one is closed at once.
  size_t maxPerAddress = 64;
  // Counts loopback clients per address too (tests, which have only loopback addresses).
  bool perAddressOnLoopback = false;
};

// The body limit of routes that take small bodies (RouteTraits::maxBody).
inline constexpr size_t smallBodyLimit = 64 * 1024;

// The most handler threads that run at once, over all servers of the process.
inline constexpr size_t handlerThreadCap = 32;

// Opens a listener on "host:port" (an IPv4 or IPv6 address, "[v6]:port" for the latter).
// Errors read like "listen tcp 127.0.0.1:8787: bind: address already in use".
Result<std::shared_ptr<HttpListener>> openListener(const std::string& hostPort);
// The address the listener is bound to, as "host:port".
std::string listenerAddress(const HttpListener& listener);

// Starts serving the listener with handler on a network thread of its own. A handler's answer
// to HEAD is sent without its body. traitsOf (optional) tells which requests are answered on the
// network thread and which have a smaller body limit. A body over the limit is answered 413
// with a JSON {"error": ...}; a Transfer-Encoding other than "chunked" alone is answered 501
// (an unknown coding) or 400 (a malformed one).
std::shared_ptr<HttpServer> startServer(std::shared_ptr<HttpListener> listener, HttpHandler handler,
                                        ServerLimits limits = {}, RouteTraitsOf traitsOf = nullptr);
// Closes the listener and every open connection at once (requests in progress are cut off) and
// returns when the port is free again. Handlers still running finish on their own; their answers
// are dropped. Dropping the last reference to a server closes it too.
void closeServer(HttpServer& server);

}  // namespace tvn
