#pragma once
// Unicode text helpers. White space is the Unicode white-space set (ASCII space, tab, line feed,
// vertical tab, form feed, carriage return, U+0085, U+00A0 and the other Unicode space and
// separator characters); case-insensitive comparison uses Unicode simple case folding.
// Invalid UTF-8 never fails: a byte that does not start a valid sequence counts as one
// character of its own that is neither white space nor a letter.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tvn {

bool isUnicodeSpace(char32_t c);

// Removes white space at both ends.
std::string_view trimSpace(std::string_view s);
std::string_view trimLeftSpace(std::string_view s);
std::string_view trimRightSpace(std::string_view s);

// Splits at runs of white space; no empty fields.
std::vector<std::string_view> splitFields(std::string_view s);

// Splits at every occurrence of sep (which must not be empty); n separators give n+1 pieces.
std::vector<std::string_view> splitOn(std::string_view s, std::string_view sep);

// Equal under Unicode simple case folding.
bool equalFold(std::string_view a, std::string_view b);

// Unicode lower case (invalid bytes are kept as they are).
std::string toLower(std::string_view s);
// Unicode upper case (invalid bytes are kept as they are).
std::string toUpper(std::string_view s);

// Letters with accents as their plain letters: a letter whose canonical decomposition is a letter
// and nonspacing marks becomes that letter (é gives e, Å gives A, ǘ gives u, ά gives α), an accent
// on its own (a nonspacing mark of a combining class above 0, as decomposed text holds it) is
// dropped, and the Latin letters that have no decomposition become their usual plain spelling
// (ß gives ss, Æ gives AE, ø gives o, Œ gives OE, Ł gives L, Đ and Ð give D, Þ gives TH, ı gives
// i, Ħ gives H). Every other character and every invalid byte stays as it is.
std::string foldAccents(std::string_view s);

// The text with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view s);

// Number of code points (an invalid byte counts as one).
size_t codePointCount(std::string_view s);

// The first n code points of s.
std::string_view cutCodePoints(std::string_view s, size_t n);

// Replaces every occurrence of from (not empty) with to.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace tvn
