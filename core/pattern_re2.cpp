// The RE2 engine of core/pattern.h (the Linux program's).
#include <re2/re2.h>

#include <vector>

#include "core/pattern_engines.h"

namespace tvn::pattern_re2 {

// Wraps one RE2 object so that compile hands out an owned pointer, search reads it and destroy
// frees it; RE2's results, which are pointers into the text, leave here as byte offsets.
struct Program {
  explicit Program(std::string_view expression)
      : re(re2::StringPiece(expression.data(), expression.size()), options()) {}
  static RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_encoding(RE2::Options::EncodingUTF8);
    return o;
  }
  RE2 re;
};

Program* compile(std::string_view expression, std::string& error) {
  auto* p = new Program(expression);
  if (p->re.ok()) return p;
  // RE2 reports a bad expression through ok() instead of throwing; the reason is copied out before
  // the delete because the RE2 object owns it.
  error = p->re.error();
  delete p;
  return nullptr;
}

void destroy(Program* p) { delete p; }

size_t groupCount(const Program& p) { return static_cast<size_t>(p.re.NumberOfCapturingGroups()) + 1; }

bool search(const Program& p, std::string_view text, size_t from, PatternSpan* spans, size_t n) {
  re2::StringPiece whole(text.data(), text.size());
  // Passing the whole text with a start offset, not a substring, keeps the bytes before from
  // visible to ^ and \b.
  if (n == 0) return p.re.Match(whole, from, text.size(), RE2::UNANCHORED, nullptr, 0);
  constexpr size_t inPlace = 12;
  re2::StringPiece small[inPlace];
  std::vector<re2::StringPiece> large;
  re2::StringPiece* pieces = small;
  if (n > inPlace) {
    large.resize(n);
    pieces = large.data();
  }
  if (!p.re.Match(whole, from, text.size(), RE2::UNANCHORED, pieces, static_cast<int>(n))) return false;
  for (size_t i = 0; i < n; ++i) {
    // With "(a)|(b)" on "b", group 1 has null data and stays npos, while group 2 becomes {0, 1}.
    if (pieces[i].data() == nullptr) {
      spans[i] = PatternSpan{};
    } else {
      size_t begin = static_cast<size_t>(pieces[i].data() - text.data());
      spans[i] = PatternSpan{begin, begin + pieces[i].size()};
    }
  }
  return true;
}

}  // namespace tvn::pattern_re2
