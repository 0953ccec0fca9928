// The network side of the server, in process: time-outs, caps, slow handlers, closing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "platform/platform.h"
#include "server/http_server.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

// A server on a free loopback port whose handler the test chooses.
struct TestServer {
  explicit TestServer(HttpHandler h, ServerLimits limits = {}, RouteTraitsOf traits = nullptr) {
    for (int attempt = 0; attempt < 5 && !server; ++attempt) {
      auto l = openListener("127.0.0.1:" + std::to_string(test::freePort()));
      if (l.err) continue;
      address = listenerAddress(*l.value);
      port = std::stoi(address.substr(address.rfind(':') + 1));
      server = startServer(std::move(l.value), h, limits, traits);
    }
  }
  std::shared_ptr<HttpServer> server;
  std::string address;
  int port = 0;
};

// Handlers that wait for the test to let them go (bounded, so nothing hangs on failure).
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  void wait() const { opened.wait_for(20s); }
};

void answerOk(const HttpRequest&, HttpResponse& res) {
  res.status = 200;
  res.body = "ok";
}

TEST(HttpServer, AnswersAndKeepsConnectionsAlive) {
  std::string seenRemote;
  std::mutex seenMu;
  TestServer s([&](const HttpRequest& req, HttpResponse& res) {
    {
      std::lock_guard lock(seenMu);
      seenRemote = req.remoteAddr;
    }
    res.body = req.method + " " + req.path + " " + req.body;
    setHeader(res, "X-Test", "1");
  });
  ASSERT_TRUE(s.server);

  test::HttpReply r = test::httpRequest(s.port, "POST", "/p?q=1", {}, "abc");
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "POST /p abc");
  EXPECT_EQ(r.header("X-Test"), "1");
  EXPECT_FALSE(r.has("Access-Control-Allow-Origin"));
  {
    std::lock_guard lock(seenMu);
    EXPECT_EQ(seenRemote.rfind("127.0.0.1:", 0), 0u) << seenRemote;
  }

  // HEAD: the length of the GET answer, no body.
  test::RawConn c(s.port);
  ASSERT_TRUE(c.send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string head = c.readUntil("\r\n\r\n", 5s);
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 8"), std::string::npos) << head;  // "HEAD /h "
  // The same connection serves the next request, which then closes it.
  ASSERT_TRUE(c.send("GET /g HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool closed = false;
  std::string rest = c.readUntilClosed(5s, closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(rest.rfind("HTTP/1.1 200", 0), 0u) << rest;  // no stray body bytes from the HEAD answer
  EXPECT_NE(rest.find("GET /g "), std::string::npos) << rest;
}

TEST(HttpServer, ProtocolErrorsAndLimits) {
  ServerLimits limits;
  limits.maxBody = 1000;
  TestServer s(answerOk, limits);
  ASSERT_TRUE(s.server);

  struct Case {
    const char* what;
    std::string request;
    const char* statusLine;
  };
  const Case cases[] = {
      {"garbage", "garbage\r\n\r\n", "HTTP/1.1 400"},
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400"},
      {"announced body too large", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n", "HTTP/1.1 413"},
      {"chunked body too large",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'x') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"header too large", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(100000, 'y') + "\r\n\r\n", "HTTP/1.1 431"},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},
  };
  for (const Case& c : cases) {
    test::RawConn conn(s.port);
    conn.send(c.request);
    bool closed = false;
    std::string got = conn.readUntilClosed(5s, closed);
    EXPECT_EQ(got.rfind(c.statusLine, 0), 0u) << c.what << ": " << got.substr(0, 80);
    EXPECT_TRUE(closed) << c.what;
  }

  // A client that announces its body with Expect: 100-continue is told to go on.
  test::RawConn conn(s.port);
  conn.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  std::string goOn = conn.readUntil("\r\n\r\n", 5s);
  EXPECT_EQ(goOn.rfind("HTTP/1.1 100", 0), 0u) << goOn;
  conn.send("abc");
  EXPECT_NE(conn.readUntil("ok", 5s).find("HTTP/1.1 200"), std::string::npos);
}

TEST(HttpServer, BodyFramingAndRouteBodyLimits) {
  ServerLimits limits;
  limits.maxBody = 200000;
  std::atomic<int> handled{0};
  TestServer s(
      [&](const HttpRequest& req, HttpResponse& res) {
        ++handled;
        res.body = "ok " + std::to_string(req.body.size());
      },
      limits, [](std::string_view, std::string_view path) { return RouteTraits{false, path == "/small" ? smallBodyLimit : 0}; });
  ASSERT_TRUE(s.server);

  const std::string big(70000, 'b');
  const std::string chunk70k = "11170\r\n" + big + "\r\n0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* statusLine;
  };
  const Case cases[] = {
      {"unknown coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 501"},
      {"coding before chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501"},
      {"chunked not last", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "HTTP/1.1 400"},
      {"chunked twice", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400"},
      {"empty coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: ,\r\n\r\n", "HTTP/1.1 400"},
      {"length and coding", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", "HTTP/1.1 400"},
      // A small-body route refuses a large body as soon as its length is known, unsent.
      {"announced large body, small route", "POST /small HTTP/1.1\r\nHost: a\r\nContent-Length: 70000\r\n\r\n", "HTTP/1.1 413"},
      {"chunked large body, small route", "POST /small HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk70k, "HTTP/1.1 413"},
      {"over the server limit", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 200001\r\n\r\n", "HTTP/1.1 413"},
  };
  for (const Case& c : cases) {
    test::RawConn conn(s.port);
    conn.send(c.request);
    bool closed = false;
    std::string got = conn.readUntilClosed(5s, closed);
    EXPECT_EQ(got.rfind(c.statusLine, 0), 0u) << c.what << ": " << got.substr(0, 80);
    EXPECT_TRUE(closed) << c.what;
    if (std::string_view(c.statusLine) == "HTTP/1.1 413") {
      // The page shows the error text of a JSON answer.
      EXPECT_NE(got.find("Content-Type: application/json"), std::string::npos) << c.what;
      EXPECT_NE(got.find("\r\n\r\n{\"error\":\"The request is too large.\"}\n"), std::string::npos) << got;
    }
  }
  EXPECT_EQ(handled.load(), 0);

  // The same bodies pass on a route with the server's limit, and chunked alone is read.
  test::HttpReply r = test::httpRequest(s.port, "POST", "/large", {}, big);
  EXPECT_EQ(r.body, "ok 70000") << r.error;
  test::RawConn conn(s.port);
  conn.send("POST /large HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n" + chunk70k);
  bool closed = false;
  EXPECT_NE(conn.readUntilClosed(5s, closed).find("ok 70000"), std::string::npos);
}

TEST(HttpServer, HandlerFailureIsAnInternalError) {
  TestServer s([](const HttpRequest&, HttpResponse&) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(s.server);
  test::HttpReply r = test::httpRequest(s.port, "GET", "/");
  EXPECT_EQ(r.status, 500) << r.error;
  EXPECT_EQ(test::httpRequest(s.port, "GET", "/").status, 500);  // the server lives on
}

TEST(HttpServer, HeaderMustArriveInTime) {
  ServerLimits limits;
  limits.headerTimeout = 1s;
  TestServer s(answerOk, limits);
  ASSERT_TRUE(s.server);

  // A client that dribbles its header is cut off although it keeps sending.
  test::RawConn slow(s.port);
  bool gone = false;
  const std::string header = "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(100, 'z');
  for (size_t i = 0; i < header.size() && !gone; ++i) {
    gone = !slow.send(header.substr(i, 1));
    if (!gone) {
      bool closed = false;
      slow.readUntilClosed(100ms, closed);
      gone = closed;
    }
  }
  EXPECT_TRUE(gone);

  // An idle keep-alive connection ends the same way; the server still answers others.
  test::RawConn idle(s.port);
  idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  bool closed = false;
  std::string got = idle.readUntilClosed(5s, closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(test::httpRequest(s.port, "GET", "/").status, 200);
}

TEST(HttpServer, SlowHandlerDoesNotDelayOthers) {
  Gate gate;
  std::atomic<int> slowDone{0};
  TestServer s([&](const HttpRequest& req, HttpResponse& res) {
    if (req.path == "/slow") {
      gate.wait();
      ++slowDone;
    }
    if (req.path == "/delayed") res.delay = 300ms;
    res.body = req.path;
  });
  ASSERT_TRUE(s.server);

  // Four requests hold handler threads until the gate opens; the others get through meanwhile.
  std::vector<std::future<test::HttpReply>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::async(std::launch::async, [&] { return test::httpRequest(s.port, "GET", "/slow", {}, "", 30s); }));
  }
  for (int i = 0; i < 3; ++i) {
    test::HttpReply fast = test::httpRequest(s.port, "GET", "/fast");
    EXPECT_EQ(fast.status, 200) << fast.error;
    test::HttpReply delayed = test::httpRequest(s.port, "GET", "/delayed");
    EXPECT_EQ(delayed.body, "/delayed") << delayed.error;
  }
  EXPECT_EQ(slowDone.load(), 0);
  gate.open.set_value();
  for (auto& f : slow) EXPECT_EQ(f.get().body, "/slow");
}

// Sends one request on a kept-alive connection and waits for its answer.
bool answered(test::RawConn& c, const std::string& path = "/") {
  c.send("GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
  return c.readUntil("ok", 5s).find("HTTP/1.1 200") != std::string::npos;
}

TEST(HttpServer, AFullTableMakesRoomByClosingTheLongestWaitingConnection) {
  ServerLimits limits;
  limits.maxConnections = 4;
  Gate gate;
  std::atomic<int> inHandler{0};
  TestServer s(
      [&](const HttpRequest& req, HttpResponse& res) {
        if (req.path == "/busy") {
          ++inHandler;
          gate.wait();
        }
        answerOk(req, res);
      },
      limits);
  ASSERT_TRUE(s.server);

  // Two idle keep-alive connections (the older first) and two still sending their header.
  std::vector<test::RawConn> held;
  for (int i = 0; i < 4; ++i) {
    held.emplace_back(s.port);
    if (i < 2) ASSERT_TRUE(answered(held.back()));
    else held.back().send("GET / HTTP/1.1\r\nHost: a\r\n");
    std::this_thread::sleep_for(50ms);  // a clear order of waiting
  }
  // Each newcomer is served and takes the place of the longest waiting one.
  for (int i = 0; i < 4; ++i) {
    test::RawConn extra(s.port);
    EXPECT_TRUE(answered(extra)) << i;
    bool closed = false;
    held[static_cast<size_t>(i)].readUntilClosed(5s, closed);
    EXPECT_TRUE(closed) << i;
    held.push_back(std::move(extra));
    std::this_thread::sleep_for(50ms);
  }
  held.clear();

  // Connections busy with a request are never closed to make room: the newcomer is.
  std::vector<std::future<test::HttpReply>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::async(std::launch::async, [&] { return test::httpRequest(s.port, "GET", "/busy", {}, "", 30s); }));
  }
  // Only once all four are in their handlers: before that, a newcomer may rightly take the
  // place of one still sending its request.
  for (int i = 0; i < 500 && inHandler < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(inHandler, 4);
  test::RawConn probe(s.port);
  bool full = false;
  probe.readUntilClosed(5s, full);
  EXPECT_TRUE(full);
  gate.open.set_value();
  for (auto& f : busy) EXPECT_EQ(f.get().status, 200);
}

TEST(HttpServer, OneAddressCannotFillTheTable) {
  ServerLimits limits;
  limits.maxConnections = 10;
  limits.maxPerAddress = 3;
  limits.perAddressOnLoopback = true;  // only loopback exists here; the program exempts it
  TestServer s(answerOk, limits);
  ASSERT_TRUE(s.server);
  std::vector<test::RawConn> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(s.port);
    ASSERT_TRUE(answered(held.back()));
  }
  test::RawConn fourth(s.port);
  bool closed = false;
  EXPECT_EQ(fourth.readUntilClosed(5s, closed), "");
  EXPECT_TRUE(closed);
  held.pop_back();  // a place of this address is free again
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i) {
    status = test::httpRequest(s.port, "GET", "/", {}, "", 2s).status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(HttpServer, CloseCutsOffRequestsAndFreesThePort) {
  Gate gate;
  std::promise<void> entered;
  std::promise<void> finished;
  TestServer s([&](const HttpRequest&, HttpResponse& res) {
    entered.set_value();
    gate.wait();
    res.body = "late";
    finished.set_value();
  });
  ASSERT_TRUE(s.server);
  test::RawConn idle(s.port);
  auto inFlight = std::async(std::launch::async, [&] { return test::httpRequest(s.port, "GET", "/", {}, "", 15s); });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  closeServer(*s.server);  // returns without waiting for the handler
  test::HttpReply cut = inFlight.get();
  EXPECT_EQ(cut.status, 0);
  bool closed = false;
  idle.readUntilClosed(5s, closed);
  EXPECT_TRUE(closed);

  auto again = openListener(s.address);
  EXPECT_FALSE(again.err) << again.err.text;

  // The handler finishes later; its answer has nowhere to go and is dropped.
  gate.open.set_value();
  EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  s.server.reset();
}

// ---- answers nobody reads ------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Answers far larger than what the sockets between server and client can hold, so that a client
// that does not read stalls the server's write.
const std::string& bigAnswer() {
  static const std::string body(128 * 1024, 'b');
  return body;
}
const std::string& hugeAnswer() {
  static const std::string body(4 * 1024 * 1024, 'h');
  return body;
}
const size_t bigSize = bigAnswer().size();

// The test's route table: the big and huge answers and the ping, all answered on the network
// thread like the page.
void answerSized(const HttpRequest& req, HttpResponse& res) {
  res.status = 200;
  res.body = req.path == "/big" ? bigAnswer() : req.path == "/huge" ? hugeAnswer() : "ok";
}
RouteTraits allQuick(std::string_view, std::string_view) { return RouteTraits{true, 0}; }

// A full answer of the huge route: the status line, and every byte of the body.
bool wholeHugeAnswer(const std::string& got) {
  size_t end = got.find("\r\n\r\n");
  return got.rfind("HTTP/1.1 200", 0) == 0 && end != std::string::npos && got.size() - end - 4 == hugeAnswer().size();
}

// A loopback connection opened by the test itself, for the clients RawConn cannot play: one
// whose receive buffer (and so its window) is set before connecting, and one that reads at a
// chosen pace. Closed on destruction.
struct Client {
  // recvBuffer 0: the system's default.
  Client(int port, int recvBuffer) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (recvBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBuffer, sizeof recvBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int err = 0;
    socklen_t len = sizeof err;
    pollfd p{fd, POLLOUT, 0};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
        (errno != EINPROGRESS || ::poll(&p, 1, 5000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
         err != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

  // Waits until something has come and nothing more has come for quiet while this client reads
  // nothing: its window is closed, so the server's writes to it have stopped. False when that did
  // not happen within limit.
  bool waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + limit;
    int last = -1;
    Clock::time_point since = Clock::now();
    while (Clock::now() < end) {
      int queued = 0;
      if (fd < 0 || ::ioctl(fd, FIONREAD, &queued) != 0) return false;
      if (queued != last) {
        last = queued;
        since = Clock::now();
      } else if (queued > 0 && Clock::now() - since >= quiet) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends a short text (it fits the empty send buffer); false when the connection is gone.
  bool send(std::string_view bytes) const {
    return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads at most perRead bytes every pause until what came is enough (when given), the server
  // closed the connection (closed), or the timeout passed.
  std::string readPaced(const std::function<bool(const std::string&)>& enough, size_t perRead,
                        std::chrono::milliseconds pause, std::chrono::milliseconds timeout, bool& closed) const {
    std::string got;
    std::vector<char> buf(perRead);
    closed = false;
    auto deadline = Clock::now() + timeout;
    while (fd >= 0 && !(enough && enough(got)) && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {  // an orderly close or a reset
        closed = true;
        break;
      }
      got.append(buf.data(), static_cast<size_t>(n));
      if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
    return got;
  }

  int fd = -1;
};

// A receive buffer of a few kilobytes (the system rounds it up to its minimum).
constexpr int narrowWindow = 1024;

std::string requests(const std::string& path, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
  return all;
}

// A client that reads the huge answer steadily but slowly (at most 1.6 MB/s, some seconds in
// all), on a thread of its own; its result is what it received and whether it was cut off.
struct SlowReader {
  explicit SlowReader(int port) : conn(port, 0) {
    sent = conn.send(requests("/huge", 1));
    done = std::async(std::launch::async, [this] {
      bool closed = false;
      std::string got = conn.readPaced(wholeHugeAnswer, 16 * 1024, 10ms, 30s, closed);
      return std::make_pair(got, closed);
    });
  }
  Client conn;
  bool sent = false;
  std::future<std::pair<std::string, bool>> done;
};

// The server closes the connection before all `whole` bytes of its answers have come: what the
// sockets held arrives, then the end.
void expectCutShort(const Client& c, size_t whole, const char* what) {
  bool closed = false;
  const std::string got = c.readPaced(nullptr, 64 * 1024, 0ms, 5s, closed);
  EXPECT_TRUE(closed) << what;
  EXPECT_LT(got.size(), whole) << what;
}

// The slow reader took the whole answer and was never cut off.
void expectReadWhole(SlowReader& reader) {
  auto [read, cut] = reader.done.get();
  EXPECT_FALSE(cut);
  EXPECT_TRUE(wholeHugeAnswer(read)) << read.size();
}

// Work set with runAfterSent runs once the last byte of the answer is handed over, not while the
// client still holds the rest back, and once only; an answer dropped because the server closed
// first runs it too.
TEST(HttpServer, WorkAfterTheAnswerRunsOnceItHasLeft) {
  std::atomic<int> ran{0};
  Gate gate;
  std::promise<void> entered;
  TestServer s([&](const HttpRequest& req, HttpResponse& res) {
    if (req.path == "/held") {
      entered.set_value();
      gate.wait();
    }
    res.body = req.path == "/huge" ? hugeAnswer() : "ok";
    runAfterSent(res, [&ran] { ++ran; });
  });
  ASSERT_TRUE(s.server);

  Client c(s.port, narrowWindow);
  ASSERT_TRUE(c.send(requests("/huge", 1)));
  ASSERT_TRUE(c.waitQuiet(200ms, 10s));  // the window is full: the server's writes wait
  EXPECT_EQ(ran.load(), 0);
  bool closed = false;
  EXPECT_TRUE(wholeHugeAnswer(c.readPaced(wholeHugeAnswer, 256 * 1024, 0ms, 20s, closed)));
  for (int i = 0; i < 500 && ran == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran.load(), 1);

  // A handler still at work when the server closes: its answer is dropped, and the work runs.
  auto cut = std::async(std::launch::async, [&] { return test::httpRequest(s.port, "GET", "/held", {}, "", 15s); });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  closeServer(*s.server);
  EXPECT_EQ(cut.get().status, 0);
  gate.open.set_value();
  for (int i = 0; i < 500 && ran < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran.load(), 2);
  s.server.reset();
}

TEST(HttpServer, AnAnswerThatStallsGivesWayWhenTheTableIsFull) {
  ServerLimits limits;
  limits.maxConnections = 3;
  limits.stallEvictable = 300ms;
  TestServer s(answerSized, limits, allQuick);
  ASSERT_TRUE(s.server);

  // The table: a client taking its answer slowly but steadily (the oldest), one whose window is
  // closed, and one whose pipelined answers pile up unread.
  SlowReader reader(s.port);
  ASSERT_TRUE(reader.sent);
  std::this_thread::sleep_for(50ms);
  Client narrow(s.port, narrowWindow);
  ASSERT_TRUE(narrow.send(requests("/big", 1)));
  std::this_thread::sleep_for(50ms);
  Client piled(s.port, narrowWindow);  // else the system may take all 40 answers in
  ASSERT_TRUE(piled.send(requests("/big", 40)));
  // Both answers have stopped moving for longer than a stall must last to give way (a fixed
  // pause was too short on a loaded machine, where the server may still be filling them).
  ASSERT_TRUE(narrow.waitQuiet(limits.stallEvictable + 200ms, 10s));
  ASSERT_TRUE(piled.waitQuiet(limits.stallEvictable + 200ms, 10s));

  // Each newcomer is answered; the two stalled answers give way, the one being read does not.
  std::vector<test::RawConn> newcomers;
  for (int i = 0; i < 3; ++i) {
    newcomers.emplace_back(s.port);
    EXPECT_TRUE(answered(newcomers.back(), "/ping")) << i;
  }
  expectCutShort(narrow, bigSize, "closed window");
  expectCutShort(piled, 40 * bigSize, "piled answers");
  // The third newcomer took the place of the first, which waited longest for a request.
  bool closed = false;
  newcomers[0].readUntilClosed(5s, closed);
  EXPECT_TRUE(closed);

  expectReadWhole(reader);
}

TEST(HttpServer, AnAnswerThatStallsIsCutOff) {
  ServerLimits limits;
  limits.stallTimeout = 1s;
  TestServer s(answerSized, limits, allQuick);
  ASSERT_TRUE(s.server);

  Client narrow(s.port, narrowWindow);
  ASSERT_TRUE(narrow.send(requests("/big", 1)));
  Client piled(s.port, narrowWindow);  // else the system may take all 40 answers in
  ASSERT_TRUE(piled.send(requests("/big", 40)));
  // Takes its answer for longer than the stall limit, but never stops taking it.
  SlowReader reader(s.port);
  ASSERT_TRUE(reader.sent);

  std::this_thread::sleep_for(limits.stallTimeout * 2);
  // What the sockets held arrives, then the end: the rest of the answer is never sent.
  expectCutShort(narrow, bigSize, "closed window");
  expectCutShort(piled, 40 * bigSize, "piled answers");

  expectReadWhole(reader);
  EXPECT_EQ(test::httpRequest(s.port, "GET", "/ping").body, "ok");
}

TEST(HttpServer, AFloodOfUnreadAnswersKeepsNobodyOut) {
  // More connections than the table holds, each asking twice for an answer it never reads,
  // through a window of a few kilobytes. The limits are the program's own.
  ServerLimits limits;
  size_t flood = limits.maxConnections + 76;
  // The test holds both ends of every connection.
  platform::raiseOpenFileLimit();
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2 * flood + 200) {
    limits.maxConnections = files.rlim_cur > 600 ? (files.rlim_cur - 400) / 2 : 100;
    flood = limits.maxConnections + limits.maxConnections / 10;
  }
  TestServer s(answerSized, limits, allQuick);
  ASSERT_TRUE(s.server);

  std::vector<Client> held;
  held.reserve(flood);
  for (size_t i = 0; i < flood; ++i) {
    held.emplace_back(s.port, narrowWindow);
    ASSERT_NE(held.back().fd, -1) << i;
    held.back().send(requests("/big", 2));  // a newcomer refused at once may fail here
  }
  // The flood is in once the server has come to its last connection (the accept queue is taken
  // in order): that one has bytes of its answer, or was refused. Only then do the pings count;
  // before, they would wait behind the flood in the system's queue, on a slow machine for long.
  pollfd last{held.back().fd, POLLIN, 0};
  const auto floodDeadline = Clock::now() + 30s;
  while (Clock::now() < floodDeadline) {
    const int ready = ::poll(&last, 1, 100);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  ASSERT_NE(last.revents, 0) << "the server never came to the last connection of the flood";

  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    test::HttpReply r = test::httpRequest(s.port, "GET", "/ping", {}, "", 1s);
    EXPECT_EQ(r.body, "ok") << i << ": " << r.error;
    EXPECT_LT(Clock::now() - start, 1s) << i;
    std::this_thread::sleep_for(100ms);
  }
}

TEST(HttpServer, ListenErrors) {
  int port = test::freePort();
  test::PortBlocker taken(port);
  ASSERT_TRUE(taken.ok);
  auto r = openListener("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.text, "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
  EXPECT_TRUE(openListener("127.0.0.1:70000").err);
  EXPECT_TRUE(openListener("127.0.0.1:0").err);
  EXPECT_TRUE(openListener("nohost:80").err);
}

}  // namespace
}  // namespace tvn
