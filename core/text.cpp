/*
 * Builds the string helpers of text.h from the character facts of one engine. Each rule in
 * text_rules walks the text with the engine's decode and steps on by the length it returns, so a
 * valid character is not split and an invalid byte is one step. The public functions hand these
 * rules the engine that TVN_TEXT_USE_TABLES selects, while splitOn and replaceAll compare plain
 * bytes and need no engine. Results of type string_view point into the caller's text, which must
 * outlive them.
 */
#include "core/text.h"

#include "core/text_engines.h"

namespace tvn {

TextEngine builtTextEngine() {
#ifdef TVN_TEXT_USE_TABLES
  return TextEngine::tables;
#else
  return TextEngine::utf8proc;
#endif
}

const TextRunes* textRunes(TextEngine engine) {
  if (engine == TextEngine::tables) return &text_tables::runes;
#ifndef TVN_TEXT_USE_TABLES
  // Stays under the #ifndef so that a tables build does not refer to a symbol it does not link.
  return &text_utf8proc::runes;
#else
  return nullptr;
#endif
}

namespace {

const TextRunes& built() {
#ifdef TVN_TEXT_USE_TABLES
  return text_tables::runes;
#else
  return text_utf8proc::runes;
#endif
}

// Appends cp as one to four bytes without checking it, so cp must be a code point up to U+10FFFF
// and no surrogate. U+00E9 takes the second branch: 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the UTF-8 sequence that ends at s[end-1], when that sequence is a valid white-space
// character; 0 otherwise.
size_t spaceEndingAt(const TextRunes& r, std::string_view s, size_t end) {
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    size_t start = end - len;
    auto lead = static_cast<unsigned char>(s[start]);
    // Steps back over continuation bytes to the lead: for U+3000 (E3 80 80), len 1 and 2 go on and
    // len 3 finds E3. At len 4 a continuation byte goes on to decode, whose length of 1 then ends
    // the search.
    if ((lead & 0xC0) == 0x80 && len < 4) continue;  // still inside the sequence
    int32_t cp;
    size_t n = r.decode(s, start, cp);
    // The sequence must end exactly at end. In a space followed by a stray 0x80, decode at the
    // space gives 1 while len is 2, so the stray byte is kept and shields the space.
    if (n != len) return 0;
    return cp >= 0 && r.isSpace(static_cast<char32_t>(cp)) ? len : 0;
  }
  // Reached when end is 0 or when fewer than four bytes stand before it, all of them continuation
  // bytes.
  return 0;
}

// Going up first joins letters that share a capital: final sigma U+03C2 and sigma U+03C3 both
// become U+03A3, then U+03C3. Lower case alone would keep them apart.
char32_t foldRune(const TextRunes& r, char32_t cp) { return r.lower(r.upper(cp)); }

template <class Map>
std::string mapRunes(const TextRunes& r, std::string_view s, Map map) {
  std::string out;
  // Only a first guess, as a mapped letter can need more bytes: U+0250 takes two, its capital
  // U+2C6F three.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // The cast to one byte relies on map keeping ASCII within ASCII.
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    int32_t cp;
    size_t n = r.decode(s, i, cp);
    if (cp < 0) out.append(s.substr(i, n));
    else encode(map(static_cast<char32_t>(cp)), out);
    i += n;
  }
  return out;
}

// The Latin letters without a decomposition and their usual plain spelling, sorted.
struct PlainSpelling {
  char32_t letter;
  const char* plain;
};
constexpr PlainSpelling plainSpellings[] = {
    {0x00C6, "AE"}, {0x00D0, "D"}, {0x00D8, "O"},  {0x00DE, "TH"}, {0x00DF, "ss"}, {0x00E6, "ae"}, {0x00F0, "d"},
    {0x00F8, "o"},  {0x00FE, "th"}, {0x0110, "D"}, {0x0111, "d"},  {0x0126, "H"},  {0x0127, "h"},  {0x0131, "i"},
    {0x0141, "L"},  {0x0142, "l"},  {0x0152, "OE"}, {0x0153, "oe"}, {0x1E9E, "SS"},
};

// Returns a string literal, or null when the letter has no entry.
const char* plainSpelling(char32_t c) {
  for (const PlainSpelling& p : plainSpellings) {
    if (p.letter == c) return p.plain;
  }
  return nullptr;
}

}  // namespace

namespace text_rules {

std::string_view trimLeftSpace(const TextRunes& r, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    int32_t cp;
    size_t n = r.decode(s, i, cp);
    // The sign is tested before the cast, since -1 would turn into a huge code point. An invalid
    // byte ends the trim.
    if (cp < 0 || !r.isSpace(static_cast<char32_t>(cp))) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trimRightSpace(const TextRunes& r, std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t n = spaceEndingAt(r, s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view trimSpace(const TextRunes& r, std::string_view s) { return trimRightSpace(r, trimLeftSpace(r, s)); }

// A field opens at its first character that is not white space and closes at the next white space.
// For " a  b", start is 1 and the field is pushed at i = 2; the views share the memory of s.
std::vector<std::string_view> splitFields(const TextRunes& r, std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool inField = false;
  while (i < s.size()) {
    int32_t cp;
    size_t n = r.decode(s, i, cp);
    bool space = cp >= 0 && r.isSpace(static_cast<char32_t>(cp));
    if (space && inField) {
      out.push_back(s.substr(start, i - start));
      inField = false;
    } else if (!space && !inField) {
      start = i;
      inField = true;
    }
    i += n;
  }
  // The last field has no white space after it to close it.
  if (inField) out.push_back(s.substr(start));
  return out;
}

// Each side has its own index because equal letters can differ in length: the Kelvin sign U+212A
// takes three bytes and equals the one-byte k.
bool equalFold(const TextRunes& r, std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    int32_t ca, cb;
    size_t na = r.decode(a, i, ca);
    size_t nb = r.decode(b, j, cb);
    if (ca < 0 || cb < 0) {
      // Invalid bytes all decode to -1, so the raw bytes decide whether two of them are equal.
      if (ca != cb || a[i] != b[j]) return false;
    } else if (ca != cb && foldRune(r, static_cast<char32_t>(ca)) != foldRune(r, static_cast<char32_t>(cb))) {
      return false;
    }
    i += na;
    j += nb;
  }
  // Both sides must be used up, or "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

std::string toLower(const TextRunes& r, std::string_view s) { return mapRunes(r, s, r.lower); }
std::string toUpper(const TextRunes& r, std::string_view s) { return mapRunes(r, s, r.upper); }

std::string foldAccents(const TextRunes& r, std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int32_t cp;
    const size_t n = r.decode(s, i, cp);
    if (cp < 0x80) {  // ASCII, or an invalid byte
      out.append(s.substr(i, n));
    } else {
      const int32_t plain = r.plain(static_cast<char32_t>(cp));
      if (plain >= 0) {
        // The spelling is looked up after the accent is gone, so U+01FC first becomes U+00C6 and
        // then "AE".
        if (const char* spelled = plainSpelling(static_cast<char32_t>(plain))) out += spelled;
        else encode(static_cast<char32_t>(plain), out);
      }
    }
    i += n;
  }
  return out;
}

std::string validUTF8(const TextRunes& r, std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int32_t cp;
    size_t n = r.decode(s, i, cp);
    // One byte becomes three, so the result can outgrow the reserve. A cut-short E2 82 gives two
    // replacement characters, one for each byte.
    if (cp < 0) out += "\xEF\xBF\xBD";
    else out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

size_t codePointCount(const TextRunes& r, std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    int32_t cp;
    i += r.decode(s, i, cp);
  }
  return count;
}

// When n exceeds the number of code points, the whole of s comes back.
std::string_view cutCodePoints(const TextRunes& r, std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    int32_t cp;
    i += r.decode(s, i, cp);
  }
  return s.substr(0, i);
}

}  // namespace text_rules

bool isUnicodeSpace(char32_t c) { return built().isSpace(c); }
std::string_view trimLeftSpace(std::string_view s) { return text_rules::trimLeftSpace(built(), s); }
std::string_view trimRightSpace(std::string_view s) { return text_rules::trimRightSpace(built(), s); }
std::string_view trimSpace(std::string_view s) { return text_rules::trimSpace(built(), s); }
std::vector<std::string_view> splitFields(std::string_view s) { return text_rules::splitFields(built(), s); }
bool equalFold(std::string_view a, std::string_view b) { return text_rules::equalFold(built(), a, b); }
std::string toLower(std::string_view s) { return text_rules::toLower(built(), s); }
std::string toUpper(std::string_view s) { return text_rules::toUpper(built(), s); }
std::string foldAccents(std::string_view s) { return text_rules::foldAccents(built(), s); }
std::string validUTF8(std::string_view s) { return text_rules::validUTF8(built(), s); }
size_t codePointCount(std::string_view s) { return text_rules::codePointCount(built(), s); }
std::string_view cutCodePoints(std::string_view s, size_t n) { return text_rules::cutCodePoints(built(), s, n); }

std::vector<std::string_view> splitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    // The length of sep is what moves the search on, hence the rule that it is not empty. "a,,b"
    // gives "a", "" and "b".
    start = pos + sep.size();
  }
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    // Goes on behind the match, so text put in is not searched again: "aaa" with "aa" to "a" gives
    // "aa".
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace tvn
