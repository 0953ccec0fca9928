// The route table (404, 405, HEAD), the page and ping routes, and the answer helpers.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "server/api.h"
#include "server/page.h"
#include "server/routes.h"

namespace tvn {
namespace {

// One request from loopback through h, with the given headers.
HttpResponse call(const HttpHandler& h, std::string method, std::string path,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  // The handler is called directly, so nothing the network side does is applied, such as dropping
  // the body of a HEAD answer. Target and path get the same string, so a path passed here should
  // carry no query.
  HttpRequest req;
  req.method = std::move(method);
  req.target = req.path = std::move(path);
  req.remoteAddr = "127.0.0.1:1";
  for (auto& [name, value] : headers) req.headers.emplace_back(std::move(name), std::move(value));
  HttpResponse res;
  h(req, res);
  return res;
}

TEST(Routes, MethodAndExactPath) {
  RouteTable t;
  addRoute(t, "GET", "/a", [](const HttpRequest&, HttpResponse& r) { r.body = "get a"; });
  addRoute(t, "POST", "/a", [](const HttpRequest&, HttpResponse& r) { r.body = "post a"; });
  addRoute(t, "POST", "/b", [](const HttpRequest&, HttpResponse& r) { r.body = "post b"; });
  HttpHandler h = routeHandler(t);

  EXPECT_EQ(call(h, "GET", "/a").body, "get a");
  EXPECT_EQ(call(h, "HEAD", "/a").body, "get a");  // the server leaves the body out
  EXPECT_EQ(call(h, "POST", "/a").body, "post a");

  HttpResponse r = call(h, "PUT", "/a");
  EXPECT_EQ(r.status, 405);
  // HEAD is listed because a GET route exists, which also answers HEAD. For "/b", with POST alone,
  // Allow names just POST and a HEAD request gets 405.
  EXPECT_EQ(responseHeader(r, "Allow"), "GET, HEAD, POST");
  r = call(h, "GET", "/b");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(responseHeader(r, "Allow"), "POST");
  r = call(h, "HEAD", "/b");
  EXPECT_EQ(r.status, 405);

  // A path that is unknown under every method gives 404, not 405. Matching is exact: a trailing
  // slash, another letter case or a longer path does not reach "/a".
  for (const char* path : {"/a/", "/A", "/index.html", "", "/a/b"}) {
    r = call(h, "GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(responseHeader(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(responseHeader(r, "X-Content-Type-Options"), "nosniff");
  }
}

TEST(Routes, TheNetworkSidesLookupIsUsedAndAStalePlaceIsNot) {
  RouteTable t;
  addRoute(t, "GET", "/a", [](const HttpRequest&, HttpResponse& r) { r.body = "get a"; });
  addRoute(t, "POST", "/b", [](const HttpRequest&, HttpResponse& r) { r.body = "post b"; });
  const RouteTraitsOf traits = routeTraits(t);
  // The place is the route's index in the order of adding: GET /a is 0 and POST /b is 1. HEAD
  // finds the GET route, and -1 means no match.
  EXPECT_EQ(traits("POST", "/b").route, 1);
  EXPECT_EQ(traits("HEAD", "/a").route, 0);
  EXPECT_EQ(traits("GET", "/nope").route, -1);

  HttpHandler h = routeHandler(t);
  // Sets req.route by hand, as the earlier lookup would, so that wrong places can be tried too.
  auto withPlace = [&](std::string method, std::string path, int place) {
    HttpRequest req;
    req.method = std::move(method);
    req.target = req.path = std::move(path);
    req.remoteAddr = "127.0.0.1:1";
    req.route = place;
    HttpResponse res;
    h(req, res);
    return res;
  };
  EXPECT_EQ(withPlace("POST", "/b", 1).body, "post b");
  // A place that names another route, or none, is not trusted: the table is searched.
  EXPECT_EQ(withPlace("POST", "/b", 0).body, "post b");
  // The table has two entries, so 7 lies outside it and must be caught before it is used as an
  // index.
  EXPECT_EQ(withPlace("GET", "/a", 7).body, "get a");
  // Place 1 has the right path but belongs to POST. Checking the path alone would run the POST
  // handler for a GET.
  EXPECT_EQ(withPlace("GET", "/b", 1).status, 405);
}

TEST(Routes, PageAndPing) {
  HttpHandler h = routeHandler(routeTable());
  HttpResponse page = call(h, "GET", "/");
  EXPECT_EQ(page.status, 200);
  // The request names no accepted encoding, so the body is the plain page and not pageGzip().
  EXPECT_EQ(page.body, std::string(pageBytes()));
  EXPECT_FALSE(page.body.empty());
  EXPECT_EQ(responseHeader(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(responseHeader(page, "Cache-Control"), "no-store");
  // Scripts and styles are allowed from the page's own origin, plus one font style host, and
  // 'unsafe-inline' is absent. A browser would therefore block inline code, which is why the page
  // files are searched for it further down.
  EXPECT_EQ(responseHeader(page, "Content-Security-Policy"),
            "default-src 'self'; style-src 'self' https://fonts.googleapis.com; "
            "font-src https://fonts.gstatic.com; script-src 'self'; connect-src 'self'");

  HttpResponse ping = call(h, "GET", "/api/ping");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "{\"app\":\"tvn\",\"version\":\"1.0.0-beta.1\"}\n");
  EXPECT_EQ(responseHeader(ping, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(responseHeader(ping, "Cache-Control"), "no-store");

  EXPECT_EQ(call(h, "POST", "/api/ping").status, 405);
  EXPECT_EQ(call(h, "GET", "/index.html").status, 404);
}

// The page's other files: each at a path with its content hash, named by index.html, cached for
// good and answered 304 when the browser has it; no file carries inline script, style or handler.
TEST(Routes, PageFilesUnderStaticWithHashAndLongCache) {
  HttpHandler h = routeHandler(routeTable());
  const std::string page(pageBytes());
  ASSERT_GE(pageFiles().size(), 3u);
  EXPECT_EQ(page.find("<style"), std::string::npos);
  // Looks for the bare tag, so a script tag with attributes, such as a src, passes.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  for (const PageFile& f : pageFiles()) {
    SCOPED_TRACE(std::string(f.path));
    EXPECT_TRUE(f.path.starts_with("/static/"));
    // Drops the quotes that belong to the ETag: 14 characters leave a hash of 12, which must also
    // stand between two dots in the path.
    const std::string hash(f.etag.substr(1, f.etag.size() - 2));
    EXPECT_EQ(hash.size(), 12u);
    EXPECT_NE(f.path.find("." + hash + "."), std::string::npos);
    HttpResponse res = call(h, "GET", std::string(f.path));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, std::string(f.body));
    EXPECT_EQ(responseHeader(res, "ETag"), std::string(f.etag));
    // 31536000 seconds are 365 days. Caching this long works because the path holds the content
    // hash: changed content gets a new address.
    EXPECT_EQ(responseHeader(res, "Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(responseHeader(res, "Content-Type"), f.path.ends_with(".css")   ? "text/css; charset=utf-8"
                                                   : f.path.ends_with(".svg") ? "image/svg+xml"
                                                                              : "text/javascript; charset=utf-8");
    // Each pattern but the first starts with a space, so it matches an attribute and not the end
    // of a longer word.
    for (const char* inline_ : {"style=\"", " onclick=", " onload=", " onerror=", " oninput="}) EXPECT_EQ(res.body.find(inline_), std::string::npos) << inline_;

    HttpResponse cached = call(h, "GET", std::string(f.path), {{"If-None-Match", std::string(f.etag)}});
    EXPECT_EQ(cached.status, 304);
    EXPECT_TRUE(cached.body.empty());
  }
  // The page names its style sheet, its first module and its icon by their hashed paths.
  size_t named = 0;
  // The path is searched with its quotes, so it must be a complete attribute value. Each hit adds
  // 1; files beyond the three expected may exist but must not be named in the page.
  for (const PageFile& f : pageFiles()) named += page.find("\"" + std::string(f.path) + "\"") != std::string::npos;
  EXPECT_EQ(named, 3u);
  EXPECT_EQ(call(h, "GET", "/static/app.css").status, 404);
  EXPECT_EQ(call(h, "GET", "/static/js/app.js").status, 404);
}

TEST(Routes, PageFilesCompressedOnlyForABrowserThatTakesGzip) {
  HttpHandler h = routeHandler(routeTable());
  const PageFile& f = pageFiles()[0];
  // Without compressed bytes for both the file and the page, the cases below would have nothing to
  // compare, so the test stops here.
  ASSERT_FALSE(f.gzip.empty());
  ASSERT_FALSE(pageGzip().empty());
  // [Accept-Encoding, gzip expected]
  const std::pair<const char*, bool> cases[] = {
      {"gzip, deflate, br", true}, {"br;q=1.0, GZIP;q=0.5", true}, {"", false},
      {"gzip;q=0", false}, {"gzip; q=0.000", false}, {"deflate, br", false}, {"x-gzip2", false},
  };
  // Any weight above zero is enough, even when another encoding ranks higher, and letter case is
  // ignored. A weight of 0 or 0.000 refuses gzip, and "x-gzip2" shows that the name must match as
  // a whole.
  for (const auto& [accept, gz] : cases) {
    for (const std::string& path : {std::string("/"), std::string(f.path)}) {
      SCOPED_TRACE(std::string(accept) + " " + path);
      // An empty string stands for a request without the header, not for one with an empty value.
      HttpResponse res = *accept ? call(h, "GET", path, {{"Accept-Encoding", accept}}) : call(h, "GET", path);
      ASSERT_EQ(res.status, 200);
      // Expected on the plain answer as well: a cache that stored it without Vary could hand the
      // wrong form to another browser.
      EXPECT_EQ(responseHeader(res, "Vary"), "Accept-Encoding");
      EXPECT_EQ(responseHeader(res, "Content-Encoding").value_or(""), gz ? "gzip" : "");
      const std::string_view want = path == "/" ? (gz ? pageGzip() : pageBytes()) : (gz ? f.gzip : f.body);
      EXPECT_EQ(res.body, std::string(want));
      if (gz) {
        EXPECT_EQ(res.body.substr(0, 2), "\x1f\x8b");  // the gzip header
        EXPECT_LT(res.body.size(), (path == "/" ? pageBytes() : f.body).size());
      }
    }
  }
}

TEST(Routes, ProgramIconIsThePageIconAndAnswersFaviconIco) {
  HttpHandler h = routeHandler(routeTable());
  // Opened in binary so the bytes compare exactly, with no newline translation.
  std::ifstream in(std::string(TVN_SOURCE_DIR) + "/packaging/tolvane.svg", std::ios::binary);
  std::stringstream svg;
  svg << in.rdbuf();
  // If the file could not be opened, the text is empty and the test stops here instead of
  // comparing the icon with nothing.
  ASSERT_NE(svg.str().find("<svg"), std::string::npos);

  const PageFile& icon = pageIcon();
  EXPECT_EQ(icon.body, svg.str());
  EXPECT_EQ(icon.type, "image/svg+xml");
  EXPECT_TRUE(icon.path.starts_with("/static/tolvane.") && icon.path.ends_with(".svg")) << icon.path;
  // Ties the page to the same hashed path that pageIcon() gives, so an icon change that misses the
  // page fails.
  EXPECT_NE(std::string(pageBytes()).find("<link rel=\"icon\" type=\"image/svg+xml\" href=\"" + std::string(icon.path) + "\">"), std::string::npos);

  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    HttpResponse res = call(h, method, "/favicon.ico");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, svg.str());
    EXPECT_EQ(responseHeader(res, "Content-Type"), "image/svg+xml");
    EXPECT_EQ(responseHeader(res, "ETag"), std::string(icon.etag));
    EXPECT_EQ(responseHeader(res, "Cache-Control"), "public, max-age=86400");  // the address stays when the icon changes
  }
  HttpResponse cached = call(h, "GET", "/favicon.ico", {{"If-None-Match", std::string(icon.etag)}});
  EXPECT_EQ(cached.status, 304);
  EXPECT_TRUE(cached.body.empty());
}

TEST(RouteTable, EachMethodAndPathOnceAndEveryPostBehindLoginOrSetup) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const Route& r : routeTable()) {
    // emplace reports false in second when the pair is already there, which marks a duplicate
    // route.
    EXPECT_TRUE(seen.emplace(r.method, r.path).second) << r.method << " " << r.path << " twice";
    EXPECT_TRUE(r.method == "GET" || r.method == "POST") << r.method << " " << r.path;
    // Negation turns each handler into a bool, true when it is empty. The two differ when exactly
    // one is set; both set or both empty compare equal and fail.
    EXPECT_NE(!r.api, !r.raw) << r.method << " " << r.path << ": exactly one handler form";
    // Login is the exception because it has to be reachable before anyone is signed in. A new POST
    // route left open fails here.
    if (r.method == "POST" && r.path != "/api/login") {
      EXPECT_NE(r.access, Access::open) << r.path;
    }
  }
}

TEST(RouteTable, DispatcherAppliesTheAccessAndWritesTheResult) {
  struct Case {
    Access access;
    Result<Json> result;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {Access::open, Json{{"ok", true}}, 200, "{\"ok\":true}\n"},
      {Access::open, badInput("Invalid request"), 400, "{\"error\":\"Invalid request\"}\n"},
      {Access::open, conflict("not now"), 409, "{\"error\":\"not now\"}\n"},
      {Access::open, errOf(ErrKind::lockedOut, "wait"), 429, "{\"error\":\"wait\"}\n"},
      {Access::open, error("disk full"), 500, "{\"error\":\"disk full\"}\n"},
      {Access::open, errOf(ErrKind::unreachable, "no answer"), 502, "{\"error\":\"no answer\"}\n"},
      // No cookie: the handler never runs.
      {Access::login, Json{{"ok", true}}, 401, "{\"error\":\"Not logged in\"}\n"},
  };
  for (const Case& c : cases) {
    // Tells a refusal by the access check from a handler that ran and returned an error: in the
    // login case it must stay false.
    bool ran = false;
    // Uses the handler form that returns a Result, so the dispatcher has to pick the status and
    // write the body. The captures are references, which hold because the table lives within this
    // pass of the loop.
    RouteTable t{{"POST", "/x", c.access, [&](const ApiCall&) {
                    ran = true;
                    return c.result;
                  }}};
    HttpResponse r = call(routeHandler(t), "POST", "/x");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(ran, c.access == Access::open);
    EXPECT_EQ(responseHeader(r, "Content-Type"), "application/json; charset=utf-8");
  }
}

TEST(Api, WriteJSONAndFail) {
  HttpResponse r;
  Json v = Json::object();
  v["b"] = "<a & b>";
  v["a"] = 1;
  writeJSON(r, 201, v);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"b\":\"\\u003ca \\u0026 b\\u003e\",\"a\":1}\n");  // insertion order kept

  HttpResponse f;
  fail(f, 409, "Finish the setup first.");
  EXPECT_EQ(f.status, 409);
  EXPECT_EQ(f.body, "{\"error\":\"Finish the setup first.\"}\n");
  EXPECT_EQ(responseHeader(f, "Content-Type"), "application/json; charset=utf-8");
}

TEST(Api, ReadBody) {
  auto body = [](std::string text) {
    HttpRequest r;
    r.body = std::move(text);
    return readBodyObject(r);
  };
  // Reading stops at the end of the first value, so what follows it is ignored. The key is sent as
  // "Password" and looked up as "password", so field names match in any letter case.
  auto ok = body(R"({"Password":"x"} trailing garbage [)");
  ASSERT_FALSE(ok.err);
  std::string pw;
  EXPECT_TRUE(readText(ok.value, "password", pw));
  EXPECT_EQ(pw, "x");

  // An empty or blank body is an error, not an empty object.
  EXPECT_TRUE(body("").err);
  EXPECT_TRUE(body("   ").err);
  EXPECT_TRUE(body("{\"a\":").err);
  EXPECT_TRUE(body("[1,2]").err);  // not an object
  EXPECT_TRUE(body("nope").err);

  // The value must end within the first 200,000 bytes.
  std::string pad(bodyLimit, ' ');
  // The limit is inclusive: bodyLimit - 2 spaces and the two braces end exactly on it, while the
  // next case ends 2 bytes past it.
  EXPECT_FALSE(body(std::string(bodyLimit - 2, ' ') + "{}").err);
  EXPECT_TRUE(body(pad + "{}").err);
  // This value starts at the first byte but is 300,008 bytes long, so its end lies past the limit.
  std::string big = "{\"a\":\"" + std::string(300000, 'x') + "\"}";
  EXPECT_TRUE(body(big).err);
}

}  // namespace
}  // namespace tvn
