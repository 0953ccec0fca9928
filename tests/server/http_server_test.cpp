// The network side of the server, in process: time-outs, caps, slow handlers, closing.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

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
  TestServer s(
      [&](const HttpRequest& req, HttpResponse& res) {
        if (req.path == "/busy") gate.wait();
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
  bool full = false;
  for (int i = 0; i < 100 && !full; ++i) {  // until all four are in their handlers
    test::RawConn probe(s.port);
    bool closed = false;
    probe.readUntilClosed(100ms, closed);
    full = closed;
  }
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
