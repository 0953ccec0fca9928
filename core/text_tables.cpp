// The program's own engine of core/text.h, for builds without utf8proc (the Windows program). It
// needs nothing from the C library: the C library's case mapping is only ASCII in the "C" locale,
// and the Windows one also has 16-bit wchar_t and no UTF-8 locale, so its results would depend on
// the machine. These tables give the same answers everywhere, for every code point, planes above
// U+FFFF included.
#include <algorithm>
#include <iterator>

#include "core/text_engines.h"

namespace tvn::text_tables {

namespace {

// Code points first, first + stride, ... up to last map to themselves plus delta; the ones in
// between (stride 2) map to themselves. Runs are sorted and do not overlap.
struct CaseRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint32_t stride;
};

// lowerRuns and upperRuns: the simple case mappings of Unicode (UnicodeData.txt fields 13 and 12,
// as utf8proc gives them), written by the disabled test TextEngines.DISABLED_PrintCaseTables of
// tests/core/engines_test.cpp; the agreement test of that file checks every code point against
// utf8proc, so a newer utf8proc with new mappings shows up there.
#include "core/text_tables.inc"

// accentRuns: the nonspacing marks of a combining class above 0, as runs; plainLetters: each
// letter whose canonical decomposition is a letter and nonspacing marks, with that letter. Both
// written by the disabled test TextEngines.DISABLED_PrintAccentTables, and checked against
// utf8proc at every code point by the agreement test of tests/core/engines_test.cpp.
struct AccentRun {
  char32_t first;
  char32_t last;
};
struct PlainLetter {
  char32_t letter;
  char32_t plain;
};
#include "core/text_fold.inc"

template <size_t N>
char32_t mapCase(const CaseRun (&runs)[N], char32_t c) {
  auto after =
      std::upper_bound(std::begin(runs), std::end(runs), c, [](char32_t v, const CaseRun& r) { return v < r.first; });
  if (after == std::begin(runs)) return c;
  const CaseRun& r = *std::prev(after);
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
}

char32_t lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return mapCase(lowerRuns, c);
}

char32_t upper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return mapCase(upperRuns, c);
}

int32_t plain(char32_t c) {
  if (c < 0x80) return static_cast<int32_t>(c);
  auto run = std::upper_bound(std::begin(accentRuns), std::end(accentRuns), c,
                              [](char32_t v, const AccentRun& r) { return v < r.first; });
  if (run != std::begin(accentRuns) && c <= std::prev(run)->last) return -1;
  auto letter = std::lower_bound(std::begin(plainLetters), std::end(plainLetters), c,
                                 [](const PlainLetter& p, char32_t v) { return p.letter < v; });
  if (letter != std::end(plainLetters) && letter->letter == c) return static_cast<int32_t>(letter->plain);
  return static_cast<int32_t>(c);
}

// The white-space set of text.h: ASCII \t \n \v \f \r and space, U+0085, and the characters of
// the Unicode categories Zs, Zl and Zp (a short fixed list: Unicode adds none of these).
bool isSpace(char32_t c) {
  if (c < 0x100) return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t decode(std::string_view s, size_t i, int32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(i);
  cp = -1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return 1;
    cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 1;
    if ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F)) return 1;  // overlong, surrogate
    cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 1;
    if ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) > 0x8F)) return 1;  // overlong, above U+10FFFF
    cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    return 4;
  }
  return 1;
}

}  // namespace

const TextRunes runes{decode, isSpace, lower, upper, plain};

}  // namespace tvn::text_tables
