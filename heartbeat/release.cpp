/*
 * Finds the newest release of the add-on by asking the GitHub REST API, and decides which page
 * addresses may be shown for it. findLatest drives the search: it asks the remembered repository
 * first, then falls back to the account's repository list. Each request goes through ghGet, which
 * fetches and parses the body and then decodes it into a release or a repository list.
 * releaseVersion picks the version out of a decoded release. No state is kept between calls; the
 * repository to remember travels in through the argument and out through LatestFound.
 */
#include "heartbeat/release.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "core/pattern.h"
#include "core/text.h"
#include "core/version.h"
#include "heartbeat/version.h"
#include "platform/https.h"

namespace tvn {

namespace {

const Pattern repoNamePattern("^[A-Za-z0-9._-]+$");

// Bounds one check: one request for the remembered repository, one for the list and eight here
// make ten at most.
constexpr size_t reposAsked = 8;

bool limitStatus(int status) { return status == 403 || status == 429; }

const Err unreadable = error("GitHub's answer could not be read");

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length test comes first, so b[i] stays in range in the loop.
bool equalAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (asciiLower(c) >= 'a' && asciiLower(c) <= 'z'); }

// The value of a hexadecimal digit, or -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (asciiLower(c) >= 'a' && asciiLower(c) <= 'f') return asciiLower(c) - 'a' + 10;
  return -1;
}

// The release service's answers are far below these (a list of 100 repositories holds about
// 12,000 members, 4 levels deep); an answer beyond them is not GitHub's and is not read on.
constexpr JsonLimits answerLimits{100000, 32};

// The body of a 200 answer, or the error of any other outcome.
Result<Json> ghFetch(const ReleaseService& service, const std::string& url, int* status) {
  platform::HttpsGet get;
  get.url = url;
  get.headers = {{"User-Agent", fmt::format("{}/{}", productName, appVersion)},
                 {"Accept", "application/vnd.github+json"}};
  get.timeLimit = service.timeLimit;
  get.bodyLimit = service.bodyLimit;
  platform::HttpsAnswer answer = platform::httpsGet(get);
  // Stored before the failure cases return, so a caller can look at the status even when it gets
  // an error.
  if (status) *status = answer.status;

  Result<Json> r;
  switch (answer.fail) {
    case platform::HttpsFail::timeLimit:
      r.err = error("GitHub did not answer in time");
      return r;
    case platform::HttpsFail::tooLarge:
      r.err = error("GitHub's answer was too large");
      return r;
    case platform::HttpsFail::transport:
      r.err = error(fmt::format("could not reach GitHub: {}", answer.detail));
      return r;
    case platform::HttpsFail::none:
      break;
  }
  // Must come before the general test for 200, or 403 and 429 would be reported as a plain status
  // number.
  if (limitStatus(answer.status)) {
    r.err = error("GitHub limit reached, try again later");
  } else if (answer.status != 200) {
    r.err = error(fmt::format("GitHub answered {}", answer.status));
  } else {
    r = parseFirstJson(answer.body, answerLimits);
    // The parser's own error is replaced, so bad JSON and JSON of the wrong shape give the same
    // text.
    if (r.err) r.err = unreadable;
  }
  return r;
}

// Fills a local record and moves it to out only at the end, so a refused answer leaves out
// unchanged. A missing or null asset list counts as empty, and a null entry becomes an asset
// without a name, which can never match the prefix.
bool decodeRelease(const Json& j, ghRelease& out) {
  if (!j.is_object()) return false;
  ghRelease rel;
  if (!readText(j, "tag_name", rel.Tag) || !readText(j, "html_url", rel.URL)) return false;
  const Json* assets = memberFold(j, "assets");
  if (assets && !assets->is_null()) {
    if (!assets->is_array()) return false;
    for (const Json& a : *assets) {
      ghAsset asset;
      if (!a.is_null() && (!a.is_object() || !readText(a, "name", asset.Name))) return false;
      rel.Assets.push_back(std::move(asset));
    }
  }
  out = std::move(rel);
  return true;
}

// Null counts as an empty list, and a null entry becomes a repository with an empty name, which
// usableRepoName later drops. One malformed entry refuses the whole list.
bool decodeRepos(const Json& j, std::vector<ghRepo>& out) {
  std::vector<ghRepo> repos;
  if (!j.is_null()) {
    if (!j.is_array()) return false;
    for (const Json& r : j) {
      ghRepo repo;
      if (!r.is_null() && (!r.is_object() || !readText(r, "name", repo.Name))) return false;
      repos.push_back(std::move(repo));
    }
  }
  out = std::move(repos);
  return true;
}

// The repository name goes into the path unescaped, so callers pass only names that usableRepoName
// accepted.
std::string releaseAddress(const ReleaseService& service, const std::string& repo) {
  return fmt::format("{}/repos/{}/{}/releases/latest", service.base, ghAccount, repo);
}

// The release of one repository when it offers the add-on; the error of the request otherwise
// (empty error and found false: a release without the asset).
struct RepoRelease {
  Err err;
  int status = 0;
  ghRelease release;
  ReleaseFound found;
};

RepoRelease askRepo(const ReleaseService& service, const std::string& repo) {
  RepoRelease r;
  r.err = ghGet(service, releaseAddress(service, repo), r.release, &r.status);
  // Without an error, found alone tells whether the release carries the add-on; findLatest tests
  // both.
  if (!r.err) r.found = releaseVersion(r.release);
  return r;
}

LatestFound success(std::string repo, const RepoRelease& r) {
  return LatestFound{Err{}, std::move(repo), r.found.version, r.release.URL};
}

}  // namespace

Err ghGet(const ReleaseService& service, const std::string& url, ghRelease& out, int* status) {
  Result<Json> body = ghFetch(service, url, status);
  if (body.err) return body.err;
  return decodeRelease(body.value, out) ? Err{} : unreadable;
}

Err ghGet(const ReleaseService& service, const std::string& url, std::vector<ghRepo>& out, int* status) {
  Result<Json> body = ghFetch(service, url, status);
  if (body.err) return body.err;
  return decodeRepos(body.value, out) ? Err{} : unreadable;
}

// The first matching asset decides, even when neither its name nor the tag yields a version: found
// is then true with an empty version.
ReleaseFound releaseVersion(const ghRelease& release) {
  for (const ghAsset& a : release.Assets) {
    if (toLower(a.Name).rfind(assetPrefix, 0) != 0) continue;
    std::string version = versionIn(a.Name);
    if (version.empty()) version = versionIn(release.Tag);
    return ReleaseFound{std::move(version), true};
  }
  return ReleaseFound{};
}

bool usableRepoName(const std::string& name) {
  // The pattern admits dots, so "." and ".." would match it; in a path they would name another
  // level.
  return name != "." && name != ".." && patternMatches(repoNamePattern, name);
}

bool releasePageOf(std::string_view url, std::string_view repo) {
  constexpr std::string_view site = "https://github.com/";
  if (!usableRepoName(std::string(repo)) || url.size() > releasePageLimit || url.size() < site.size() ||
      !equalAsciiFold(url.substr(0, site.size()), site)) {
    return false;
  }
  const std::vector<std::string_view> parts = splitOn(url.substr(site.size()), "/");
  // parts holds the account, the repository, "releases" and at least one more step. For
  // "Novahq-net/x/releases/tag/v1" that is five parts, and the loop below checks "tag" and "v1".
  if (parts.size() < 4 || !equalAsciiFold(parts[0], ghAccount) || !equalAsciiFold(parts[1], repo) ||
      parts[2] != "releases") {
    return false;
  }
  for (size_t i = 3; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.find_first_not_of('.') == std::string_view::npos) return false;  // empty, "." or ".."
    for (size_t k = 0; k < part.size(); ++k) {
      const char c = part[k];
      if (isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+') continue;
      // An escape needs two hex digits within the same step, so "%4" at its end is refused.
      if (c != '%' || k + 2 >= part.size() || hexValue(part[k + 1]) < 0 || hexValue(part[k + 2]) < 0) return false;
      const char escaped = static_cast<char>(hexValue(part[k + 1]) * 16 + hexValue(part[k + 2]));
      // Escapes are judged by the byte they stand for: "%2F" gives 2 * 16 + 15 = 47, a "/", and is
      // refused, while "%20" gives 32 and passes. Refusing an escaped "%" keeps a second decoding
      // from producing one of the others.
      if (escaped == '.' || escaped == '/' || escaped == '\\' || escaped == '%') return false;
      k += 2;
    }
  }
  return true;
}

LatestFound findLatest(const ReleaseService& service, const std::string& rememberedRepo) {
  // Stays empty unless the remembered repository is ruled out for this check; listed names that
  // passed usableRepoName are never empty, so an empty value skips none.
  std::string forgotten;
  if (!rememberedRepo.empty() && usableRepoName(rememberedRepo)) {
    RepoRelease r = askRepo(service, rememberedRepo);
    if (!r.err && r.found.found) return success(rememberedRepo, r);
    // A rate limit says nothing about the repository, and the list would be refused as well.
    if (limitStatus(r.status)) return LatestFound{r.err, rememberedRepo, "", ""};
    // Gone, or no longer offers the add-on: the list search skips it. Any other bad answer (a
    // server error, an answer that is no release, none in time) may be a passing fault: the list
    // search asks it again in its turn.
    if (!r.err || r.status == 404) forgotten = rememberedRepo;
  }

  std::vector<ghRepo> repos;
  const Err listErr = ghGet(service, fmt::format("{}/users/{}/repos?per_page=100", service.base, ghAccount), repos);
  // The empty repository makes the next check start from the list again.
  if (listErr) return LatestFound{listErr, "", "", ""};

  std::vector<std::string> names;
  for (const ghRepo& r : repos) {
    if (usableRepoName(r.Name) && r.Name != forgotten) names.push_back(r.Name);
  }
  // Has to run before the cut below: with twelve names of which only the last contains the word,
  // that one moves to the front and is asked, followed by the first seven others.
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return toLower(n).find(repoWord) != std::string::npos; });
  if (names.size() > reposAsked) names.resize(reposAsked);

  for (const std::string& name : names) {
    RepoRelease r = askRepo(service, name);
    if (!r.err && r.found.found) return success(name, r);
    // Other errors only pass over this repository, but a rate limit would meet the remaining
    // requests too.
    if (limitStatus(r.status)) return LatestFound{r.err, "", "", ""};
  }
  // Also the outcome when the requests failed for other reasons than a rate limit; their own
  // errors are not passed on.
  return LatestFound{error("no NovaHQ Heartbeat release found on GitHub"), "", "", ""};
}

}  // namespace tvn
