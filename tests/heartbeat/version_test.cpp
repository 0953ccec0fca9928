// Version texts, their order, and which version a release offers.
#include "heartbeat/version.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "heartbeat/release.h"

namespace tvn {
namespace {

// Pins down how a version is found in free text, how two texts are ordered, and which version a
// release yields. The first two tests fix the reading and the comparing of numbers; the release
// tests then apply that reading to asset names and tags, and check which repository names are
// accepted.
TEST(Version, PartsOfTheFirstVersionInAText) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* text;
    std::array<int64_t, 4> want;
  };
  // A version needs at least one dot, so a lone 7 gives zeros. Missing parts are zero, a fifth
  // part is dropped, and a part too large for int64_t saturates instead of wrapping:
  // 9223372036854775808 is one above the maximum and reads as the maximum.
  const Case cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"1.2", {1, 2, 0, 0}},
      {"v1.2.3-beta", {1, 2, 3, 0}},
      {"NHQHeartbeatDLL-1.3.0.zip", {1, 3, 0, 0}},
      {"release 2.0 of 3.1", {2, 0, 0, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"7", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"no version", {0, 0, 0, 0}},
      {"99999999999999999999999.1", {most, 1, 0, 0}},
      {"9223372036854775807.9223372036854775808", {most, most, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(verParts(c.text), c.want) << c.text;
  // The result is the bare text, without the leading v and without padding to four parts.
  EXPECT_EQ(versionIn("tag v1.4-final"), "1.4");
  EXPECT_EQ(versionIn("nhqheartbeatdll.zip"), "");
}

TEST(Version, Newer) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // Parts compare as numbers, so 1.2.10 is above 1.2.9 although it sorts lower as text. Equal
  // versions are not newer in either direction, and a text without a version counts as 0.0.0.0.
  const Case cases[] = {
      {"1.2.10", "1.2.9", true},  {"1.2.9", "1.2.10", false}, {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},    {"1.2.0.1", "1.2", true},   {"2.0", "1.99.99.99", true},
      {"1.2.3", "1.2.3", false},  {"v1.3.0", "1.2.3", true},  {"release-1.2.3-rc", "v1.2.3", false},
      {"", "", false},            {"1.0", "", true},          {"", "1.0", false},
      {"99999999999999999999.1", "99999999999999999999.0", true},  // both saturate; the next part decides
  };
  for (const Case& c : cases) EXPECT_EQ(newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ReleaseVersion, FirstAddOnAssetDecides) {
  auto rel = [](std::string tag, std::vector<std::string> names) {
    ghRelease r;
    r.Tag = std::move(tag);
    for (auto& n : names) r.Assets.push_back(ghAsset{std::move(n)});
    return r;
  };
  struct Case {
    const char* name;
    ghRelease release;
    // Found with an empty version is a state of its own: the asset exists, but neither its name
    // nor the tag holds a version.
    bool found;
    const char* version;
  };
  // The asset name wins over the tag, so tag v9.9 with an asset 1.3.0 offers 1.3.0. The prefix
  // matches in any letter case.
  const Case cases[] = {
      {"version in the asset name", rel("v9.9", {"NHQHeartbeatDLL-1.3.0.zip"}), true, "1.3.0"},
      {"version from the tag", rel("v1.4", {"nhqheartbeatdll.zip"}), true, "1.4"},
      {"no version anywhere", rel("latest", {"nhqheartbeatdll.zip"}), true, ""},
      {"first matching asset", rel("", {"readme.txt", "nhqheartbeatdll-2.1.zip", "nhqheartbeatdll-2.2.zip"}), true, "2.1"},
      {"prefix only at the start", rel("v1.0", {"old-nhqheartbeatdll-1.0.zip", "source.zip"}), false, ""},
      {"no assets", rel("v1.0", {}), false, ""},
  };
  for (const Case& c : cases) {
    const ReleaseFound f = releaseVersion(c.release);
    EXPECT_EQ(f.found, c.found) << c.name;
    EXPECT_EQ(f.version, c.version) << c.name;
  }
}

TEST(ReleaseVersion, UsableRepositoryNames) {
  // Dots are refused only when the whole name is one or two of them, the path segments with a
  // special meaning.
  for (const char* ok : {"heartbeat", "NHQ-Heartbeat_v2.0", "a", "..a", "a.."}) EXPECT_TRUE(usableRepoName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "../x", "a b", "a?b", "a%2e", "h\xC3\xA9"}) {
    EXPECT_FALSE(usableRepoName(bad)) << bad;
  }
}

}  // namespace
}  // namespace tvn
