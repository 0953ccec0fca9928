#include "heartbeat/version.h"

#include <limits>

#include "core/pattern.h"

namespace tvn {

namespace {

const Pattern versionPattern(R"((\d+)\.(\d+)(?:\.(\d+))?(?:\.(\d+))?)");

int64_t saturatingNumber(std::string_view digits) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  int64_t n = 0;
  for (const char c : digits) {
    const int d = c - '0';
    // The test comes before the multiplication because signed overflow is undefined: n * 10 + d
    // fits exactly when n <= (most - d) / 10.
    if (n > (most - d) / 10) return most;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::string versionIn(std::string_view text) {
  const auto m = patternFind(versionPattern, text);
  return m ? std::string(m->groups[0]) : std::string();
}

std::array<int64_t, 4> verParts(std::string_view text) {
  std::array<int64_t, 4> parts{};
  const auto m = patternFind(versionPattern, text);
  if (!m) return parts;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (m->took(i + 1)) parts[i] = saturatingNumber(m->groups[i + 1]);
  }
  return parts;
}

bool newer(std::string_view a, std::string_view b) {
  const auto pa = verParts(a);
  const auto pb = verParts(b);
  for (size_t i = 0; i < pa.size(); ++i) {
    if (pa[i] != pb[i]) return pa[i] > pb[i];
  }
  return false;
}

}  // namespace tvn
