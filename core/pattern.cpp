#include "core/pattern.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/pattern_engines.h"

namespace tvn {

struct Pattern::Impl {
  pattern_re2::Program* re2 = nullptr;
  pattern_std::Program* ecma = nullptr;
  size_t groups = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
#ifndef TVN_PATTERN_USE_STD
    pattern_re2::destroy(re2);
#endif
    pattern_std::destroy(ecma);
  }
};

PatternEngine builtPatternEngine() {
#ifdef TVN_PATTERN_USE_STD
  return PatternEngine::stdRegex;
#else
  return PatternEngine::re2;
#endif
}

bool patternEngineBuilt(PatternEngine engine) {
#ifndef TVN_PATTERN_USE_STD
  (void)engine;
  return true;
#else
  return engine == PatternEngine::stdRegex;
#endif
}

Pattern::Pattern(std::string_view expression) : Pattern(expression, builtPatternEngine()) {}

Pattern::Pattern(std::string_view expression, PatternEngine engine) : impl(std::make_unique<Impl>()) {
  std::string error = "the RE2 engine is not part of this build";
  if (engine == PatternEngine::stdRegex) {
    impl->ecma = pattern_std::compile(expression, error);
    if (impl->ecma != nullptr) impl->groups = pattern_std::groupCount(*impl->ecma);
  } else {
#ifndef TVN_PATTERN_USE_STD
    impl->re2 = pattern_re2::compile(expression, error);
    if (impl->re2 != nullptr) impl->groups = pattern_re2::groupCount(*impl->re2);
#endif
  }
  if (impl->groups == 0) {
    std::fprintf(stderr, "Tolvane: text pattern %.*s does not compile: %s\n", static_cast<int>(expression.size()),
                 expression.data(), error.c_str());
    std::abort();
  }
}

Pattern::~Pattern() = default;

namespace {

// A text with a place in memory: a null view (std::string_view{}) reads as this empty text, so
// that a group that took part is never a null view.
std::string_view placed(std::string_view text) {
  static constexpr char empty[1] = {};
  return text.data() != nullptr ? text : std::string_view(empty, 0);
}

bool search(const Pattern::Impl& impl, std::string_view text, size_t from, PatternSpan* spans, size_t n) {
#ifndef TVN_PATTERN_USE_STD
  if (impl.re2 != nullptr) return pattern_re2::search(*impl.re2, text, from, spans, n);
#endif
  return pattern_std::search(*impl.ecma, text, from, spans, n);
}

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

  explicit Subject(std::string_view text) : original(placed(text)) {
    text = original;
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

  // The original bytes of a span of engineText(); a group that took no part stays a null view,
  // and one that took part but matched nothing an empty view that is not null.
  std::string_view originalSpan(const PatternSpan& span) const {
    if (span.begin == std::string_view::npos) return {};
    size_t from = span.begin, to = span.end;
    if (!offset.empty()) {
      from = offset[span.begin];
      to = offset[span.end];
    }
    return std::string_view(original.data() + from, to - from);
  }
};

PatternMatch toMatch(const Subject& subject, const std::vector<PatternSpan>& spans) {
  PatternMatch m;
  m.groups.reserve(spans.size());
  for (const PatternSpan& span : spans) m.groups.push_back(subject.originalSpan(span));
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
  return search(*p.impl, subject.engineText(), 0, nullptr, 0);
}

std::optional<PatternMatch> patternFind(const Pattern& p, std::string_view text) {
  Subject subject(text);
  std::vector<PatternSpan> spans(p.impl->groups);
  if (!search(*p.impl, subject.engineText(), 0, spans.data(), spans.size())) return std::nullopt;
  return toMatch(subject, spans);
}

std::vector<PatternMatch> patternFindAll(const Pattern& p, std::string_view text) {
  Subject subject(text);
  std::string_view engine = subject.engineText();
  std::vector<PatternMatch> out;
  std::vector<PatternSpan> spans(p.impl->groups);
  size_t pos = 0;
  while (pos <= engine.size() && search(*p.impl, engine, pos, spans.data(), spans.size())) {
    size_t begin = spans[0].begin;
    size_t end = spans[0].end;
    out.push_back(toMatch(subject, spans));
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
  text = placed(text);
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
