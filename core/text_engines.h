#pragma once
// The engines behind core/text.h. An engine supplies the character-level Unicode facts (UTF-8
// decoding, the white-space set, simple lower and upper case, the plain letters under accents);
// the rules of text.h (trimming,
// splitting, folding, ...) are written once over them. utf8proc's engine is built when the build
// has utf8proc; the program's own tables (core/text_tables.cpp, no library needed) always are.
// The program uses the one chosen at build time (TVN_TEXT_ENGINE); tests hold both side by side.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvn {

// The character-level facts of one engine.
struct TextRunes {
  // Decodes the character at s[i] (i < s.size()): its length in bytes, and cp; a byte that
  // starts no valid sequence (overlong, surrogate, above U+10FFFF, cut short) is length 1, cp -1.
  size_t (*decode)(std::string_view s, size_t i, int32_t& cp);
  // Whether c is Unicode white space (see text.h).
  bool (*isSpace)(char32_t c);
  // Simple (one to one) lower and upper case of c; c itself when it has none.
  char32_t (*lower)(char32_t c);
  char32_t (*upper)(char32_t c);
  // The plain letter of c: for a letter whose canonical decomposition is a letter followed only
  // by nonspacing marks, that letter (U+00E9 gives e, U+01D8 gives u, U+212B gives A, U+03AC gives
  // U+03B1); -1 for a nonspacing mark of a combining class above 0 (an accent on its own, as
  // decomposed text holds it); c itself for every other character.
  int32_t (*plain)(char32_t c);
};

enum class TextEngine { utf8proc, tables };

// The engine text.h uses in this build.
TextEngine builtTextEngine();

// The facts of an engine; null when it is not part of this build.
const TextRunes* textRunes(TextEngine engine);

// The rules of text.h over the facts of a given engine; text.h's functions call these with the
// engine of the build. Each does what its namesake in text.h promises.
namespace text_rules {
std::string_view trimLeftSpace(const TextRunes& r, std::string_view s);
std::string_view trimRightSpace(const TextRunes& r, std::string_view s);
std::string_view trimSpace(const TextRunes& r, std::string_view s);
std::vector<std::string_view> splitFields(const TextRunes& r, std::string_view s);
bool equalFold(const TextRunes& r, std::string_view a, std::string_view b);
std::string toLower(const TextRunes& r, std::string_view s);
std::string toUpper(const TextRunes& r, std::string_view s);
std::string foldAccents(const TextRunes& r, std::string_view s);
std::string validUTF8(const TextRunes& r, std::string_view s);
size_t codePointCount(const TextRunes& r, std::string_view s);
std::string_view cutCodePoints(const TextRunes& r, std::string_view s, size_t n);
}  // namespace text_rules

namespace text_utf8proc {
// utf8proc's facts (only in builds with utf8proc).
extern const TextRunes runes;
}  // namespace text_utf8proc

namespace text_tables {
// The program's own facts: its own UTF-8 decoder, a fixed white-space list, and case and accent
// tables made from the Unicode data (see text_tables.cpp).
extern const TextRunes runes;
}  // namespace text_tables

}  // namespace tvn
