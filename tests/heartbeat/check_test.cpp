// The release check against a stand-in release service on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "addon_dll.h"
#include "support/fake_service.h"
#include "heartbeat/heartbeat.h"
#include "heartbeat/release.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeRequest;
using test::FakeService;
using test::jsonReply;

// Scripts a local HTTP server's answers, points the release check at it and compares both the
// outcome and the exact list of requests made. The tests climb in layers: ghGet fetches and
// decodes one answer, findLatest picks a repository from several answers, and the store runs
// findLatest in the background and keeps the last result. JSON built by the helpers below travels
// up through those layers until it appears in a HeartbeatInfo. The store tests replace the time
// source with a counter they advance by hand, so hours of spacing pass without sleeping. There, a
// check has to end before its result can be read.
const std::string listPath = "/users/Novahq-net/repos?per_page=100";
// Serves both as the request target expected in the log and, put after a base address, as the URL
// to fetch. The leading slash and the account name matter to Service below, which matches on the
// end of a target.
std::string releasePath(const std::string& repo) { return "/repos/Novahq-net/" + repo + "/releases/latest"; }

// The asset under test comes second, behind source.zip, so code that looked at the first asset
// alone would miss it.
std::string releaseJson(const std::string& tag, const std::string& asset, const std::string& url = "https://example.test/rel") {
  Json j = Json::object();
  j["tag_name"] = tag;
  j["html_url"] = url;
  j["assets"] = Json::array({Json{{"name", "source.zip"}}, Json{{"name", asset}}});
  return j.dump();
}

// Names go into the list unchecked, which lets a test offer entries such as ".." and watch that
// they are not requested.
std::string repoList(const std::vector<std::string>& names) {
  Json j = Json::array();
  for (const auto& n : names) j.push_back(Json{{"name", n}, {"private", false}});
  return j.dump();
}

// The body limit is 64 KiB, far below the default, so an oversized answer can be small. Tests that
// expect a time-out pass a shorter limit than the 3 seconds given here.
ReleaseService serviceAt(const FakeService& fake, std::chrono::milliseconds limit = 3s) {
  return ReleaseService{fake.base(), limit, 64 * 1024};
}

TEST(GhGet, SendsTheHeadersAndDecodesARelease) {
  FakeService fake([](const FakeRequest&) { return jsonReply(releaseJson("v1.3", "nhqheartbeatdll-1.3.0.zip")); });
  ASSERT_TRUE(fake.port);
  ghRelease rel;
  // An Err is true when it holds a failure, so ASSERT_FALSE here and in the other tests means the
  // call succeeded.
  ASSERT_FALSE(ghGet(serviceAt(fake), fake.base() + releasePath("x"), rel));
  EXPECT_EQ(rel.Tag, "v1.3");
  EXPECT_EQ(rel.URL, "https://example.test/rel");
  ASSERT_EQ(rel.Assets.size(), 2u);
  EXPECT_EQ(rel.Assets[1].Name, "nhqheartbeatdll-1.3.0.zip");

  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers.at("user-agent"), "Tolvane/1.0.0-beta.1");
  EXPECT_EQ(reqs[0].headers.at("accept"), "application/vnd.github+json");
  // The request has to go out without credentials; an authorization header of any content fails
  // the test.
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
}

TEST(GhGet, FollowsRedirects) {
  FakeService fake([](const FakeRequest& r) {
    if (r.target == "/moved") return jsonReply(repoList({"a", "b"}));
    FakeReply moved;
    moved.status = 301;
    // The location is relative, so it has to be resolved against the server that sent it. The last
    // check of this test then makes sure that the second request carries the user agent too, not
    // just the first.
    moved.headers = {{"Location", "/moved"}};
    return moved;
  });
  std::vector<ghRepo> repos;
  ASSERT_FALSE(ghGet(serviceAt(fake), fake.base() + listPath, repos));
  ASSERT_EQ(repos.size(), 2u);
  EXPECT_EQ(repos[1].Name, "b");
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{listPath, "/moved"}));
  EXPECT_EQ(fake.requests()[1].headers.at("user-agent"), "Tolvane/1.0.0-beta.1");
}

TEST(GhGet, EveryFailureHasItsText) {
  auto status = [](int s, std::string body = "{}") {
    FakeReply r = jsonReply(std::move(body));
    r.status = s;
    return r;
  };
  // 102,402 bytes against the limit of 65,536. An array is no release either, so the expected text
  // also shows that the size is judged before the shape: otherwise the answer would be reported as
  // unreadable.
  FakeReply huge = jsonReply("[" + std::string(100 * 1024, ' ') + "]");
  FakeReply hugeStream = huge;
  // With no length announced, the excess shows only while the body arrives, so the limit has to
  // hold during reading and not just against a header.
  hugeStream.noLength = true;
  FakeReply never;
  never.hold = true;
  FakeReply redirectLoop;
  redirectLoop.status = 302;
  // The handler gives this same answer to /again as well, so the chain has no end and the client
  // has to give up by itself.
  redirectLoop.headers = {{"Location", "/again"}};
  struct Case {
    const char* name;
    FakeReply reply;
    std::string want;
  };
  const Case cases[] = {
      {"403", status(403), "GitHub limit reached, try again later"},
      {"429", status(429), "GitHub limit reached, try again later"},
      {"404", status(404), "GitHub answered 404"},
      {"500", status(500), "GitHub answered 500"},
      {"HTML", jsonReply("<!DOCTYPE html><html><body>Unicorn</body></html>"), "GitHub's answer could not be read"},
      {"garbage", jsonReply("\x01\x02{{{"), "GitHub's answer could not be read"},
      {"empty", jsonReply(""), "GitHub's answer could not be read"},
      {"wrong shape", jsonReply(R"({"tag_name": 5})"), "GitHub's answer could not be read"},
      {"assets not a list", jsonReply(R"({"assets": "x"})"), "GitHub's answer could not be read"},
      {"huge with its length", huge, "GitHub's answer was too large"},
      {"huge without a length", hugeStream, "GitHub's answer was too large"},
      {"no answer", never, "GitHub did not answer in time"},
      {"endless redirects", redirectLoop, ""},  // checked by prefix below
  };
  for (const Case& c : cases) {
    // A new server for each case keeps a held or oversized answer from touching the next one. The
    // handler refers to c, which outlives the server because both end with the loop body.
    FakeService fake([&](const FakeRequest&) { return c.reply; });
    ghRelease rel;
    const auto started = std::chrono::steady_clock::now();
    // Starts at a value that is no status, so the 0 expected for the held answer proves that ghGet
    // wrote it: 0 stands for no status received.
    int got = -1;
    const Err err = ghGet(serviceAt(fake, 300ms), fake.base() + releasePath("x"), rel, &got);
    if (c.reply.hold) {
      EXPECT_EQ(got, 0) << c.name;
    }
    // Only the error statuses are compared. The unreadable and oversized answers come with a
    // status below 400, and so does the redirect loop with its 302.
    if (c.reply.status >= 400) {
      EXPECT_EQ(got, c.reply.status) << c.name;
    }
    if (c.want.empty()) {
      EXPECT_EQ(err.text.rfind("could not reach GitHub: ", 0), 0u) << c.name << ": " << err.text;
    } else {
      EXPECT_EQ(err.text, c.want) << c.name;
    }
    // The limit passed in is 300 ms, so 2 seconds leaves room for a slow machine and still catches
    // a call that ignores its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.name;
  }

  // Nothing listens there.
  const int closedPort = harness::freePort();
  ghRelease rel;
  // The base stays empty because ghGet is handed the whole URL; findLatest is what builds URLs
  // from the base.
  const Err err = ghGet(ReleaseService{"", 1s, 1024}, "http://127.0.0.1:" + std::to_string(closedPort) + "/x", rel);
  // Only the beginning is compared, since the rest is the detail of the failed connection and not
  // a fixed text.
  EXPECT_EQ(err.text.rfind("could not reach GitHub: ", 0), 0u) << err.text;
}

TEST(GhGet, AnswersAreReadInTimeInProportionToTheirLength) {
  // A release record after 700,000 members of one object, 7.7 MB, within the 8 MB body limit:
  // read by checking each new name against all earlier ones, it pinned a core for hours.
  std::string wide = "{";
  char member[24];
  for (size_t i = 0; i < 700000; ++i) {
    // Five hex digits are enough for the last index, 699,999 or aae5f, so each member is 11
    // characters long and the names all differ. That makes 7,700,000 bytes, and distinct names are
    // the worst case for a reader that compares each one with those before it.
    std::snprintf(member, sizeof member, "\"k%05zx\":0,", i);
    wide += member;
  }
  wide += R"("tag_name":"v9","html_url":"https://example.test/9","assets":[{"name":"nhqheartbeatdll-9.0.zip"}]})";
  // Were the body over the default limit, it would be turned away for its size and the reader
  // would not be exercised at all.
  ASSERT_LT(wide.size(), ReleaseService{}.bodyLimit);

  // The largest answers GitHub gives, a full page of 100 repositories with all their members,
  // are still read.
  Json full = Json::array();
  for (int i = 0; i < 100; ++i) {
    Json repo = Json::object();
    repo["name"] = "repo" + std::to_string(i);
    for (int k = 0; k < 80; ++k) repo["field_" + std::to_string(k)] = "https://api.example.test/" + std::to_string(k);
    Json owner = Json::object();
    for (int k = 0; k < 20; ++k) owner["o" + std::to_string(k)] = k;
    repo["owner"] = owner;
    repo["license"] = Json{{"key", "mit"}, {"spdx", Json{{"id", "MIT"}}}};
    repo["topics"] = Json::array({"a", "b", "c"});
    full.push_back(std::move(repo));
  }

  struct Case {
    const char* name;
    std::string body;
    bool read;
  };
  // The wide answer ends in a well-formed release and is still expected to be refused as
  // unreadable. What counts is that the refusal comes quickly, while the realistic page of
  // repositories is accepted.
  const Case cases[] = {
      {"7.7 MB object of 700,000 members", wide, false},
      {"100 repositories", full.dump(), true},
  };
  for (const Case& c : cases) {
    FakeService fake([&](const FakeRequest&) { return jsonReply(c.body); });
    std::vector<ghRepo> repos;
    ghRelease rel;
    const auto started = std::chrono::steady_clock::now();
    // The body limit is left at its default here, because the 64 KiB of serviceAt would cut off
    // the wide answer before it is read. The type of the last argument selects whether a list or a
    // single release is decoded.
    const Err err = c.read ? ghGet(ReleaseService{fake.base(), 10s}, fake.base() + listPath, repos)
                           : ghGet(ReleaseService{fake.base(), 10s}, fake.base() + releasePath("x"), rel);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.read) {
      EXPECT_FALSE(err) << c.name << ": " << err.text;
      ASSERT_EQ(repos.size(), 100u) << c.name;
      EXPECT_EQ(repos[99].Name, "repo99");
    } else {
      EXPECT_EQ(err.text, "GitHub's answer could not be read") << c.name;
    }
    // Linear reading takes well under a second in a plain build and a few under the thread
    // checker on a busy machine; a reader that checks each member against the earlier ones
    // takes many minutes for the wide answer.
    EXPECT_LT(took, 8s) << c.name;
  }
}

// A release service scripted by tables: the repository list and each repository's answer.
struct Service {
  // Sent in this order, so a test controls the order in which findLatest sees the names.
  std::vector<std::string> repos;
  std::map<std::string, FakeReply> releases;  // absent: 404
  FakeReply operator()(const FakeRequest& r) const {
    // Searches within the target instead of comparing it whole, so the list is also found when the
    // base has a path of its own, such as /api/v3.
    if (r.target.find("/users/Novahq-net/repos") != std::string::npos) return jsonReply(repoList(repos));
    for (const auto& [name, reply] : releases) {
      // Compares the end of the target, again to allow a path in the base. The size test comes
      // first because the subtraction after it is unsigned and would wrap for a shorter target. A
      // name cannot match as the tail of a longer one: for "heartbeat" the end must read
      // /repos/Novahq-net/heartbeat/releases/latest, which a request for my-heartbeat does not
      // have.
      if (r.target.size() >= releasePath(name).size() &&
          r.target.compare(r.target.size() - releasePath(name).size(), std::string::npos, releasePath(name)) == 0) {
        return reply;
      }
    }
    FakeReply missing = jsonReply(R"({"message": "Not Found"})");
    missing.status = 404;
    return missing;
  }
};

TEST(FindLatest, HeartbeatNamesFirstAtMostEight) {
  Service s;
  // Twelve names, none with a release. The one containing heartbeat moves to the front whatever
  // its case, the others keep their order, and the search stops after eight, so e to h are not
  // asked. With the list that makes nine requests.
  s.repos = {"website", "tools", "NHQ-Heartbeat", "maps", "a", "b", "c", "d", "e", "f", "g", "h"};
  // The handler refers to s instead of copying it, so s has to be declared before the server and
  // outlive it.
  FakeService fake(std::ref(s));
  LatestFound f = findLatest(serviceAt(fake), "");
  EXPECT_EQ(f.err.text, "no NovaHQ Heartbeat release found on GitHub");
  EXPECT_EQ(f.repo, "");
  const std::vector<std::string> want = {listPath,
                                         releasePath("NHQ-Heartbeat"),
                                         releasePath("website"),
                                         releasePath("tools"),
                                         releasePath("maps"),
                                         releasePath("a"),
                                         releasePath("b"),
                                         releasePath("c"),
                                         releasePath("d")};
  EXPECT_EQ(fake.targets(), want);
}

TEST(FindLatest, FirstRepositoryWithTheAssetWins) {
  Service s;
  // Four reasons to pass over a name meet here: heartbeat-old has a release without the add-on,
  // two names would alter the path, one holds a space, and website and tools lack heartbeat in
  // their names. The tools repository does offer the add-on, at a higher version, but
  // nhq-heartbeat is asked earlier and wins.
  s.repos = {"website", "heartbeat-old", "../../etc", "..", "heart beat", "tools", "nhq-heartbeat"};
  s.releases["heartbeat-old"] = jsonReply(releaseJson("v0.9", "readme.txt"));  // no add-on asset
  s.releases["tools"] = jsonReply(releaseJson("v5", "nhqheartbeatdll-5.0.zip"));
  // The asset name is matched without regard to case. It has no number in it, so the version comes
  // from the tag, less its leading v.
  s.releases["nhq-heartbeat"] = jsonReply(releaseJson("v1.4", "NHQHeartbeatDLL.zip", "https://example.test/1.4"));
  FakeService fake(std::ref(s));
  LatestFound f = findLatest(serviceAt(fake), "");
  ASSERT_FALSE(f.err) << f.err.text;
  EXPECT_EQ(f.repo, "nhq-heartbeat");
  EXPECT_EQ(f.version, "1.4");
  EXPECT_EQ(f.pageURL, "https://example.test/1.4");
  // Names that could change the request path are never asked for.
  EXPECT_EQ(fake.targets(),
            (std::vector<std::string>{listPath, releasePath("heartbeat-old"), releasePath("nhq-heartbeat")}));
}

TEST(FindLatest, RememberedRepository) {
  Service s;
  s.repos = {"nhq-heartbeat", "heartbeat2"};
  s.releases["nhq-heartbeat"] = jsonReply(releaseJson("v1.0", "nhqheartbeatdll-1.0.zip"));
  s.releases["heartbeat2"] = jsonReply(releaseJson("v2.0", "nhqheartbeatdll-2.0.zip"));
  FakeService fake(std::ref(s));

  // Asked alone when it still offers the add-on.
  LatestFound f = findLatest(serviceAt(fake), "nhq-heartbeat");
  EXPECT_EQ(f.version, "1.0");
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{releasePath("nhq-heartbeat")}));

  // Gone (404) or without the asset: forgotten, and the list is searched in the same check.
  for (const char* gone : {"deleted-repo", "heartbeat-docs"}) {
    Service t = s;
    t.releases["heartbeat-docs"] = jsonReply(releaseJson("v3", "manual.pdf"));
    // The forgotten repository is in the list too, at its head. The name heartbeat-docs would be
    // asked first there, yet the expected targets hold it once: a repository just found to have no
    // add-on is not asked again in the same check.
    t.repos.insert(t.repos.begin(), gone);
    FakeService other(std::ref(t));
    f = findLatest(serviceAt(other), gone);
    ASSERT_FALSE(f.err) << gone << ": " << f.err.text;
    EXPECT_EQ(f.repo, "nhq-heartbeat") << gone;
    EXPECT_EQ(other.targets(), (std::vector<std::string>{releasePath(gone), listPath, releasePath("nhq-heartbeat")}))
        << gone;
  }

  // A rate limit is the outcome, and the repository stays remembered.
  Service limited = s;
  // The body is still a valid release, so the status alone has to decide.
  limited.releases["nhq-heartbeat"].status = 403;
  FakeService slow(std::ref(limited));
  f = findLatest(serviceAt(slow), "nhq-heartbeat");
  EXPECT_EQ(f.err.text, "GitHub limit reached, try again later");
  EXPECT_EQ(f.repo, "nhq-heartbeat");
  // A single request: after a rate limit the list is not tried, as that would only spend more
  // requests.
  EXPECT_EQ(slow.targets().size(), 1u);
}

// Any other bad answer of the remembered repository (a server error, a 200 that is no release, no
// answer in time) forgets it, and the list is searched in the same check; the repository that
// failed once is asked again there in its turn.
TEST(FindLatest, ABadAnswerOfTheRememberedRepositorySearchesTheList) {
  struct Case {
    const char* what;
    FakeReply reply;
  };
  FakeReply serverError = jsonReply(R"({"message": "Server Error"})");
  serverError.status = 502;
  FakeReply garbage = jsonReply("<html>not a release</html>");
  FakeReply silent = jsonReply("{}");
  silent.hold = true;
  for (const Case& c : {Case{"a server error", serverError}, Case{"a garbage 200", garbage}, Case{"a time-out", silent}}) {
    // The remembered repository answers badly once, then well.
    std::atomic<int> asked{0};
    const std::string good = releaseJson("v1.5", "nhqheartbeatdll-1.5.zip");
    FakeService fake([&](const FakeRequest& r) {
      if (r.target == listPath) return jsonReply(repoList({"website", "nhq-heartbeat"}));
      // The counter goes up only for this path, so the first request gets the bad answer and the
      // second, which comes from the list search, the good one. It is atomic because the handler
      // runs outside the test's own thread.
      if (r.target == releasePath("nhq-heartbeat")) return asked++ == 0 ? c.reply : jsonReply(good);
      FakeReply missing = jsonReply(R"({"message": "Not Found"})");
      missing.status = 404;
      return missing;
    });
    // The shorter limit is for the held answer: its request gives up after half a second and
    // leaves the list search to go on.
    const LatestFound f = findLatest(serviceAt(fake, 500ms), "nhq-heartbeat");
    fake.release();
    ASSERT_FALSE(f.err) << c.what << ": " << f.err.text;
    EXPECT_EQ(f.repo, "nhq-heartbeat") << c.what;
    EXPECT_EQ(f.version, "1.5") << c.what;
    EXPECT_EQ(fake.targets(), (std::vector<std::string>{releasePath("nhq-heartbeat"), listPath,
                                                         releasePath("nhq-heartbeat")}))
        << c.what;
  }

  // When the list search finds nothing either, nothing stays remembered.
  Service none;
  none.repos = {"website"};
  none.releases["old-home"] = serverError;
  FakeService fake(std::ref(none));
  const LatestFound f = findLatest(serviceAt(fake), "old-home");
  EXPECT_EQ(f.err.text, "no NovaHQ Heartbeat release found on GitHub");
  // The empty name matters to a caller that stores it: the next check then begins with the list.
  // After a rate limit, by contrast, the old name comes back.
  EXPECT_EQ(f.repo, "");
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{releasePath("old-home"), listPath, releasePath("website")}));
}

TEST(FindLatest, RateLimitStopsTheSearch) {
  Service s;
  s.repos = {"heartbeat-a", "heartbeat-b", "heartbeat-c"};
  FakeReply limited = jsonReply("{}");
  limited.status = 429;
  s.releases["heartbeat-a"] = limited;
  FakeService fake(std::ref(s));
  const LatestFound f = findLatest(serviceAt(fake), "");
  EXPECT_EQ(f.err.text, "GitHub limit reached, try again later");
  // The list and heartbeat-a; the two repositories after it are not asked once the limit is hit.
  EXPECT_EQ(fake.targets().size(), 2u);
}

TEST(FindLatest, PathsAreFormedOnTheBase) {
  Service s;
  s.repos = {"heartbeat"};
  // Tag and asset disagree on purpose. The result is 1.1 and not 1, so a number in the asset name
  // takes precedence over the tag.
  s.releases["heartbeat"] = jsonReply(releaseJson("v1", "nhqheartbeatdll-1.1.zip"));
  FakeService fake(std::ref(s));
  ReleaseService svc = serviceAt(fake);
  svc.base += "/api/v3";
  EXPECT_EQ(findLatest(svc, "").version, "1.1");
  EXPECT_EQ(fake.targets(), (std::vector<std::string>{"/api/v3" + listPath, "/api/v3" + releasePath("heartbeat")}));
}

// ---- the store: spacing, one check at a time, the record -----------------------------------

struct StoreFixture : ::testing::Test {
  void SetUp() override {
    // Installs version 1.2.9, which the tests below compare with the release they offer.
    ASSERT_FALSE(harness::putFile(game.path / "dinput8.dll", test::heartbeatDll(1, 2, 9, 0)));
  }
  // Call this before the first info, because a check started by info uses the service and the time
  // source set here.
  void use(FakeService& fake) {
    store.service = serviceAt(fake, 1s);
    store.now = [this] { return clock.load(); };
  }
  HeartbeatInfo info(bool force) { return heartbeatInfo(store, game.path, force); }
  // The first call may start a check, but what it returns dates from before that check, so it is
  // dropped. The second call reads the result. It starts nothing new, as the clock has not moved
  // since the check.
  HeartbeatInfo settled(bool force) {
    info(force);
    EXPECT_TRUE(waitCheckEnded(store, 5s));
    return info(false);
  }

  test::TempDir game;
  // Atomic, since a test moves it while other threads may read it through store.now. It is
  // declared before the store so that it is still there when the store is destroyed.
  std::atomic<int64_t> clock{1'700'000'000};
  HeartbeatStore store;  // destroyed first: joins its check thread while the service still runs
};

TEST_F(StoreFixture, ChecksAreSpacedAndKeepTheLastKnownRelease) {
  Service s;
  s.repos = {"heartbeat"};
  s.releases["heartbeat"] = jsonReply(releaseJson("v1.2.10", "nhqheartbeatdll.zip", "https://github.com/Novahq-net/heartbeat/releases/tag/v1.2.10"));
  // The handler reads s on the server's side while the test changes a status further down, so both
  // take this lock.
  std::mutex sMu;
  FakeService fake([&](const FakeRequest& r) {
    std::lock_guard lock(sMu);
    return s(r);
  });
  use(fake);

  // Reading the record starts nothing: only the schedule or a request to check does.
  EXPECT_EQ(heartbeatRecord(store, game.path).Installed, "1.2.9");
  // A wait of zero length succeeds only if no check is running, which together with the empty
  // request log shows that reading the record started none.
  EXPECT_TRUE(waitCheckEnded(store, 0s));
  EXPECT_TRUE(fake.targets().empty());

  HeartbeatInfo first = info(false);  // starts the first check, shows what was known before
  EXPECT_EQ(first.Checked, 0);
  EXPECT_EQ(first.Installed, "1.2.9");
  EXPECT_EQ(first.URL, publisherPage);
  EXPECT_FALSE(first.Update);
  ASSERT_TRUE(waitCheckEnded(store, 5s));

  HeartbeatInfo got = info(false);
  EXPECT_EQ(got.Latest, "1.2.10");
  EXPECT_EQ(got.URL, "https://github.com/Novahq-net/heartbeat/releases/tag/v1.2.10");
  // 1.2.10 is newer than 1.2.9 only when the parts are compared as numbers; compared as text it
  // would be older.
  EXPECT_TRUE(got.Update);
  EXPECT_EQ(got.Checked, clock.load());
  EXPECT_EQ(got.Error, "");
  EXPECT_EQ(fake.targets().size(), 2u);

  // Steps add up and the count covers the whole test. The check at the start cost two requests.
  // Forcing at 60 seconds does nothing, and at 60 + 61 = 121 seconds it costs one, as the
  // remembered repository is asked alone. The 6 hours then run from that check: at exactly 21,600
  // seconds nothing happens, one second later a check starts.
  auto requestsAfter = [&](int64_t seconds, bool force) {
    clock += seconds;
    settled(force);
    return fake.targets().size();
  };
  EXPECT_EQ(requestsAfter(60, true), 2u) << "forced within 2 minutes";
  EXPECT_EQ(requestsAfter(61, true), 3u) << "forced after more than 2 minutes: the remembered repository";
  EXPECT_EQ(requestsAfter(6 * 3600, false), 3u) << "exactly 6 hours";
  EXPECT_EQ(requestsAfter(1, false), 4u) << "more than 6 hours";

  // A rate-limit answer: the error shows, the last known release stays and still drives update.
  {
    std::lock_guard lock(sMu);
    s.releases["heartbeat"].status = 403;
  }
  // One second past the two minutes that must lie between checks, even forced ones. With a smaller
  // step no request would go out and the old result would still show.
  clock += 121;
  got = settled(true);
  EXPECT_EQ(got.Error, "GitHub limit reached, try again later");
  EXPECT_EQ(got.Latest, "1.2.10");
  EXPECT_TRUE(got.Update);
  EXPECT_EQ(got.Checked, clock.load());
  EXPECT_EQ(toJson(got)["error"], "GitHub limit reached, try again later");

  // The next success empties the error.
  {
    std::lock_guard lock(sMu);
    s.releases["heartbeat"].status = 200;
  }
  clock += 121;
  got = settled(true);
  EXPECT_EQ(got.Error, "");
  // The key is left out altogether on success, not sent as an empty string.
  EXPECT_FALSE(toJson(got).contains("error"));
}

TEST_F(StoreFixture, OneCheckAtATimeAndRequestsNeverWait) {
  std::atomic<int> lists{0};
  FakeService fake([&](const FakeRequest& r) {
    if (r.target.find("/repos?") != std::string::npos) {
      ++lists;
      FakeReply held = jsonReply(repoList({"heartbeat"}));
      held.hold = true;  // the check hangs on the list until the test lets it go
      return held;
    }
    return jsonReply(releaseJson("v2.0", "nhqheartbeatdll.zip"));
  });
  use(fake);
  // Raised from the 1 second set by use, so that the held check cannot time out while the callers
  // run. If it did, it would count as ended and the checks below would fail.
  store.service.timeLimit = 10s;

  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        info(true);
        ++answered;
      }
    });
  }
  // If a request waited for the check, these joins would hang until the time limit, because the
  // list is let go only after them.
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 40) << "every request answered while the check hung";
  EXPECT_FALSE(waitCheckEnded(store, 50ms)) << "the check is still running";
  fake.release();
  ASSERT_TRUE(waitCheckEnded(store, 5s));
  // Forty forced requests led to one fetch of the list, so requests made during a check join it
  // instead of queueing another.
  EXPECT_EQ(lists.load(), 1);
  EXPECT_EQ(info(false).Latest, "2.0");
}

TEST(ReleasePage, OnlyReleasesOfTheAskedRepositoryOnGitHub) {
  const std::string repo = "NHQ-Heartbeat";
  const std::string page = "https://github.com/Novahq-net/NHQ-Heartbeat/releases/";
  // Scheme, host, account and repository may differ in case, but the path after them may not:
  // /Releases/ is among the refused. Percent escapes are accepted as long as they do not stand for
  // a character with a meaning in paths.
  const char* shown[] = {
      "https://github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://github.com/novahq-net/nhq-heartbeat/releases/tag/v2.0",  // GitHub's names ignore case
      "HTTPS://GitHub.com/NOVAHQ-NET/NHQ-Heartbeat/releases/latest",
      "https://github.com/Novahq-net/NHQ-Heartbeat/releases/download/v2.0/nhqheartbeatdll-2.0.zip",
      "https://github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0%2Bbuild_7~rc.1",
      "https://github.com/Novahq-net/NHQ-Heartbeat/releases/tag/%E2%9C%93",
  };
  for (const char* url : shown) EXPECT_TRUE(releasePageOf(url, repo)) << url;

  // Escaped dots, slashes, backslashes and percent signs are refused because decoding them could
  // lead out of the repository's releases, and so are incomplete escapes. A raw é is refused
  // although escaped bytes beyond ASCII pass. The last entry is too long by the length of the
  // prefix alone.
  const std::string refused[] = {
      "",
      "javascript:alert(document.cookie)",
      "https://",
      "https://github.com/",
      "http://github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "//github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      " https://github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      // other hosts, user names, ports
      "https://github.com.evil.example/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://evil.example/github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://evil.example/https://github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://www.github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://user@github.com/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://github.com@evil.example/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://github.com:443/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://github.com:8443/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      "https://github.com\\@evil.example/Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      // another account or repository
      "https://github.com/Someone-else/NHQ-Heartbeat/releases/tag/v2.0",
      "https://github.com/Novahq-net/website/releases/tag/v2.0",
      "https://github.com/Novahq-net/NHQ-Heartbeat2/releases/tag/v2.0",
      "https://github.com//Novahq-net/NHQ-Heartbeat/releases/tag/v2.0",
      // not a release, or out of the repository's releases
      "https://github.com/Novahq-net/NHQ-Heartbeat",
      "https://github.com/Novahq-net/NHQ-Heartbeat/releases",
      page,
      "https://github.com/Novahq-net/NHQ-Heartbeat/tree/main/releases/x",
      "https://github.com/Novahq-net/NHQ-Heartbeat/Releases/tag/v2.0",
      page + "../../evil/repo/releases/tag/v2.0",
      page + "./tag/v2.0",
      page + "tag//v2.0",
      page + "tag/v2.0/",
      page + "%2e%2e/%2E%2E/evil/repo",
      page + ".%2e/x",
      page + "tag/%2f..%2fx",
      page + "tag/%5c..%5cx",
      page + "tag\\..\\..\\..\\evil\\repo",
      page + "tag/%252e%252e",
      page + "tag/v2%",
      page + "tag/v2%2",
      page + "tag/v2%zz",
      page + "tag/v2.0?x=1",
      page + "tag/v2.0#x",
      page + "tag/v2.0\t",
      page + "tag/v2.0\n/x",
      page + "tag/v 2.0",
      page + "tag/<script>",
      page + "tag/v2.0\"onmouseover=\"x",
      page + "tag/\u00e9",
      page + "tag/" + std::string(releasePageLimit, 'v'),
  };
  for (const std::string& url : refused) EXPECT_FALSE(releasePageOf(url, repo)) << url;
  // Here the address agrees with the repository name letter for letter, and it is the name that is
  // unusable: empty, or a step up in the path.
  EXPECT_FALSE(releasePageOf("https://github.com/Novahq-net//releases/tag/v2.0", ""));
  EXPECT_FALSE(releasePageOf("https://github.com/Novahq-net/../releases/tag/v2.0", ".."));
}

TEST_F(StoreFixture, OnlyReleasePagesOfTheAskedRepositoryReachThePage) {
  std::string pageURL;
  std::mutex urlMu;
  FakeService fake([&](const FakeRequest& r) {
    if (r.target.find("/repos?") != std::string::npos) return jsonReply(repoList({"heartbeat"}));
    std::lock_guard lock(urlMu);
    return jsonReply(releaseJson("v2.0", "nhqheartbeatdll.zip", pageURL));
  });
  use(fake);
  struct Case {
    const char* url;
    const char* want;
  };
  // A refused address is no failure of the check: the error stays empty, the version is still
  // taken, and only the link falls back to publisherPage. An accepted one is passed on exactly as
  // received, including its case.
  const Case cases[] = {
      {"https://github.com/Novahq-net/heartbeat/releases/tag/v2.0", "https://github.com/Novahq-net/heartbeat/releases/tag/v2.0"},
      {"HTTP://mirror.test/r", publisherPage},
      {"javascript:alert(document.cookie)", publisherPage},
      {" javascript:alert(1)", publisherPage},
      {"data:text/html,<script>alert(1)</script>", publisherPage},
      {"/relative/page", publisherPage},
      {"//evil.test/x", publisherPage},
      {"https://", publisherPage},
      {"", publisherPage},
      {"https://evil.example/releases/tag/v2.0", publisherPage},
      {"http://github.com/Novahq-net/heartbeat/releases/tag/v2.0", publisherPage},
      {"https://github.com.evil.example/Novahq-net/heartbeat/releases/tag/v2.0", publisherPage},
      {"https://github.com/Novahq-net/other/releases/tag/v2.0", publisherPage},
      {"https://github.com/Novahq-net/heartbeat/releases/%2e%2e/%2e%2e/evil/repo", publisherPage},
      {"https://github.com/NOVAHQ-NET/HeartBeat/releases/tag/v2.1", "https://github.com/NOVAHQ-NET/HeartBeat/releases/tag/v2.1"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(urlMu);
      pageURL = c.url;
    }
    // Each case needs a new check to pick up its address, and a forced one is let through only
    // after more than two minutes.
    clock += 121;
    const HeartbeatInfo got = settled(true);
    EXPECT_EQ(got.Error, "") << c.url;
    EXPECT_EQ(got.URL, c.want) << c.url;
    EXPECT_EQ(toJson(got)["url"], c.want) << c.url;
  }
}

TEST_F(StoreFixture, InstalledDecidesUpdate) {
  FakeService fake([&](const FakeRequest& r) {
    if (r.target.find("/repos?") != std::string::npos) return jsonReply(repoList({"heartbeat"}));
    return jsonReply(releaseJson("v1.2", "nhqheartbeatdll-1.2.zip"));
  });
  use(fake);
  const auto dll = game.path / "dinput8.dll";
  struct Case {
    std::string bytes;
    const char* installed;
    bool update;
  };
  // An update is offered only when the installed version is known and lower than 1.2. Neither
  // "unknown" nor an empty version counts as lower, so the last two cases show none.
  const Case cases[] = {
      {test::heartbeatDll(1, 1, 0, 0), "1.1.0", true},
      {test::heartbeatDll(1, 2, 0, 0), "1.2.0", false},  // 1.2 against 1.2.0
      {test::heartbeatDll(1, 3, 0, 0), "1.3.0", false},
      {"MZ" + test::novaMarker, "unknown", false},
      {"MZ" + test::versionBlock(1, 0, 0, 0), "", false},
  };
  // The one check of this test. The clock stands still from here on, so the loop changes only the
  // installed file.
  settled(false);
  for (const Case& c : cases) {
    ASSERT_FALSE(harness::putFile(dll, c.bytes));
    // The installed version is cached under the file's size and time stamp, and these files can
    // share both when written in quick succession. Moving the stamp by the case's position plus
    // one, 1 second for the first and 5 for the last, makes each file count as changed.
    std::filesystem::last_write_time(dll, std::filesystem::last_write_time(dll) + std::chrono::seconds(&c - cases + 1));
    const HeartbeatInfo got = info(false);
    EXPECT_EQ(got.Latest, "1.2");
    EXPECT_EQ(got.Installed, c.installed);
    EXPECT_EQ(got.Update, c.update) << c.installed;
  }
  std::filesystem::remove(dll);
  EXPECT_EQ(info(false).Installed, "");
  EXPECT_EQ(heartbeatInfo(store, "", false).Installed, "") << "no game folder set";
}

TEST_F(StoreFixture, UnreachableServiceEndsInAnError) {
  const int closedPort = harness::freePort();
  store.service = ReleaseService{"http://127.0.0.1:" + std::to_string(closedPort), 1s, 1024};
  store.now = [this] { return clock.load(); };
  const HeartbeatInfo got = settled(false);
  EXPECT_EQ(got.Error.rfind("could not reach GitHub: ", 0), 0u) << got.Error;
  // A failed check is stamped with its time as well, so the record tells a failure from a check
  // that has not run, where the value is 0.
  EXPECT_EQ(got.Checked, clock.load());
  EXPECT_EQ(got.Latest, "");
  EXPECT_EQ(got.URL, publisherPage);
  const Json j = toJson(got);
  // Six keys because there is an error to report; the error key is the one that is missing after a
  // success.
  EXPECT_EQ(j.size(), 6u);
  for (const char* key : {"installed", "latest", "url", "update", "checked", "error"}) EXPECT_TRUE(j.contains(key)) << key;
}

}  // namespace
}  // namespace tvn
