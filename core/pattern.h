#pragma once
// Text patterns. Every regular expression of the program goes through this interface, so the
// engine behind it can change without touching a caller. Syntax: Perl style, leftmost-first,
// lazy repetitions, no back-references; \s \d \w \b are ASCII; (?i) ignores case.
//
// Patterns are meant to be namespace-scope constants: they compile when the program starts, and
// one that does not compile stops the process with a message (a programming fault).
//
// Two engines implement this, chosen at build time (TVN_PATTERN_ENGINE): RE2, and the standard
// library's regex for builds without RE2 (the Windows program). They give the same results; the
// second refuses at compile time what it cannot keep exact, and searches a very long text in
// windows (see core/pattern_engines.h).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvn {

// The engines behind patterns.
enum class PatternEngine { re2, stdRegex };

// The engine patterns use in this build.
PatternEngine builtPatternEngine();

// Whether an engine is part of this build (the standard library's always is).
bool patternEngineBuilt(PatternEngine engine);

struct Pattern {
  // Compiled by the engine of this build.
  explicit Pattern(std::string_view expression);
  // Compiled by the given engine (tests compare the engines); an engine that is not part of this
  // build stops the process like an expression that does not compile.
  Pattern(std::string_view expression, PatternEngine engine);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Group texts of one match; groups[0] is the whole match. A group that took no part in the
// match is an empty view whose data() is null.
struct PatternMatch {
  std::vector<std::string_view> groups;
  bool took(size_t i) const { return i < groups.size() && groups[i].data() != nullptr; }
};

// True when the pattern matches somewhere in text (anchors in the pattern apply).
bool patternMatches(const Pattern& p, std::string_view text);

// The first (leftmost) match in text, or nothing. The views point into text.
std::optional<PatternMatch> patternFind(const Pattern& p, std::string_view text);

// Every non-overlapping match, left to right.
std::vector<PatternMatch> patternFindAll(const Pattern& p, std::string_view text);

// Replaces every match with the replacement; \0 to \9 in it stand for the groups.
std::string patternReplaceAll(const Pattern& p, std::string_view text, std::string_view replacement);

}  // namespace tvn
