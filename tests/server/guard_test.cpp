// The request guard: client address, Host value, the X-TVN marker on POST.
#include <gtest/gtest.h>

#include "config/config.h"
#include "server/guard.h"
#include "support/support.h"

namespace tvn {
namespace {

TEST(Guard, ClientAddressRule) {
  struct Case {
    const char* remote;
    bool lanAccess;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", false, true},
      {"127.8.9.10:5000", false, true},
      {"[::1]:5000", false, true},
      {"[::ffff:127.0.0.1]:5000", false, true},  // IPv4-mapped loopback
      {"192.168.1.20:5000", false, false},
      {"192.168.1.20:5000", true, true},
      {"10.1.2.3:1", true, true},
      {"172.16.0.1:1", true, true},
      {"172.31.255.255:1", true, true},
      {"172.32.0.1:1", true, false},
      {"[fd12::1]:1", true, true},
      {"[fc00::1]:1", true, true},
      {"[fe80::1]:1", true, false},               // link-local
      {"[fe80::1%eth0]:1", true, false},          // a zone does not parse
      {"100.64.0.5:1", true, false},              // shared address space, not private
      {"8.8.8.8:53", true, false},
      {"169.254.1.1:1", true, false},
      {"[::ffff:192.168.1.20]:1", true, true},
      {"", true, false},
      {"garbage", true, false},
      {"192.168.1.20", true, false},  // no port: not host:port
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addressAllowed(c.remote, c.lanAccess), c.want) << c.remote << " lan=" << c.lanAccess;
  }
}

TEST(Guard, ClientIPAndIsLocal) {
  HttpRequest r;
  r.remoteAddr = "[::ffff:10.0.0.7]:4000";
  EXPECT_EQ(clientIP(r), "10.0.0.7");
  EXPECT_FALSE(isLocal(r));
  r.remoteAddr = "[::1]:4000";
  EXPECT_EQ(clientIP(r), "::1");
  EXPECT_TRUE(isLocal(r));
  r.remoteAddr = "127.0.0.1:1";
  EXPECT_TRUE(isLocal(r));
  // An address with a zone yields no value at all, and isLocal must then answer false, even for a
  // zone named lo.
  r.remoteAddr = "[fe80::1%lo]:1";
  EXPECT_EQ(clientIP(r), std::nullopt);
  EXPECT_FALSE(isLocal(r));
}

// A literal address passes even when it is public, since DNS rebinding needs a name. Dotted names
// pass only by a local suffix or as the machine's name under an accepted domain.
TEST(Guard, HostRule) {
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"localhost:8787", true},
      {"LOCALHOST", true},
      {"127.0.0.1:8787", true},
      {"[::1]:8787", true},
      {"[::1]", true},
      {"::1", true},
      {"203.0.113.9", true},  // any literal address
      {"gamebox:8787", true},  // single label
      {"gamebox", true},
      {"", true},
      {"gamebox.local:8787", true},
      {"gamebox.lan", true},
      {"GameBox.Lan", true},
      // The machine's own name: under a local suffix or the system's own domain only; under
      // any other domain it may be a rebinding name.
      {"mypc.fritz.box:8787", true},  // the system's domain
      {"MyPC.Fritz.Box", true},
      {"mypc.home:8787", true},
      {"mypc.home.arpa", true},
      {"mypc.internal", true},
      {"mypc.localdomain", true},
      {"mypc.office.internal", true},
      {"mypc.example.org", false},
      {"MYPC.evil.example", false},
      {"mypc.fritz.box.evil.example", false},
      {"mypc.box", false},
      {"mypc.home.evil.example", false},
      {"mypc.arpa", false},
      {"mypc.", false},
      {"mypc", true},
      {"mypcx.example.org", false},
      {"evil.example.com", false},
      {"evil.example.com:8787", false},
      {"local.evil.com", false},
      {"evil.com.local.", false},
      {"[evil.example.com]:80", false},
  };
  // Machine name and domain are arguments, so the results do not depend on the computer running
  // the test. The comparison ignores case and port, and the whole domain must follow the name:
  // mypc.fritz.box passes, mypc.box and mypc.fritz.box.evil.example do not.
  for (const Case& c : cases) EXPECT_EQ(hostOKFor(c.host, "MyPC", "fritz.box"), c.want) << c.host;
  // Without a DNS domain, only the local suffixes admit the machine's name.
  EXPECT_FALSE(hostOKFor("mypc.fritz.box", "MyPC", ""));
  EXPECT_TRUE(hostOKFor("mypc.home.arpa:80", "MyPC", ""));
  // Without a known machine name, nothing dotted passes on its behalf.
  EXPECT_FALSE(hostOKFor(".example.org", ""));
}

HttpRequest request(std::string method, std::string remote, std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r;
  r.method = std::move(method);
  // Target and path are equal because there is no query.
  r.target = r.path = "/x";
  r.remoteAddr = std::move(remote);
  r.headers = std::move(headers);
  return r;
}

// The guard takes LANAccess from the stored configuration, so it is set first. updateConf returns
// an error, hence ASSERT_FALSE for success.
TEST(Guard, WrapperRefusesOrAdmits) {
  test::TempDir appdata;
  // Declared after appdata and therefore destroyed before it.
  test::EnvGuard env("APPDATA", appdata.path.string());
  ASSERT_FALSE(updateConf([](Config& c) { c.LANAccess = false; }));

  struct Case {
    const char* what;
    HttpRequest req;
    bool admitted;
  };
  // Each refused row breaks exactly one rule and satisfies the others, so a failure points at that
  // rule. The header name matches in any case, but the value must be exactly 1: 01 and true are
  // refused.
  const Case cases[] = {
      {"GET from loopback", request("GET", "127.0.0.1:1", {{"Host", "localhost:8787"}}), true},
      {"GET needs no marker", request("GET", "[::1]:1", {{"Host", "[::1]:8787"}}), true},
      {"POST with X-TVN 1", request("POST", "127.0.0.1:1", {{"Host", "localhost"}, {"x-tvn", "1"}}), true},
      {"POST without X-TVN", request("POST", "127.0.0.1:1", {{"Host", "localhost"}}), false},
      {"POST with X-TVN true", request("POST", "127.0.0.1:1", {{"Host", "localhost"}, {"X-TVN", "true"}}), false},
      {"POST with X-TVN 01", request("POST", "127.0.0.1:1", {{"Host", "localhost"}, {"X-TVN", "01"}}), false},
      {"POST with empty X-TVN", request("POST", "127.0.0.1:1", {{"Host", "localhost"}, {"X-TVN", ""}}), false},
      {"foreign Host", request("GET", "127.0.0.1:1", {{"Host", "attacker.example.com"}}), false},
      {"LAN client, LAN off", request("GET", "192.168.1.20:1", {{"Host", "192.168.1.5:8787"}}), false},
      {"unparseable peer", request("GET", "nonsense", {{"Host", "localhost"}}), false},
  };
  for (const Case& c : cases) {
    bool reached = false;
    HttpResponse res;
    // The wrapped handler is called at once, so capturing reached by reference is fine.
    guard([&](const HttpRequest&, HttpResponse& r) {
      reached = true;
      r.body = "ok";
    })(c.req, res);
    // The status alone would not show that a refused request had already run the handler.
    EXPECT_EQ(reached, c.admitted) << c.what;
    if (c.admitted) {
      // The handler sets only the body, so this header comes from the guard.
      EXPECT_EQ(responseHeader(res, "X-Frame-Options"), "DENY") << c.what;
    } else {
      EXPECT_EQ(res.status, 403) << c.what;
      EXPECT_EQ(res.body, "Forbidden\n") << c.what;
      EXPECT_EQ(responseHeader(res, "Content-Type"), "text/plain; charset=utf-8") << c.what;
      EXPECT_EQ(responseHeader(res, "X-Content-Type-Options"), "nosniff") << c.what;
    }
  }
}

TEST(Guard, LanSettingIsReadOnEveryRequest) {
  test::TempDir appdata;
  test::EnvGuard env("APPDATA", appdata.path.string());
  // The Host is a literal address and passes by itself, leaving the client address to decide.
  HttpRequest lan = request("GET", "192.168.1.20:1", {{"Host", "192.168.1.5:8787"}});

  ASSERT_FALSE(updateConf([](Config& c) { c.LANAccess = true; }));
  EXPECT_TRUE(allowed(lan));
  ASSERT_FALSE(updateConf([](Config& c) { c.LANAccess = false; }));
  // The same request object gets the opposite answer, so the setting cannot be cached from the
  // first call.
  EXPECT_FALSE(allowed(lan));

  ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 9123; }));
  EXPECT_EQ(listenAddr(), "127.0.0.1:9123");
  // Port 9123 must survive this update, which changes only LANAccess.
  ASSERT_FALSE(updateConf([](Config& c) { c.LANAccess = true; }));
  EXPECT_EQ(listenAddr(), "0.0.0.0:9123");
  ASSERT_FALSE(updateConf([](Config& c) {
    c.LANAccess = false;
    c.WebPort = 8787;
  }));
}

}  // namespace
}  // namespace tvn
