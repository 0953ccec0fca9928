#include "core/pattern.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace tvn {

struct Pattern::Impl {
  explicit Impl(std::string_view expression) : re(re2::StringPiece(expression.data(), expression.size()), options()) {}
  static RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_encoding(RE2::Options::EncodingUTF8);
    return o;
  }
  RE2 re;
};

Pattern::Pattern(std::string_view expression) : impl(std::make_unique<Impl>(expression)) {
  if (!impl->re.ok()) {
    std::fprintf(stderr, "Tolvane: text pattern %.*s does not compile: %s\n", static_cast<int>(expression.size()),
                 expression.data(), impl->re.error().c_str());
    std::abort();
  }
}

Pattern::~Pattern() = default;

namespace {

bool matchAt(const RE2& re, std::string_view text, size_t start, std::vector<re2::StringPiece>& pieces) {
  pieces.assign(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1, re2::StringPiece());
  return re.Match(re2::StringPiece(text.data(), text.size()), start, text.size(), RE2::UNANCHORED, pieces.data(),
                  static_cast<int>(pieces.size()));
}

PatternMatch toMatch(const std::vector<re2::StringPiece>& pieces) {
  PatternMatch m;
  m.groups.reserve(pieces.size());
  for (const auto& p : pieces) m.groups.emplace_back(p.data(), p.size());
  return m;
}

}  // namespace

bool patternMatches(const Pattern& p, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), p.impl->re);
}

std::optional<PatternMatch> patternFind(const Pattern& p, std::string_view text) {
  std::vector<re2::StringPiece> pieces;
  if (!matchAt(p.impl->re, text, 0, pieces)) return std::nullopt;
  return toMatch(pieces);
}

std::vector<PatternMatch> patternFindAll(const Pattern& p, std::string_view text) {
  std::vector<PatternMatch> out;
  std::vector<re2::StringPiece> pieces;
  size_t pos = 0;
  while (pos <= text.size() && matchAt(p.impl->re, text, pos, pieces)) {
    size_t begin = static_cast<size_t>(pieces[0].data() - text.data());
    size_t end = begin + pieces[0].size();
    out.push_back(toMatch(pieces));
    pos = end > begin ? end : end + 1;  // an empty match moves one byte on
  }
  return out;
}

std::string patternReplaceAll(const Pattern& p, std::string_view text, std::string_view replacement) {
  std::string out(text);
  RE2::GlobalReplace(&out, p.impl->re, re2::StringPiece(replacement.data(), replacement.size()));
  return out;
}

}  // namespace tvn
