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

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t validSequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Text as the engine sees it. Bytes that are not valid UTF-8 are read as U+FFFD, one for each
// such byte, like a reader that decodes the text character by character would; the groups of a
// match are then cut from the original bytes, so such bytes survive into the results unchanged.
struct Subject {
  std::string_view original;
  std::string shadow;          // empty when original is valid UTF-8
  std::vector<size_t> offset;  // shadow byte position → original byte position (size shadow+1)

  explicit Subject(std::string_view text) : original(text) {
    size_t i = 0;
    while (i < text.size()) {
      size_t n = validSequence(text, i);
      if (n == 0) break;
      i += n;
    }
    if (i == text.size()) return;
    shadow.reserve(text.size() + 16);
    offset.reserve(text.size() + 16);
    for (size_t k = 0; k < i; ++k) {
      shadow.push_back(text[k]);
      offset.push_back(k);
    }
    while (i < text.size()) {
      size_t n = validSequence(text, i);
      if (n == 0) {
        shadow.append("\xEF\xBF\xBD");
        offset.insert(offset.end(), 3, i);
        ++i;
        continue;
      }
      for (size_t k = 0; k < n; ++k) {
        shadow.push_back(text[i + k]);
        offset.push_back(i + k);
      }
      i += n;
    }
    offset.push_back(text.size());
  }

  std::string_view engineText() const { return shadow.empty() && offset.empty() ? original : std::string_view(shadow); }

  // The original span of a piece of engineText().
  std::string_view originalSpan(const re2::StringPiece& piece) const {
    if (piece.data() == nullptr) return {};
    std::string_view engine = engineText();
    size_t start = static_cast<size_t>(piece.data() - engine.data());
    size_t end = start + piece.size();
    if (offset.empty()) return original.substr(start, end - start);
    size_t from = offset[start], to = offset[end];
    return original.substr(from, to - from);
  }
};

bool matchAt(const RE2& re, std::string_view text, size_t start, std::vector<re2::StringPiece>& pieces) {
  pieces.assign(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1, re2::StringPiece());
  return re.Match(re2::StringPiece(text.data(), text.size()), start, text.size(), RE2::UNANCHORED, pieces.data(),
                  static_cast<int>(pieces.size()));
}

PatternMatch toMatch(const Subject& subject, const std::vector<re2::StringPiece>& pieces) {
  PatternMatch m;
  m.groups.reserve(pieces.size());
  for (const auto& p : pieces) {
    std::string_view span = subject.originalSpan(p);
    // A group that took part but matched nothing must still be told apart from one that did not.
    if (p.data() != nullptr && span.data() == nullptr) span = subject.original.substr(0, 0);
    m.groups.push_back(span);
  }
  return m;
}

// Expands \0 to \9 and \\ in a replacement.
void appendReplacement(std::string& out, std::string_view replacement, const PatternMatch& m) {
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c == '\\' && i + 1 < replacement.size()) {
      char next = replacement[i + 1];
      if (next >= '0' && next <= '9') {
        size_t g = static_cast<size_t>(next - '0');
        if (g < m.groups.size()) out.append(m.groups[g]);
        ++i;
        continue;
      }
      if (next == '\\') {
        out.push_back('\\');
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
}

}  // namespace

bool patternMatches(const Pattern& p, std::string_view text) {
  Subject subject(text);
  std::string_view engine = subject.engineText();
  return RE2::PartialMatch(re2::StringPiece(engine.data(), engine.size()), p.impl->re);
}

std::optional<PatternMatch> patternFind(const Pattern& p, std::string_view text) {
  Subject subject(text);
  std::vector<re2::StringPiece> pieces;
  if (!matchAt(p.impl->re, subject.engineText(), 0, pieces)) return std::nullopt;
  return toMatch(subject, pieces);
}

std::vector<PatternMatch> patternFindAll(const Pattern& p, std::string_view text) {
  Subject subject(text);
  std::string_view engine = subject.engineText();
  std::vector<PatternMatch> out;
  std::vector<re2::StringPiece> pieces;
  size_t pos = 0;
  while (pos <= engine.size() && matchAt(p.impl->re, engine, pos, pieces)) {
    size_t begin = static_cast<size_t>(pieces[0].data() - engine.data());
    size_t end = begin + pieces[0].size();
    out.push_back(toMatch(subject, pieces));
    if (end > begin) {
      pos = end;
    } else {  // an empty match moves on by one whole character
      pos = end + 1;
      while (pos < engine.size() && (static_cast<unsigned char>(engine[pos]) & 0xC0) == 0x80) ++pos;
    }
  }
  return out;
}

std::string patternReplaceAll(const Pattern& p, std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (const PatternMatch& m : patternFindAll(p, text)) {
    size_t begin = static_cast<size_t>(m.groups[0].data() - text.data());
    out.append(text.substr(copied, begin - copied));
    appendReplacement(out, replacement, m);
    copied = begin + m.groups[0].size();
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tvn
