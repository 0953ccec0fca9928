// The release check against a stand-in release service on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "addon_dll.h"
#include "fake_service.h"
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

const std::string listPath = "/users/Novahq-net/repos?per_page=100";
std::string releasePath(const std::string& repo) { return "/repos/Novahq-net/" + repo + "/releases/latest"; }

std::string releaseJson(const std::string& tag, const std::string& asset, const std::string& url = "https://example.test/rel") {
  Json j = Json::object();
  j["tag_name"] = tag;
  j["html_url"] = url;
  j["assets"] = Json::array({Json{{"name", "source.zip"}}, Json{{"name", asset}}});
  return j.dump();
}

std::string repoList(const std::vector<std::string>& names) {
  Json j = Json::array();
  for (const auto& n : names) j.push_back(Json{{"name", n}, {"private", false}});
  return j.dump();
}

ReleaseService serviceAt(const FakeService& fake, std::chrono::milliseconds limit = 3s) {
  return ReleaseService{fake.base(), limit, 64 * 1024};
}

TEST(GhGet, SendsTheHeadersAndDecodesARelease) {
  FakeService fake([](const FakeRequest&) { return jsonReply(releaseJson("v1.3", "nhqheartbeatdll-1.3.0.zip")); });
  ASSERT_TRUE(fake.port);
  ghRelease rel;
  ASSERT_FALSE(ghGet(serviceAt(fake), fake.base() + releasePath("x"), rel));
  EXPECT_EQ(rel.Tag, "v1.3");
  EXPECT_EQ(rel.URL, "https://example.test/rel");
  ASSERT_EQ(rel.Assets.size(), 2u);
  EXPECT_EQ(rel.Assets[1].Name, "nhqheartbeatdll-1.3.0.zip");

  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers.at("user-agent"), "Tolvane/1.0.0-beta.1");
  EXPECT_EQ(reqs[0].headers.at("accept"), "application/vnd.github+json");
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
}

TEST(GhGet, FollowsRedirects) {
  FakeService fake([](const FakeRequest& r) {
    if (r.target == "/moved") return jsonReply(repoList({"a", "b"}));
    FakeReply moved;
    moved.status = 301;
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
  FakeReply huge = jsonReply("[" + std::string(100 * 1024, ' ') + "]");
  FakeReply hugeStream = huge;
  hugeStream.noLength = true;
  FakeReply never;
  never.hold = true;
  FakeReply redirectLoop;
  redirectLoop.status = 302;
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
    FakeService fake([&](const FakeRequest&) { return c.reply; });
    ghRelease rel;
    const auto started = std::chrono::steady_clock::now();
    int status = -1;
    const Err err = ghGet(serviceAt(fake, 300ms), fake.base() + releasePath("x"), rel, &status);
    if (c.reply.hold) EXPECT_EQ(status, 0) << c.name;
    if (c.reply.status >= 400) EXPECT_EQ(status, c.reply.status) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(err.text.rfind("could not reach GitHub: ", 0), 0u) << c.name << ": " << err.text;
    } else {
      EXPECT_EQ(err.text, c.want) << c.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.name;
  }

  // Nothing listens there.
  const int closedPort = harness::freePort();
  ghRelease rel;
  const Err err = ghGet(ReleaseService{"", 1s, 1024}, "http://127.0.0.1:" + std::to_string(closedPort) + "/x", rel);
  EXPECT_EQ(err.text.rfind("could not reach GitHub: ", 0), 0u) << err.text;
}

// A release service scripted by tables: the repository list and each repository's answer.
struct Service {
  std::vector<std::string> repos;
  std::map<std::string, FakeReply> releases;  // absent: 404
  FakeReply operator()(const FakeRequest& r) const {
    if (r.target.find("/users/Novahq-net/repos") != std::string::npos) return jsonReply(repoList(repos));
    for (const auto& [name, reply] : releases) {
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
  s.repos = {"website", "tools", "NHQ-Heartbeat", "maps", "a", "b", "c", "d", "e", "f", "g", "h"};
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
  s.repos = {"website", "heartbeat-old", "../../etc", "..", "heart beat", "tools", "nhq-heartbeat"};
  s.releases["heartbeat-old"] = jsonReply(releaseJson("v0.9", "readme.txt"));  // no add-on asset
  s.releases["tools"] = jsonReply(releaseJson("v5", "nhqheartbeatdll-5.0.zip"));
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
    t.repos.insert(t.repos.begin(), gone);
    FakeService other(std::ref(t));
    f = findLatest(serviceAt(other), gone);
    ASSERT_FALSE(f.err) << gone << ": " << f.err.text;
    EXPECT_EQ(f.repo, "nhq-heartbeat") << gone;
    EXPECT_EQ(other.targets(), (std::vector<std::string>{releasePath(gone), listPath, releasePath("nhq-heartbeat")}))
        << gone;
  }

  // Any other failure is the outcome, and the repository stays remembered.
  Service limited = s;
  limited.releases["nhq-heartbeat"].status = 403;
  FakeService slow(std::ref(limited));
  f = findLatest(serviceAt(slow), "nhq-heartbeat");
  EXPECT_EQ(f.err.text, "GitHub limit reached, try again later");
  EXPECT_EQ(f.repo, "nhq-heartbeat");
  EXPECT_EQ(slow.targets().size(), 1u);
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
  EXPECT_EQ(fake.targets().size(), 2u);
}

TEST(FindLatest, PathsAreFormedOnTheBase) {
  Service s;
  s.repos = {"heartbeat"};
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
    ASSERT_FALSE(harness::putFile(game.path / "dinput8.dll", test::heartbeatDll(1, 2, 9, 0)));
  }
  void use(FakeService& fake) {
    store.service = serviceAt(fake, 1s);
    store.now = [this] { return clock.load(); };
  }
  HeartbeatInfo info(bool force) { return heartbeatInfo(store, game.path, force); }
  HeartbeatInfo settled(bool force) {
    info(force);
    EXPECT_TRUE(waitCheckEnded(store, 5s));
    return info(false);
  }

  test::TempDir game;
  std::atomic<int64_t> clock{1'700'000'000};
  HeartbeatStore store;  // destroyed first: joins its check thread while the service still runs
};

TEST_F(StoreFixture, ChecksAreSpacedAndKeepTheLastKnownRelease) {
  Service s;
  s.repos = {"heartbeat"};
  s.releases["heartbeat"] = jsonReply(releaseJson("v1.2.10", "nhqheartbeatdll.zip", "https://example.test/r"));
  std::mutex sMu;
  FakeService fake([&](const FakeRequest& r) {
    std::lock_guard lock(sMu);
    return s(r);
  });
  use(fake);

  HeartbeatInfo first = info(false);  // starts the first check, shows what was known before
  EXPECT_EQ(first.Checked, 0);
  EXPECT_EQ(first.Installed, "1.2.9");
  EXPECT_EQ(first.URL, publisherPage);
  EXPECT_FALSE(first.Update);
  ASSERT_TRUE(waitCheckEnded(store, 5s));

  HeartbeatInfo got = info(false);
  EXPECT_EQ(got.Latest, "1.2.10");
  EXPECT_EQ(got.URL, "https://example.test/r");
  EXPECT_TRUE(got.Update);
  EXPECT_EQ(got.Checked, clock.load());
  EXPECT_EQ(got.Error, "");
  EXPECT_EQ(fake.targets().size(), 2u);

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
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 40) << "every request answered while the check hung";
  EXPECT_FALSE(waitCheckEnded(store, 50ms)) << "the check is still running";
  fake.release();
  ASSERT_TRUE(waitCheckEnded(store, 5s));
  EXPECT_EQ(lists.load(), 1);
  EXPECT_EQ(info(false).Latest, "2.0");
}

TEST_F(StoreFixture, OnlyWebAddressesReachThePage) {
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
  const Case cases[] = {
      {"https://github.com/Novahq-net/heartbeat/releases/tag/v2.0", "https://github.com/Novahq-net/heartbeat/releases/tag/v2.0"},
      {"HTTP://mirror.test/r", "HTTP://mirror.test/r"},
      {"javascript:alert(document.cookie)", publisherPage},
      {" javascript:alert(1)", publisherPage},
      {"data:text/html,<script>alert(1)</script>", publisherPage},
      {"/relative/page", publisherPage},
      {"//evil.test/x", publisherPage},
      {"https://", publisherPage},
      {"", publisherPage},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(urlMu);
      pageURL = c.url;
    }
    clock += 121;
    EXPECT_EQ(settled(true).URL, c.want) << c.url;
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
  const Case cases[] = {
      {test::heartbeatDll(1, 1, 0, 0), "1.1.0", true},
      {test::heartbeatDll(1, 2, 0, 0), "1.2.0", false},  // 1.2 against 1.2.0
      {test::heartbeatDll(1, 3, 0, 0), "1.3.0", false},
      {"MZ" + test::novaMarker, "unknown", false},
      {"MZ" + test::versionBlock(1, 0, 0, 0), "", false},
  };
  settled(false);
  for (const Case& c : cases) {
    ASSERT_FALSE(harness::putFile(dll, c.bytes));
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
  EXPECT_EQ(got.Checked, clock.load());
  EXPECT_EQ(got.Latest, "");
  EXPECT_EQ(got.URL, publisherPage);
  const Json j = toJson(got);
  EXPECT_EQ(j.size(), 6u);
  for (const char* key : {"installed", "latest", "url", "update", "checked", "error"}) EXPECT_TRUE(j.contains(key)) << key;
}

}  // namespace
}  // namespace tvn
