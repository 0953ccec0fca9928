#pragma once
// The latest heartbeat release as the publisher's account on the GitHub REST API offers it.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"

namespace tvn {

// Where and how the release service is asked.
struct ReleaseService {
  std::string base;                            // scheme and host, no trailing "/"
  std::chrono::milliseconds timeLimit{12000};  // one whole request, redirects included
  size_t bodyLimit = 8u << 20;                 // larger answers are refused
};

// The parts of a release record that are read: "tag_name", "html_url", "assets"[]."name".
struct ghAsset {
  std::string Name;
};
struct ghRelease {
  std::string Tag;
  std::string URL;
  std::vector<ghAsset> Assets;
};
// One entry of the account's repository list: "name".
struct ghRepo {
  std::string Name;
};

// The fixed names: the publisher's account, the asset prefix and the word that marks a
// repository as a likely home of the add-on.
inline constexpr const char* ghAccount = "Novahq-net";
inline constexpr const char* assetPrefix = "nhqheartbeatdll";
inline constexpr const char* repoWord = "heartbeat";

// GETs url with the program's User-Agent and the GitHub JSON Accept header, no credentials,
// and decodes a 200 answer into out. Errors: "could not reach GitHub: ..." (transport),
// "GitHub did not answer in time", "GitHub's answer was too large", "GitHub limit reached, try
// again later" (403, 429), "GitHub answered N" (any other status), and "GitHub's answer could
// not be read" (not JSON of the expected shape). status, when given, receives the answer's
// status code (0 when none came).
Err ghGet(const ReleaseService& service, const std::string& url, ghRelease& out, int* status = nullptr);
Err ghGet(const ReleaseService& service, const std::string& url, std::vector<ghRepo>& out, int* status = nullptr);

// The version a release offers: at its first asset whose lower-cased name begins with
// "nhqheartbeatdll", found, with the version in the asset's name or else the one in the tag
// (which may be empty). Without such an asset: not found.
struct ReleaseFound {
  std::string version;
  bool found = false;
};
ReleaseFound releaseVersion(const ghRelease& release);

// Whether name may stand in a request path: letters, digits, ".", "_", "-", and not "." or "..".
bool usableRepoName(const std::string& name);

// Whether url may be shown as the download link of a release found in the publisher's repository
// repo: "https://github.com/" (scheme and host in any letter case), the account, repo, "releases"
// and at least one more path step, the names compared without regard to ASCII letter case. The
// steps after "releases" hold only letters, digits, "-", ".", "_", "~", "+" and %-escapes of
// other bytes than ".", "/", "\" and "%", and none is empty, "." or "..", so the address
// cannot leave that repository's releases. No user name, port, query or fragment; at most
// releasePageLimit characters.
inline constexpr size_t releasePageLimit = 1024;
bool releasePageOf(std::string_view url, std::string_view repo);

// What one release check found. repo is the repository to remember from now on (the one the
// release came from; after a failure the earlier one, or empty when it was forgotten).
struct LatestFound {
  Err err;  // empty on success
  std::string repo;
  std::string version;
  std::string pageURL;  // the release's "html_url", as sent
};

// The network part of a check. The remembered repository is asked first; on any answer but its
// release with the add-on asset or a rate limit (a 404, a release without the asset, another
// status, an unreadable answer, a time-out) it is forgotten and the account's repository list is
// searched in the same check: names with "heartbeat" first (each group in listed order), at most
// 8 asked; a repository that answered 404 or offered no asset is not asked again there. A
// rate-limit answer ends the check with its error (the remembered repository stays remembered).
// At most ten requests.
LatestFound findLatest(const ReleaseService& service, const std::string& rememberedRepo);

}  // namespace tvn
