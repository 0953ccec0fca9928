#pragma once
// The engines behind core/pattern.h. Each compiles an expression of the pattern syntax described
// there and searches text that is valid UTF-8 (pattern.cpp reads invalid bytes as U+FFFD before
// an engine sees the text, and maps the results back). The standard library's engine is always
// built; RE2's only when the build has RE2. A program uses the one chosen at build time
// (TVN_PATTERN_ENGINE); tests hold both side by side.
#include <cstddef>
#include <string>
#include <string_view>

namespace tvn {

// Bytes [begin, end) of one group in the searched text; begin is npos when it took no part.
struct PatternSpan {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;
};

namespace pattern_re2 {

struct Program;

// The compiled expression, or null with the reason in error.
Program* compile(std::string_view expression, std::string& error);

// Frees a program from compile (null is fine).
void destroy(Program* p);

// Number of groups, group 0 (the whole match) included.
size_t groupCount(const Program& p);

// The leftmost-first match that starts at or after byte from of text (a character boundary);
// text before from still counts for ^ and \b. Fills spans[0..n) (n may be 0 to ask only whether
// there is a match, and is at most groupCount).
bool search(const Program& p, std::string_view text, size_t from, PatternSpan* spans, size_t n);

}  // namespace pattern_re2

namespace pattern_std {

// The standard library's regex engine backtracks recursively, several hundred bytes of stack for
// each byte it has taken into a match attempt (about 450 in an optimised build, 1,300 with
// AddressSanitizer; a Windows thread has 2 MiB), so one search looks at no more than this many
// bytes at a time. A longer text is searched in windows of at most this size, each starting half a
// window after the one before, cut at character boundaries: a match of up to half a window is
// always found, one up to a window long comes out whole, a longer one is cut at a window's end.
// ^ and $ still hold only at the real start and end of the text, so a pattern anchored at both
// ends never matches a text longer than a window. The lines the program matches are far shorter
// (Remote Admin answer lines, game.cfg lines, map names, typed chat and console text: at most a
// few hundred bytes).
inline constexpr size_t searchWindow = 1024;

struct Program;

// The ECMAScript expression that the standard library's regex is given for an expression of the
// pattern syntax, or an empty text with the reason in error: constructs this engine cannot keep
// exact (back-references, look-around, Unicode classes, \C, (?m), (?U), non-ASCII characters in a
// class or under (?i), the repetition of what can match the empty text) are refused here rather
// than matched differently.
std::string translate(std::string_view expression, std::string& error);

// As pattern_re2::compile and the others below.
Program* compile(std::string_view expression, std::string& error);
void destroy(Program* p);
size_t groupCount(const Program& p);
bool search(const Program& p, std::string_view text, size_t from, PatternSpan* spans, size_t n);

}  // namespace pattern_std

}  // namespace tvn
