#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <fstream>
#include <future>
#include <thread>

#include "config/config.h"
#include "core/pattern.h"
#include "activity/log.h"
#include "platform/crypto.h"
#include "server/api.h"
#include "server/api_login.h"
#include "server/instance_keys.h"
#include "server/routes.h"
#include "server/session.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Pattern tokenShape{R"(^[A-Za-z0-9_-]{43}$)"};

// A game folder with an admin.cfg, settings pointing at it, and a clock the test moves.
struct Login : testing::Test {
  test::TempDir dir;
  test::EnvGuard appdata{"APPDATA", (dir.path / "appdata").string()};
  static inline Clock::time_point t;
  // A fresh store per test, on a clock the test moves.
  static inline std::unique_ptr<SessionStore> store;

  void SetUp() override {
    std::ofstream(dir.path / "admin.cfg") << "// accounts\r\nAdmin\tsecret-pass\tFF\r\nother\tx\t1\r\n";
    setDone(true);
    t = Clock::now();
    store = std::make_unique<SessionStore>([] { return t; });
  }
  void TearDown() override { store.reset(); }

  void setDone(bool done) {
    ASSERT_FALSE(updateConf([&](Config& c) {
      c.JODir = dir.path.string();
      c.RATUser = "admin";
      c.SetupDone = done;
    }));
  }

  static HttpRequest post(const std::string& path, const std::string& body, const std::string& from = "127.0.0.1:40000") {
    HttpRequest r;
    r.method = "POST";
    r.target = r.path = path;
    r.body = body;
    r.remoteAddr = from;
    return r;
  }
  // The login route's answer, written as the dispatcher writes it.
  static HttpResponse loginAnswer(const HttpRequest& req) {
    HttpResponse res;
    writeResult(res, loginWith(*store, ApiCall{req, std::nullopt, &res}));
    return res;
  }
  static HttpResponse login(const std::string& password, const std::string& from) {
    return loginAnswer(post("/api/login", Json{{"password", password}}.dump(), from));
  }
  static std::string cookieOf(const HttpResponse& res) {
    for (const auto& [name, value] : res.headers) {
      if (name == "Set-Cookie") return value;
    }
    return {};
  }
  static HttpRequest withCookie(HttpRequest r, const std::string& setCookie) {
    r.headers.emplace_back("Cookie", "theme=dark; " + setCookie.substr(0, setCookie.find(';')));
    return r;
  }
};

TEST_F(Login, RefusedBeforeTheSetup) {
  setDone(false);
  auto res = login("secret-pass", "127.0.0.1:1");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "{\"error\":\"Finish the setup first.\"}\n");
}

TEST_F(Login, RightPasswordStartsASessionWithTheCookie) {
  auto res = login("secret-pass", "127.0.0.2:1");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
  std::string cookie = cookieOf(res);
  ASSERT_TRUE(cookie.starts_with("tvn="));
  std::string tok = cookie.substr(4, cookie.find(';') - 4);
  EXPECT_TRUE(patternMatches(tokenShape, tok)) << tok;
  EXPECT_EQ(cookie.substr(cookie.find(';')), "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
  EXPECT_EQ(logTail(1).at(0).Text, "Logged in from 127.0.0.2");

  auto s = getSession(*store, withCookie(post("/api/state", ""), cookie));
  ASSERT_TRUE(s);
  // The session keeps only the keyed hash of the password, never the password itself.
  EXPECT_EQ(s->pwMac.size(), 32u);
  EXPECT_EQ(s->pwMac.find("secret-pass"), std::string::npos);
  EXPECT_NE(token(), token());
}

TEST_F(Login, WrongPasswordsLockTheAddressOutForFiveMinutes) {
  const std::string ip = "127.0.0.3:1";
  for (const char* wrong : {"nope", "", "SECRET-PASS", "secret-pass ", "x"}) {
    auto res = login(wrong, ip);
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, "{\"error\":\"Wrong password. Use the Remote Admin password from admin.cfg.\"}\n");
    EXPECT_EQ(res.delay, 1s);
    t += 10s;
  }
  auto locked = login("secret-pass", ip);
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "{\"error\":\"Too many wrong passwords. Try again in 5 minutes.\"}\n");
  EXPECT_EQ(login("secret-pass", "192.168.1.20:1").status, 200);  // other addresses are not affected

  t += 300s - 50s - 1s;  // the oldest failure is one second short of five minutes old
  EXPECT_EQ(login("secret-pass", ip).status, 429);
  t += 1s;
  EXPECT_EQ(login("secret-pass", ip).status, 200);
}

TEST_F(Login, EveryLoopbackAddressIsOneClientAndMappedAddressesTheirIPv4Form) {
  // A program on this PC can pick any loopback source address; they share one count.
  for (const char* from : {"127.0.0.1:1", "127.9.9.9:2", "[::1]:3", "[::ffff:127.0.0.2]:4", "127.255.0.1:5"}) {
    EXPECT_EQ(login("wrong", from).status, 401) << from;
  }
  for (const char* from : {"127.0.0.1:9", "127.44.0.1:9", "[::1]:9", "[::ffff:127.1.2.3]:9"}) {
    EXPECT_EQ(login("secret-pass", from).status, 429) << from;
  }
  // A LAN device is one client whether it comes as IPv4 or IPv4-mapped IPv6.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("wrong", i % 2 ? "192.168.1.20:7" : "[::ffff:192.168.1.20]:7").status, 401);
  EXPECT_EQ(login("secret-pass", "192.168.1.20:8").status, 429);
  EXPECT_EQ(login("secret-pass", "[::ffff:192.168.1.20]:8").status, 429);
  EXPECT_EQ(login("secret-pass", "192.168.1.21:8").status, 200);
}

TEST_F(Login, LanClientsShareOneBudgetOfWrongPasswords) {
  // A LAN device with many alias addresses: one failure from each, two seconds apart.
  const auto lan = [](int i) { return "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + ":9"; };
  for (int i = 0; i < 101; ++i) {
    ASSERT_EQ(login("guess", i % 2 ? lan(i) : "[fd00::" + std::to_string(i) + "]:9").status, 401) << i;
    if (i < 100) t += 2s;
  }
  // Past 100 failures: every address outside this PC is refused, a right password too.
  for (const std::string& from : {lan(101), std::string("192.168.7.7:1"), std::string("[fd00::abc]:1")}) {
    auto res = login("secret-pass", from);
    EXPECT_EQ(res.status, 429) << from;
    EXPECT_EQ(res.body, "{\"error\":\"Too many wrong passwords. Try again in 5 minutes.\"}\n");
  }
  // This PC keeps its own count.
  EXPECT_EQ(login("secret-pass", "127.0.0.1:1").status, 200);
  EXPECT_EQ(login("wrong", "[::1]:1").status, 401);

  // Five minutes after the failure that passed the budget (the oldest ones expired long before).
  t += 299s;
  EXPECT_EQ(login("secret-pass", lan(102)).status, 429);
  t += 1s;
  EXPECT_EQ(login("secret-pass", lan(102)).status, 200);
  EXPECT_EQ(login("wrong", lan(103)).status, 401);
  EXPECT_EQ(login("secret-pass", lan(104)).status, 200);
}

TEST_F(Login, ManyLanAttemptsAtOnceStayWithinTheSharedBudget) {
  std::atomic<int> wrong{0}, locked{0};
  std::vector<std::thread> attempts;
  for (int i = 0; i < 130; ++i) {
    attempts.emplace_back([&, i] {
      int status = login("guess", "10.1." + std::to_string(i / 100) + "." + std::to_string(i % 100 + 1) + ":1").status;
      if (status == 401) ++wrong;
      if (status == 429) ++locked;
    });
  }
  for (auto& a : attempts) a.join();
  EXPECT_EQ(wrong, 101);
  EXPECT_EQ(locked, 29);
}

TEST_F(Login, SessionsEndWhenAdminCfgNoLongerHoldsTheirPassword) {
  const auto alive = [](const std::string& setCookie) { return getSession(*store, withCookie(post("/api/state", ""), setCookie)).has_value(); };
  const std::string before = cookieOf(login("secret-pass", "127.0.0.1:1"));
  ASSERT_TRUE(alive(before));
  // The keyed hash is kept, never the bare digest of the password.
  const session held = store->sessions.begin()->second;
  EXPECT_EQ(held.pwMac.size(), 32u);
  EXPECT_NE(held.pwMac, platform::sha256("secret-pass"));

  // The password changes in admin.cfg: the first look after the change ends the session.
  std::ofstream(dir.path / "admin.cfg", std::ios::trunc) << "Admin\tfresh-pass\tFF\r\nother\tx\t1\r\n";
  t += passwordCheckInterval;
  EXPECT_FALSE(alive(before));
  EXPECT_TRUE(store->sessions.empty());

  // A session of the new password lives on, also when other lines of the file change.
  const std::string after = cookieOf(login("fresh-pass", "127.0.0.1:2"));
  ASSERT_TRUE(alive(after));
  std::ofstream(dir.path / "admin.cfg", std::ios::trunc) << "// edited\r\nAdmin\tfresh-pass\tFF\r\nother\ty\tFF\r\n";
  t += passwordCheckInterval;
  EXPECT_TRUE(alive(after));
  t += 1h;
  EXPECT_TRUE(alive(after));

  // Another user in the settings (the setup run again): at once, without waiting for the interval.
  ASSERT_FALSE(updateConf([](Config& c) { c.RATUser = "other"; }));
  EXPECT_FALSE(alive(after));
  const std::string other = cookieOf(login("y", "127.0.0.1:3"));
  EXPECT_TRUE(alive(other));

  // The user's line gone, or admin.cfg gone: no password matches any more.
  std::ofstream(dir.path / "admin.cfg", std::ios::trunc) << "Admin\tfresh-pass\tFF\r\n";
  t += passwordCheckInterval;
  EXPECT_FALSE(alive(other));
  ASSERT_FALSE(updateConf([](Config& c) { c.RATUser = "admin"; }));
  const std::string last = cookieOf(login("fresh-pass", "127.0.0.1:4"));
  ASSERT_TRUE(alive(last));
  std::filesystem::remove(dir.path / "admin.cfg");
  t += passwordCheckInterval;
  EXPECT_FALSE(alive(last));
}

TEST_F(Login, TheClockIsReadWithoutTheSessionLock) {
  // The clock may take locks of its own: the store must never hold sessMu while reading it.
  std::atomic<int> heldDuringRead{0};
  store = std::make_unique<SessionStore>([&heldDuringRead] {
    auto free = std::async(std::launch::async, [] {
      if (!store->sessMu.try_lock()) return false;
      store->sessMu.unlock();
      return true;
    });
    if (!free.get()) ++heldDuringRead;
    return t;
  });
  HttpResponse ok = login("secret-pass", "127.0.0.1:1");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(login("wrong", "127.0.0.1:1").status, 401);
  HttpRequest r = withCookie(post("/api/state", ""), cookieOf(ok));
  EXPECT_TRUE(getSession(*store, r));
  EXPECT_TRUE(sessionSeenWithin(*store, 60s));
  EXPECT_EQ(heldDuringRead, 0);
}

TEST_F(Login, ASuccessDoesNotClearEarlierFailures) {
  const std::string ip = "127.0.0.5:1";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("wrong", ip).status, 401);
  EXPECT_EQ(login("secret-pass", ip).status, 200);
  EXPECT_EQ(login("wrong", ip).status, 401);
  EXPECT_EQ(login("secret-pass", ip).status, 429);
}

TEST_F(Login, ManyAttemptsAtOnceGetNoMoreTriesThanTheLimit) {
  std::atomic<int> wrong{0}, locked{0};
  std::vector<std::thread> attempts;
  for (int i = 0; i < 24; ++i) {
    attempts.emplace_back([&] {
      int status = login("guess", "127.0.0.11:1").status;
      if (status == 401) ++wrong;
      if (status == 429) ++locked;
    });
  }
  for (auto& a : attempts) a.join();
  EXPECT_EQ(wrong, 5);
  EXPECT_EQ(locked, 19);
}

TEST_F(Login, AnUnreadableBodyIsAWrongPassword) {
  for (const char* body : {"", "not json", "{\"password\": 5}", "[\"secret-pass\"]"}) {
    EXPECT_EQ(loginAnswer(post("/api/login", body, "127.0.0.6:1")).status, 401) << body;
  }
  EXPECT_EQ(loginAnswer(post("/api/login", R"({"PASSWORD": "secret-pass", "extra": 1})", "127.0.0.7:1")).status, 200);
}

TEST_F(Login, SessionsSlideWithUseAndEndAfterTwelveIdleHours) {
  std::string cookie = cookieOf(login("secret-pass", "127.0.0.8:1"));
  HttpRequest req = withCookie(post("/api/state", ""), cookie);
  for (int hour = 0; hour < 24; ++hour) {
    t += 1h;
    ASSERT_TRUE(getSession(*store, req)) << "hour " << hour;
  }
  EXPECT_TRUE(sessionSeenWithin(*store, 120s));
  t += 43200s + 1s;
  EXPECT_FALSE(sessionSeenWithin(*store, 120s));
  EXPECT_FALSE(getSession(*store, req));
  t -= 43200s;  // the entry is gone, not merely idle
  EXPECT_FALSE(getSession(*store, req));
}

TEST_F(Login, LogoutEndsTheSessionAndDropsTheCookie) {
  // Through the program's own route table and dispatcher, which check the login themselves.
  HttpResponse in;
  writeResult(in, loginWith(sessionStore(), ApiCall{post("/api/login", Json{{"password", "secret-pass"}}.dump(), "127.0.0.9:1"), std::nullopt, &in}));
  ASSERT_EQ(in.status, 200) << in.body;
  std::string cookie = cookieOf(in);
  HttpHandler routes = routeHandler(routeTable());
  HttpResponse res;
  routes(withCookie(post("/api/logout", ""), cookie), res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(cookieOf(res), "tvn=; Path=/; Max-Age=0");
  EXPECT_FALSE(getSession(sessionStore(), withCookie(post("/api/state", ""), cookie)));

  HttpResponse again;
  routes(withCookie(post("/api/logout", ""), cookie), again);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, "{\"error\":\"Not logged in\"}\n");
}

TEST_F(Login, SetupRoutesNeedTheHostPcAndTheSetupCookieBeforeAndALoginAfterTheSetup) {
  enum Cookie { none, setupCookie, wrongSetupCookie, sessionCookie };
  struct Case {
    bool done;
    const char* from;
    Cookie cookie;
    int status;  // 0: the caller may go on
    const char* body;
  };
  const char* const needsToken =
      "{\"error\":\"Open Tolvane from its menu entry or the address it printed to finish the setup.\"}\n";
  const Case cases[] = {
      // Any account on the PC reaches loopback: without the setup cookie it is refused.
      {false, "127.0.0.1:5", none, 403, needsToken},
      {false, "[::1]:5", none, 403, needsToken},
      {false, "127.0.0.1:5", wrongSetupCookie, 403, needsToken},
      {false, "127.0.0.1:5", sessionCookie, 403, needsToken},
      {false, "127.0.0.1:5", setupCookie, 0, ""},
      {false, "[::1]:5", setupCookie, 0, ""},
      {false, "192.168.1.20:5", setupCookie, 403, "{\"error\":\"Run the first setup on the host PC itself.\"}\n"},
      {false, "192.168.1.20:5", none, 403, "{\"error\":\"Run the first setup on the host PC itself.\"}\n"},
      // After the setup: a login, whatever the setup cookie says.
      {true, "127.0.0.1:5", none, 401, "{\"error\":\"Not logged in\"}\n"},
      {true, "127.0.0.1:5", setupCookie, 401, "{\"error\":\"Not logged in\"}\n"},
      {true, "192.168.1.20:5", sessionCookie, 0, ""},
  };
  std::string session = cookieOf(login("secret-pass", "127.0.0.10:1"));
  Result<std::string> token = openSetupToken();
  ASSERT_FALSE(token.err) << token.err.text;
  for (const auto& c : cases) {
    setDone(c.done);
    HttpRequest req = post("/api/setup/save", "", c.from);
    if (c.cookie == setupCookie) req.headers.emplace_back("Cookie", "theme=dark; tvn_setup=" + token.value);
    if (c.cookie == wrongSetupCookie) req.headers.emplace_back("Cookie", "tvn_setup=" + token.value.substr(1) + "x");
    if (c.cookie == sessionCookie) req = withCookie(req, session);
    HttpResponse res;
    const Err refused = setupAccess(*store, req);
    const bool go = !refused;
    if (refused) writeResult(res, refused);
    EXPECT_EQ(go, c.status == 0) << c.from << " cookie " << c.cookie << " done " << c.done;
    if (!go) {
      EXPECT_EQ(res.status, c.status) << c.from << " cookie " << c.cookie << " done " << c.done;
      EXPECT_EQ(res.body, c.body);
    }
  }

  // A closed token (the setup was saved) opens nothing any more.
  setDone(false);
  closeSetupToken();
  HttpRequest req = post("/api/setup/save", "", "127.0.0.1:5");
  req.headers.emplace_back("Cookie", "tvn_setup=" + token.value);
  HttpResponse res;
  const Err refused = setupAccess(*store, req);
  ASSERT_TRUE(refused);
  writeResult(res, refused);
  EXPECT_EQ(res.body, needsToken);
}

}  // namespace
}  // namespace tvn
