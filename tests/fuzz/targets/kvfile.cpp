// The key-value reader and writer over any file and any allowed values. The oracle: after a
// write, every written key reads back as its value, every other key reads as before, and every
// byte outside the written values is kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gamefiles/kvfile.h"

namespace {

std::vector<std::string> piecesOf(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    pieces.push_back(text.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string key(FuzzedDataProvider& in) {
  static const char* known[] = {"game_name", "a", "port", "join_password", "K_1", "_"};
  if (in.ConsumeBool()) return known[in.ConsumeIntegralInRange<size_t>(0, 5)];
  std::string k = "k";
  for (char c : in.ConsumeRandomLengthString(8)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') k.push_back(c);
  }
  return k;
}

std::string value(FuzzedDataProvider& in) {
  std::string v;
  for (char c : in.ConsumeRandomLengthString(24)) {
    if (c != '"' && c != '\r' && c != '\n') v.push_back(c);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::map<std::string, std::string> changes;
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 4); n > 0; --n) changes[key(in)] = value(in);
  const std::string content = in.ConsumeRemainingBytesAsString();

  const std::map<std::string, std::string> before = tvn::kvValues(content);
  const std::string out = tvn::kvApply(content, changes);
  std::map<std::string, std::string> want = before;
  for (const auto& [k, v] : changes) want[k] = v;
  if (tvn::kvValues(out) != want) __builtin_trap();

  // Line by line: a line is either kept or has only its value changed; added lines follow.
  const std::vector<std::string> a = piecesOf(content), b = piecesOf(out);
  if (b.size() < a.size()) __builtin_trap();
  // An empty last piece (the text ends with a line ending) is where added lines begin.
  const size_t kept = a.back().empty() ? a.size() - 1 : a.size();
  for (size_t i = 0; i < kept; ++i) {
    std::string got = b[i];
    // The last line gets a line ending when lines are added after it.
    if (i + 1 == a.size() && b.size() > a.size() && !a[i].empty()) {
      got.resize(got.size() - (content.find("\r\n") != std::string::npos ? 2 : 1));
    }
    if (a[i] == got) continue;
    const size_t len = a[i].find_last_not_of("\r\n") + 1;
    std::optional<tvn::KvKeyLine> kl = tvn::kvKeyLine(std::string_view(a[i]).substr(0, len));
    if (!kl) __builtin_trap();
    auto change = changes.find(kl->key);
    if (change == changes.end()) __builtin_trap();
    const std::string head = a[i].substr(0, kl->valueBegin), tail = a[i].substr(kl->valueEnd);
    if (got != head + change->second + tail && got != head + "\"" + change->second + "\"" + tail) __builtin_trap();
  }
  return 0;
}
