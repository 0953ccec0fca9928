#include "server/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/json.h"
#include "platform/platform.h"

namespace tvn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct HttpListener {
  // Each listening period has its own network context; the server that takes the listener runs it.
  std::unique_ptr<asio::io_context> ioc = std::make_unique<asio::io_context>(1);
  tcp::acceptor acceptor{*ioc};
  std::string address;
};

namespace {

constexpr size_t headerLimit = 64 * 1024;
constexpr auto lingerTime = 1s;          // how long a closing connection drains unread input
constexpr auto handlerThreadIdle = 60s;  // an idle handler thread ends after this

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string endpointText(const tcp::endpoint& ep) {
  const asio::ip::address& a = ep.address();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// ---- handler threads -------------------------------------------------------------------

// The pool lives for the whole process and is shared by every server, so a handler that is
// still running when its server closes simply finishes. Threads are started on demand up to
// handlerThreadCap and end after a minute without work.
struct HandlerPool {
  std::mutex poolMu;  // guards everything below
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  size_t threads = 0;  // started and not ended
  size_t idle = 0;     // waiting for a task
};

HandlerPool& handlerPool() {
  // Never destroyed: detached handler threads may still wait on it while the process exits.
  static HandlerPool* pool = new HandlerPool;
  return *pool;
}

void handlerThread() {
  HandlerPool& pool = handlerPool();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(pool.poolMu);
      ++pool.idle;
      bool got = pool.wake.wait_for(lock, handlerThreadIdle, [&] { return !pool.tasks.empty(); });
      --pool.idle;
      if (!got) {
        --pool.threads;
        return;
      }
      task = std::move(pool.tasks.front());
      pool.tasks.pop_front();
    }
    task();
  }
}

// Queues the task for a handler thread. False when no thread exists and none can be started.
bool runOnHandlerThread(std::function<void()> task) {
  HandlerPool& pool = handlerPool();
  std::lock_guard lock(pool.poolMu);
  pool.tasks.push_back(std::move(task));
  if (pool.idle >= pool.tasks.size()) {
    pool.wake.notify_one();
    return true;
  }
  if (pool.threads >= handlerThreadCap) return true;  // the next free thread takes it
  try {
    std::thread(handlerThread).detach();
    ++pool.threads;
  } catch (const std::system_error&) {
    if (pool.threads == 0) {
      pool.tasks.pop_back();
      return false;
    }
  }
  return true;
}

// ---- the server --------------------------------------------------------------------------

struct ServerCore;

// Where handler threads hand their answers back. core is cleared (under mailboxMu) before the
// server is destroyed, so a late answer is simply dropped.
struct Mailbox {
  std::mutex mailboxMu;
  ServerCore* core = nullptr;
};

struct Conn {
  Conn(ServerCore& owner, uint64_t connId, tcp::socket socket, std::string peer);

  ServerCore& core;
  uint64_t id;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  asio::steady_timer delayTimer;
  // Cuts off a write that stalls or outlasts its time (see startWriting).
  asio::steady_timer stallTimer;
  std::string remote;
  std::array<char, 4096> drain{};
  // The client address counted against ServerLimits::maxPerAddress; empty for loopback.
  std::string limitKey;
  // In ServerCore::waiting: no complete request yet (idle, or header or body still arriving).
  bool waiting = false;
  std::list<Conn*>::iterator waitPos;
  // In ServerCore::writing: an answer (or a 100 Continue) is being written.
  bool writing = false;
  std::list<Conn*>::iterator writePos;
  // When it began to wait for a request, or when the socket last took bytes of its answer.
  Clock::time_point since;
  // The end of the whole answer's time (ServerLimits::writeTimeout).
  Clock::time_point writeDeadline;
  // Of the request being read or answered.
  RouteTraits traits;
  unsigned version = 11;
  bool keepAlive = true;
  bool headOnly = false;
  bool closed = false;
};

// Everything below is touched only on the network thread, except mailbox.
struct ServerCore {
  std::shared_ptr<HttpListener> listener;
  asio::io_context& ioc;
  std::shared_ptr<const HttpHandler> handler;
  ServerLimits limits;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  RouteTraitsOf traitsOf;
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns;
  // The connections without a complete request, the longest waiting first: the first to give
  // way when the table is full.
  std::list<Conn*> waiting;
  // The connections writing an answer, the one whose socket took bytes longest ago first: it
  // gives way too once it has stalled for ServerLimits::stallEvictable.
  std::list<Conn*> writing;
  std::unordered_map<std::string, size_t> perAddress;  // open connections per limitKey
  uint64_t nextId = 1;
  bool closed = false;
  asio::steady_timer acceptRetry;
  std::chrono::milliseconds acceptBackoff{0};
  // A newcomer that found the table full of answers that have not stalled long enough to give
  // way: it waits here (no further accept meanwhile, so later ones wait in the system's queue)
  // until one has, for at most heldUntil.
  std::optional<tcp::socket> held;
  Clock::time_point heldUntil;

  ServerCore(std::shared_ptr<HttpListener> l, HttpHandler h, ServerLimits lim, RouteTraitsOf traits)
      : listener(std::move(l)),
        ioc(*listener->ioc),
        handler(std::make_shared<const HttpHandler>(std::move(h))),
        limits(lim),
        traitsOf(std::move(traits)),
        acceptRetry(ioc) {}
};

Conn::Conn(ServerCore& owner, uint64_t connId, tcp::socket socket, std::string peer)
    : core(owner),
      id(connId),
      stream(std::move(socket)),
      delayTimer(owner.ioc),
      stallTimer(owner.ioc),
      remote(std::move(peer)) {}

using ConnPtr = std::shared_ptr<Conn>;

void readRequest(const ConnPtr& c);

// The connection starts waiting for a request (again): it goes to the back of the line.
void startWaiting(Conn& c) {
  if (c.waiting) c.core.waiting.erase(c.waitPos);
  c.waitPos = c.core.waiting.insert(c.core.waiting.end(), &c);
  c.waiting = true;
  c.since = Clock::now();
}

void stopWaiting(Conn& c) {
  if (!c.waiting) return;
  c.core.waiting.erase(c.waitPos);
  c.waiting = false;
}

// The socket took bytes of the answer: the connection goes to the back of the writers' line and
// has ServerLimits::stallTimeout again before its write is cut off.
void writeProgressed(Conn& c) {
  ServerCore& core = c.core;
  if (c.writing) core.writing.splice(core.writing.end(), core.writing, c.writePos);
  else c.writePos = core.writing.insert(core.writing.end(), &c);
  c.writing = true;
  c.since = Clock::now();
}

void stopWriting(Conn& c) {
  if (!c.writing) return;
  c.core.writing.erase(c.writePos);
  c.writing = false;
  c.stallTimer.cancel();
}

void hardClose(const ConnPtr& c);

// Closes a connection whose answer is cut off with a reset, so that the bytes still queued for
// a client that does not read are dropped at once instead of being held by the system.
void cutOff(const ConnPtr& c) {
  beast::error_code ec;
  c->stream.socket().set_option(asio::socket_base::linger(true, 0), ec);
  hardClose(c);
}

// When the write must end: ServerLimits::stallTimeout after the socket last took bytes, and
// no later than ServerLimits::writeTimeout after the answer began.
Clock::time_point writeEnd(const Conn& c) { return std::min(c.since + c.core.limits.stallTimeout, c.writeDeadline); }

// Waits for the end of the write; progress in the meantime moves the end and the wait goes on.
void watchWrite(const ConnPtr& c) {
  c->stallTimer.expires_at(writeEnd(*c));
  c->stallTimer.async_wait([c](beast::error_code ec) {
    if (ec || c->closed || !c->writing) return;
    if (Clock::now() >= writeEnd(*c)) return cutOff(c);
    watchWrite(c);
  });
}

// An answer (or a 100 Continue) starts: the connection is busy and out of the waiting line, and
// its write is watched instead of timed by the stream, so that each write the socket takes
// counts as progress without re-arming a timer.
void startWriting(const ConnPtr& c) {
  stopWaiting(*c);
  c->stream.expires_never();
  c->writeDeadline = Clock::now() + c->core.limits.writeTimeout;
  writeProgressed(*c);
  watchWrite(c);
}

void hardClose(const ConnPtr& c) {
  if (c->closed) return;
  c->closed = true;
  stopWaiting(*c);
  stopWriting(*c);
  if (!c->limitKey.empty()) {
    auto it = c->core.perAddress.find(c->limitKey);
    if (it != c->core.perAddress.end() && --it->second == 0) c->core.perAddress.erase(it);
  }
  c->delayTimer.cancel();
  beast::error_code ec;
  c->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  c->stream.close();
  c->core.conns.erase(c->id);
}

// Ends the connection after an answer that says "Connection: close": stop sending, then read and
// discard what the client still sends for a moment, so that closing does not reset the
// connection before the client has read the answer.
void drainThenClose(const ConnPtr& c) {
  c->stream.async_read_some(asio::buffer(c->drain), [c](beast::error_code ec, size_t) {
    if (ec || c->closed) return hardClose(c);
    drainThenClose(c);
  });
}

void lingerClose(const ConnPtr& c) {
  if (c->closed) return;
  beast::error_code ec;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return hardClose(c);
  c->stream.expires_after(lingerTime);
  drainThenClose(c);
}

// An answer on its way out, with the serializer that writes it step by step.
struct Outgoing {
  http::response<http::string_body> msg;
  http::response_serializer<http::string_body> serializer{msg};
  std::shared_ptr<void> afterSent;  // HttpResponse::afterSent: runs when this is let go
};

// Writes the answer one socket write at a time, so that each write the socket takes restarts
// the stall limit; a slow reader that keeps taking bytes is bound only by the whole answer's
// time. A write that fails closes the connection.
void writeSteps(const ConnPtr& c, const std::shared_ptr<Outgoing>& out) {
  http::async_write_some(c->stream, out->serializer, [c, out](beast::error_code ec, size_t taken) {
    if (c->closed) return;
    if (ec) return hardClose(c);
    if (!out->serializer.is_done()) {
      if (taken > 0) writeProgressed(*c);
      return writeSteps(c, out);
    }
    stopWriting(*c);
    out->afterSent.reset();  // the last byte is handed over
    if (!out->msg.keep_alive()) return lingerClose(c);
    readRequest(c);
  });
}

void writeAnswer(const ConnPtr& c, HttpResponse answer, bool closeAfter = false) {
  if (c->closed) return;
  auto out = std::make_shared<Outgoing>();
  out->afterSent = std::move(answer.afterSent);
  http::response<http::string_body>* msg = &out->msg;
  msg->version(c->version);
  if (answer.status < 100 || answer.status > 999) {
    answer = HttpResponse{};
    writeText(answer, 500, "Internal Server Error");
  }
  msg->result(static_cast<unsigned>(answer.status));
  for (auto& [name, value] : answer.headers) {
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
        beast::iequals(name, "Connection"))
      continue;
    msg->insert(name, value);
  }
  size_t length = answer.body.size();
  if (c->headOnly) {
    msg->content_length(length);  // what GET would send, without the bytes
  } else {
    msg->body() = std::move(answer.body);
    msg->prepare_payload();
  }
  msg->keep_alive(c->keepAlive && !closeAfter);
  startWriting(c);
  writeSteps(c, out);
}

// An answer of the server itself (bad request, too large, overloaded); the connection closes.
void refuse(const ConnPtr& c, int status, std::string_view text) {
  HttpResponse answer;
  writeText(answer, status, text);
  c->headOnly = false;
  writeAnswer(c, std::move(answer), true);
}

// A body over the limit: the page shows the error text of a JSON answer.
void refuseTooLarge(const ConnPtr& c) {
  HttpResponse answer;
  answer.status = 413;
  answer.body = Json{{"error", "The request is too large."}}.dump() + "\n";
  setHeader(answer, "Content-Type", "application/json; charset=utf-8");
  setHeader(answer, "X-Content-Type-Options", "nosniff");
  c->headOnly = false;
  writeAnswer(c, std::move(answer), true);
}

// The Transfer-Encoding rule: "chunked" alone is read; a known-malformed list is 400 and
// any other coding 501, instead of reading such a body as empty. 0 when acceptable.
int transferEncodingStatus(const http::request<http::string_body>& req) {
  if (req.count(http::field::transfer_encoding) == 0) return 0;
  if (req.count(http::field::content_length) > 0) return 400;  // two framings: ambiguous
  std::vector<std::string> codings;
  for (const auto& field : req) {
    if (field.name() != http::field::transfer_encoding) continue;
    std::string_view v(field.value().data(), field.value().size());
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view part = v.substr(0, comma);
      v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      if (part.empty()) continue;
      std::string lower(part);
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      codings.push_back(std::move(lower));
    }
  }
  if (codings.empty()) return 400;
  size_t chunked = std::count(codings.begin(), codings.end(), "chunked");
  if (chunked > 1 || (chunked == 1 && codings.back() != "chunked")) return 400;
  if (codings.size() == 1 && chunked == 1) return 0;
  return 501;
}

void deliver(ServerCore* core, uint64_t id, HttpResponse answer) {
  auto it = core->conns.find(id);
  if (it == core->conns.end()) return;  // closed meanwhile
  ConnPtr c = it->second;
  if (answer.delay <= std::chrono::milliseconds::zero()) return writeAnswer(c, std::move(answer));
  c->delayTimer.expires_after(answer.delay);
  c->delayTimer.async_wait([c, answer = std::move(answer)](beast::error_code ec) mutable {
    if (ec || c->closed) return;
    writeAnswer(c, std::move(answer));
  });
}

// Called on a handler thread.
void postAnswer(const std::shared_ptr<Mailbox>& mailbox, uint64_t id, HttpResponse answer) {
  std::lock_guard lock(mailbox->mailboxMu);
  if (!mailbox->core) return;
  ServerCore* core = mailbox->core;
  asio::post(core->ioc, [core, id, answer = std::move(answer)]() mutable { deliver(core, id, std::move(answer)); });
}

void dispatch(const ConnPtr& c) {
  auto& req = c->parser->get();
  HttpRequest request;
  request.method = std::string(req.method_string());
  request.target = std::string(req.target());
  request.path = request.target.substr(0, request.target.find('?'));
  for (const auto& field : req) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(req.body());
  request.remoteAddr = c->remote;
  request.route = c->traits.route;
  c->version = req.version();
  c->keepAlive = req.keep_alive();
  c->headOnly = req.method() == http::verb::head;
  c->parser.reset();

  if (c->traits.quick) {
    // Answered here: the handler takes microseconds, a thread switch would cost more.
    HttpResponse answer;
    try {
      (*c->core.handler)(request, answer);
    } catch (...) {
      answer = HttpResponse{};
      writeText(answer, 500, "Internal Server Error");
    }
    return deliver(&c->core, c->id, std::move(answer));
  }

  auto task = [mailbox = c->core.mailbox, handler = c->core.handler, id = c->id, request = std::move(request)] {
    HttpResponse answer;
    try {
      (*handler)(request, answer);
    } catch (...) {
      answer = HttpResponse{};
      writeText(answer, 500, "Internal Server Error");
    }
    postAnswer(mailbox, id, std::move(answer));
  };
  if (!runOnHandlerThread(std::move(task))) refuse(c, 503, "Service Unavailable");
}

// A parse error gets an answer; a time-out, a reset or a client that left gets none.
void readFailed(const ConnPtr& c, beast::error_code ec) {
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return refuse(c, 400, "Bad Request");
  hardClose(c);
}

void onBody(const ConnPtr& c, beast::error_code ec) {
  if (c->closed) return;
  c->stream.expires_never();  // the handler may take its time; the network thread waits for nothing
  if (ec == http::error::body_limit) return refuseTooLarge(c);
  if (ec) return readFailed(c, ec);
  stopWaiting(*c);
  dispatch(c);
}

void readBody(const ConnPtr& c) {
  c->stream.expires_after(c->core.limits.bodyTimeout);
  http::async_read(c->stream, c->buffer, *c->parser, [c](beast::error_code ec, size_t) { onBody(c, ec); });
}

void onHeader(const ConnPtr& c, beast::error_code ec) {
  if (c->closed) return;
  if (ec == http::error::header_limit) return refuse(c, 431, "Request Header Fields Too Large");
  // The parser already refuses a Content-Length above the body limit while reading the header.
  if (ec == http::error::body_limit) return refuseTooLarge(c);
  if (ec) return readFailed(c, ec);
  auto& req = c->parser->get();
  c->version = req.version();
  size_t hosts = req.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return refuse(c, 400, "Bad Request");
  if (int status = transferEncodingStatus(req)) {
    return refuse(c, status, status == 501 ? "Not Implemented" : "Bad Request");
  }
  c->traits = {};
  if (c->core.traitsOf) {
    std::string_view target(req.target().data(), req.target().size());
    std::string_view method(req.method_string().data(), req.method_string().size());
    c->traits = c->core.traitsOf(method, target.substr(0, target.find('?')));
  }
  size_t bodyLimit = c->core.limits.maxBody;
  if (c->traits.maxBody > 0 && c->traits.maxBody < bodyLimit) bodyLimit = c->traits.maxBody;
  c->parser->body_limit(bodyLimit);  // a chunked body is counted as it comes
  boost::optional<uint64_t> length = c->parser->content_length();
  if (length && *length > bodyLimit) return refuseTooLarge(c);

  bool bodyComing = c->parser->chunked() || (length && *length > 0);
  if (bodyComing && req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue")) {
    static const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    // Behind unread answers of pipelined requests this may stall like an answer.
    startWriting(c);
    asio::async_write(c->stream, asio::buffer(goOn), [c](beast::error_code wec, size_t) {
      if (c->closed) return;
      if (wec) return hardClose(c);
      stopWriting(*c);
      readBody(c);
    });
    return;
  }
  if (c->parser->is_done()) return onBody(c, {});
  readBody(c);
}

void readRequest(const ConnPtr& c) {
  if (c->closed) return;
  c->parser.emplace();
  c->parser->header_limit(headerLimit);
  c->parser->body_limit(c->core.limits.maxBody);
  c->headOnly = false;
  startWaiting(*c);
  // One deadline for the whole header, however slowly its bytes come; it also ends idle
  // keep-alive connections.
  c->stream.expires_after(c->core.limits.headerTimeout);
  http::async_read_header(c->stream, c->buffer, *c->parser, [c](beast::error_code ec, size_t) { onHeader(c, ec); });
}

void acceptNext(ServerCore* core);

// The per-address key of a peer: its address (IPv4-mapped IPv6 as IPv4), empty for loopback.
std::string limitKeyOf(asio::ip::address a, bool loopbackToo) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  if (a.is_loopback() && !loopbackToo) return {};
  return a.to_string();
}

// The connection that gives way to a new one when the table is full: of those waiting for a
// request and those whose answer has stalled for ServerLimits::stallEvictable, the one idle
// longest. Null when there is none.
Conn* evictable(ServerCore* core) {
  Conn* idle = core->waiting.empty() ? nullptr : core->waiting.front();
  Conn* stalled = core->writing.empty() ? nullptr : core->writing.front();
  if (stalled && Clock::now() - stalled->since < core->limits.stallEvictable) stalled = nullptr;
  if (!idle || !stalled) return idle ? idle : stalled;
  return stalled->since < idle->since ? stalled : idle;
}

enum class Admission { taken, refused, later };

// Takes a new connection into the table, making room when needed. refused: it is to be closed;
// later: the table is full, but an answer being written may stall long enough to give way.
Admission admit(ServerCore* core, tcp::socket& socket) {
  beast::error_code pec;
  tcp::endpoint peer = socket.remote_endpoint(pec);
  if (pec) return Admission::refused;
  std::string key = limitKeyOf(peer.address(), core->limits.perAddressOnLoopback);
  if (!key.empty()) {
    auto it = core->perAddress.find(key);
    if (it != core->perAddress.end() && it->second >= core->limits.maxPerAddress) return Admission::refused;
  }
  if (core->conns.size() >= core->limits.maxConnections) {
    Conn* give = evictable(core);
    // Every connection is busy with a request, or with an answer that moved lately.
    if (!give) return core->writing.empty() ? Admission::refused : Admission::later;
    auto victim = core->conns.find(give->id);
    if (victim == core->conns.end()) return Admission::refused;
    ConnPtr gone = victim->second;
    if (gone->writing) cutOff(gone);
    else hardClose(gone);
  }
  if (core->limits.sendBuffer > 0) {
    beast::error_code sec;
    socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(core->limits.sendBuffer)), sec);
  }
  uint64_t id = core->nextId++;
  auto c = std::make_shared<Conn>(*core, id, std::move(socket), endpointText(peer));
  if (!key.empty()) {
    ++core->perAddress[key];
    c->limitKey = std::move(key);
  }
  core->conns.emplace(id, c);
  readRequest(c);
  return Admission::taken;
}

// Admits the held newcomer, or goes on holding it a little longer (the writers' line changes as
// answers move), or closes it once its time is up; then accepting goes on.
void admitHeld(ServerCore* core) {
  if (!core->held) return acceptNext(core);
  const Admission a = admit(core, *core->held);
  if (a == Admission::later && Clock::now() < core->heldUntil) {
    core->acceptRetry.expires_after(std::min<Clock::duration>(20ms, core->heldUntil - Clock::now()));
    core->acceptRetry.async_wait([core](beast::error_code wec) {
      if (!wec && !core->closed) admitHeld(core);
    });
    return;
  }
  if (a != Admission::taken) {
    beast::error_code cec;
    core->held->close(cec);
  }
  core->held.reset();
  acceptNext(core);
}

void onAccept(ServerCore* core, beast::error_code ec, tcp::socket socket) {
  if (core->closed || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or the like: try again a little later instead of spinning.
    core->acceptBackoff = core->acceptBackoff == 0ms ? 5ms : std::min<std::chrono::milliseconds>(core->acceptBackoff * 2, 1s);
    core->acceptRetry.expires_after(core->acceptBackoff);
    core->acceptRetry.async_wait([core](beast::error_code wec) {
      if (!wec && !core->closed) acceptNext(core);
    });
    return;
  }
  core->acceptBackoff = 0ms;
  platform::setCloseOnExec(socket.native_handle());
  core->held.emplace(std::move(socket));
  core->heldUntil = Clock::now() + core->limits.stallEvictable;
  admitHeld(core);
}

void acceptNext(ServerCore* core) {
  core->listener->acceptor.async_accept(
      [core](beast::error_code ec, tcp::socket socket) { onAccept(core, ec, std::move(socket)); });
}

void closeAll(ServerCore* core) {
  core->closed = true;
  beast::error_code ec;
  core->listener->acceptor.close(ec);
  core->acceptRetry.cancel();
  if (core->held) core->held->close(ec);
  core->held.reset();
  auto conns = std::move(core->conns);
  core->conns.clear();
  for (auto& [id, c] : conns) hardClose(c);
}

}  // namespace

struct HttpServer {
  std::unique_ptr<ServerCore> core;
  std::thread network;
  std::mutex closeMu;  // makes closing idempotent across threads
  bool closed = false;
};

Result<std::shared_ptr<HttpListener>> openListener(const std::string& hostPort) {
  Result<std::shared_ptr<HttpListener>> r;
  auto fail = [&](std::string_view op, const beast::error_code& ec) {
    r.err = systemError("listen tcp " + hostPort + ": " + std::string(op) + lowerFirst(ec.message()), ec);
    return r;
  };
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return fail("", asio::error::invalid_argument);
  std::string host = hostPort.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string portText = hostPort.substr(colon + 1);
  int port = 0;
  for (char ch : portText) {
    if (ch < '0' || ch > '9' || port > 65535) return fail("", asio::error::invalid_argument);
    port = port * 10 + (ch - '0');
  }
  if (portText.empty() || port < 1 || port > 65535) {
    r.err = error("listen tcp " + hostPort + ": invalid port");
    return r;
  }
  beast::error_code ec;
  asio::ip::address addr = asio::ip::make_address(host, ec);
  if (ec) return fail("", ec);

  auto l = std::make_shared<HttpListener>();
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  l->acceptor.open(ep.protocol(), ec);
  if (ec) return fail("socket: ", ec);
  platform::setCloseOnExec(l->acceptor.native_handle());
  // Lets a restart bind again at once while old connections linger in TIME_WAIT; a port that
  // another program listens on still refuses the bind.
  l->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  l->acceptor.bind(ep, ec);
  if (ec) return fail("bind: ", ec);
  l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: ", ec);
  l->address = endpointText(l->acceptor.local_endpoint(ec));
  r.value = std::move(l);
  return r;
}

std::string listenerAddress(const HttpListener& listener) { return listener.address; }

std::shared_ptr<HttpServer> startServer(std::shared_ptr<HttpListener> listener, HttpHandler handler, ServerLimits limits,
                                        RouteTraitsOf traitsOf) {
  std::shared_ptr<HttpServer> server(new HttpServer, [](HttpServer* s) {
    closeServer(*s);
    delete s;
  });
  server->core = std::make_unique<ServerCore>(std::move(listener), std::move(handler), limits, std::move(traitsOf));
  ServerCore* core = server->core.get();
  core->mailbox->core = core;
  acceptNext(core);
  server->network = std::thread([core] {
    // Runs until the server is closed: the accept (or its retry timer) is always pending until then.
    for (;;) {
      try {
        core->ioc.run();
        return;
      } catch (...) {
        // A failed allocation inside a completion handler; keep serving the others.
      }
    }
  });
  return server;
}

void closeServer(HttpServer& server) {
  {
    std::lock_guard lock(server.closeMu);
    if (server.closed || !server.core) return;
    server.closed = true;
  }
  ServerCore* core = server.core.get();
  asio::post(core->ioc, [core] { closeAll(core); });
  if (server.network.joinable()) server.network.join();
  {
    std::lock_guard lock(core->mailbox->mailboxMu);
    core->mailbox->core = nullptr;
  }
  // The context goes with the core; answers posted after the network thread ended are dropped
  // with it.
  server.core.reset();
}

}  // namespace tvn
