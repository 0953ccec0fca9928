// The instance key and its ping proof, the setup token and its link, in-process.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "core/base64url.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "server/instance_keys.h"
#include "server/routes.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

// Checks two secrets kept in files under the user's folder: the key that signs ping answers and
// the token that opens setup. The fixture points APPDATA at a temporary directory, and get() sends
// requests straight through the route table, without a socket. Tests make or set a secret first,
// then compare what the routes answer with and without it. The ping key and the setup token
// outlast a single request, so TearDown clears both before the next test. A table at the end pins
// down how one query parameter is read from a request target.
struct Keys : testing::Test {
  test::TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and this one reads
  // dir.path.
  test::EnvGuard appdata{"APPDATA", dir.path.string()};
  fs::path folder = dir.path / "Tolvane";

  void TearDown() override {
    closeSetupToken();
    setPingSecret("");
  }
  // A failed read gives 07777, which matches no expected mode, so a missing file fails the 0600
  // checks instead of slipping through.
  unsigned modeOf(const fs::path& file) {
    Result<unsigned> m = platform::fileMode(file);
    return m.err ? 07777 : m.value;
  }
  // The target keeps its query while the path is cut at the first '?': "/?setup=abc" is routed as
  // "/". Without a '?', find gives npos and substr keeps the whole target.
  static HttpResponse get(const std::string& target, test::Headers headers = {}) {
    HttpRequest req;
    req.method = "GET";
    req.target = target;
    req.path = target.substr(0, target.find('?'));
    req.remoteAddr = "127.0.0.1:1";
    req.headers = std::move(headers);
    HttpResponse res;
    routeHandler(routeTable())(req, res);
    return res;
  }
  static int cookies(const HttpResponse& res) {
    int n = 0;
    for (const auto& [name, value] : res.headers) n += name == "Set-Cookie";
    return n;
  }
};

TEST_F(Keys, TheInstanceKeyIsMadeOnceOwnerOnlyAndReplacedWhenOthersCouldReadIt) {
  Result<std::string> first = loadPingSecret();
  ASSERT_FALSE(first.err) << first.err.text;
  EXPECT_EQ(first.value.size(), 43u);
#ifndef _WIN32  // permission bits are Linux's: on Windows a file takes its folder's access list
  EXPECT_EQ(modeOf(folder / "instance-key"), 0600u);
#endif
  Result<std::string> again = loadPingSecret();
  EXPECT_EQ(again.value, first.value);  // kept across starts

#ifndef _WIN32
  // Turns 0600 into 0644. Tightening the mode again would not be enough, as the key may already
  // have been read, so the next load must give a different key.
  fs::permissions(folder / "instance-key", fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  Result<std::string> replaced = loadPingSecret();
  ASSERT_FALSE(replaced.err) << replaced.err.text;
  EXPECT_NE(replaced.value, first.value);
  EXPECT_EQ(modeOf(folder / "instance-key"), 0600u);
#endif

  // No temporary file is left beside it.
  int entries = 0;
  // config.json is left out of the count, so the one entry expected is instance-key itself.
  for (const auto& e : fs::directory_iterator(folder)) entries += e.path().filename() != "config.json";
  EXPECT_EQ(entries, 1);
}

TEST_F(Keys, ThePingAnswersANonceWithTheProofForItsOwnPort) {
  ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 8123; }));
  const std::string secret = "a-secret-of-this-user-and-nobody-else-0123456";
  const std::string nonce = "n0nce-of-the-caller_ABCDEFGHIJKLMNOPQRSTUVWX";
  setPingSecret(secret);

  HttpResponse plain = get("/api/ping");
  EXPECT_EQ(plain.body, "{\"app\":\"tvn\",\"version\":\"1.0.0-beta.1\"}\n");

  HttpResponse proved = get("/api/ping?nonce=" + nonce);
  Json answer = parseFirstJson(proved.body).value;
  EXPECT_EQ(answer["app"], "tvn");
  EXPECT_EQ(answer["version"], "1.0.0-beta.1");
  // Worked out here without pingProof, so the route and the helper are both held to the same
  // signed text: a fixed word, the configured port and the nonce. Port 8124 must therefore give
  // another proof.
  const std::string want = base64url(platform::hmacSha256(secret, "tvn-ping 8123 " + nonce));
  EXPECT_EQ(answer["proof"], want);
  EXPECT_EQ(pingProof(secret, 8123, nonce), want);
  EXPECT_NE(pingProof(secret, 8124, nonce), want);

  // A nonce of the wrong shape, or no key: the plain answer.
  for (const std::string& bad : std::vector<std::string>{"", "short", std::string(129, 'a'), "has space in it 0123456789",
                                                         "%41%41%41%41%41%41%41%41"}) {
    EXPECT_EQ(get("/api/ping?nonce=" + bad).body, plain.body) << bad;
  }
  setPingSecret("");
  EXPECT_EQ(get("/api/ping?nonce=" + nonce).body, plain.body);
  ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 8787; }));
}

TEST_F(Keys, TheSetupLinkSetsTheCookieOnlyForTheRightTokenAndAlwaysLeavesTheAddress) {
  Result<std::string> token = openSetupToken();
  ASSERT_FALSE(token.err) << token.err.text;
  EXPECT_EQ(token.value.size(), 43u);
  EXPECT_EQ(savedSetupToken(), token.value);
  EXPECT_EQ(modeOf(folder / "setup-token"), 0600u);
  EXPECT_EQ(setupAddress(8787, token.value), "http://127.0.0.1:8787/?setup=" + token.value);

  // Near misses: empty, one character short, one too long, and the right length with other
  // content. Each is still redirected to "/", but without a cookie.
  for (const std::string& wrong : std::vector<std::string>{"", token.value.substr(1), token.value + "x", std::string(43, 'A')}) {
    HttpResponse res = get("/?setup=" + wrong);
    EXPECT_EQ(res.status, 303) << wrong;
    EXPECT_EQ(responseHeader(res, "Location"), "/");
    EXPECT_EQ(cookies(res), 0) << wrong;
  }
  // The token comes second here, so its place in the query must not matter; the redirect drops x=1
  // as well.
  HttpResponse right = get("/?x=1&setup=" + token.value);
  EXPECT_EQ(right.status, 303);
  EXPECT_EQ(responseHeader(right, "Location"), "/");
  EXPECT_EQ(responseHeader(right, "Set-Cookie"), "tvn_setup=" + token.value + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(responseHeader(right, "Cache-Control"), "no-store");
  EXPECT_EQ(right.body, "");

  HttpRequest withCookie;
  // The quotes around the value must be stripped, and the cookie named tvn before it must not be
  // taken for tvn_setup.
  withCookie.headers = {{"Cookie", "tvn=abc; tvn_setup=\"" + token.value + "\""}};
  EXPECT_TRUE(hasSetupCookie(withCookie));

  // A new start makes a new token; the old one opens nothing.
  Result<std::string> next = openSetupToken();
  ASSERT_FALSE(next.err);
  EXPECT_NE(next.value, token.value);
  EXPECT_EQ(savedSetupToken(), next.value);
  EXPECT_FALSE(hasSetupCookie(withCookie));
  EXPECT_EQ(cookies(get("/?setup=" + token.value)), 0);

  // Saved setup: the file is gone and no token opens anything.
  closeSetupToken();
  EXPECT_FALSE(fs::exists(folder / "setup-token"));
  EXPECT_FALSE(savedSetupToken());
  EXPECT_EQ(cookies(get("/?setup=" + next.value)), 0);
  // With no token held, an empty parameter must not count as equal to the missing one.
  EXPECT_EQ(cookies(get("/?setup=")), 0);
  EXPECT_EQ(get("/").status, 200);  // the page itself as before
}

// An empty value and a missing parameter differ: "/?setup" gives "", "/?setupx=abc" gives nullopt.
// The first match wins, a '#' ends the value, and "a%2Db" comes back undecoded.
TEST(QueryValue, FirstParameterOfThatNameAsSent) {
  struct Case {
    const char* target;
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/?setup=abc", "setup", "abc"},
      {"/?a=1&setup=abc&setup=def", "setup", "abc"},
      {"/?setup=", "setup", ""},
      {"/?setup", "setup", ""},
      {"/?setupx=abc", "setup", std::nullopt},
      {"/?xsetup=abc", "setup", std::nullopt},
      {"/setup=abc", "setup", std::nullopt},
      {"/", "setup", std::nullopt},
      {"/?setup=a%2Db", "setup", "a%2Db"},
      {"/?setup=abc#frag", "setup", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(queryValue(c.target, c.name), c.want) << c.target;
}

}  // namespace
}  // namespace tvn
