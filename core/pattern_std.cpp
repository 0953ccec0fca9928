// The standard library's regex engine of core/pattern.h, for builds without RE2. The expression
// is translated to the ECMAScript grammar so that matching keeps the pattern syntax's meaning
// over UTF-8 text, whatever the engine's own notion of a character is:
// - everything that stands for one character (".", a class, \S ...) takes one whole UTF-8
//   sequence, never a single byte of one;
// - \d \w \s are spelt out as their ASCII sets, "." as every character but line feed;
// - ignoring case is spelt out as sets of both cases, together with the two non-ASCII characters
//   whose simple case folding is an ASCII letter (U+212A KELVIN SIGN folds to k, U+017F LATIN
//   SMALL LETTER LONG S to s), so "(?i)s" matches "ſ" here as it does under RE2;
// - non-ASCII members and ranges of a class are written out as alternatives of UTF-8 byte
//   sequences (a negated class, or one under (?i), must stay ASCII);
// - \b is the engine's own, with the classic locale: ASCII letters, digits and _ are word
//   characters, every byte of a non-ASCII character is none.
// What cannot be kept exact this way is refused when the pattern compiles.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports members of std::function inside <regex>'s own compiler as maybe uninitialized
// once it inlines them; the report is about the library's code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <algorithm>
#include <bitset>
#include <locale>
#include <regex>
#include <utility>
#include <vector>

#include "core/pattern_engines.h"

namespace tvn::pattern_std {

struct Program {
  std::regex re;
  size_t groups = 0;
};

namespace {

// One whole UTF-8 sequence of a non-ASCII character (the searched text is valid UTF-8).
constexpr const char* anyMultibyte =
    R"((?:[\xC2-\xDF][\x80-\xBF]|[\xE0-\xEF][\x80-\xBF][\x80-\xBF]|[\xF0-\xF4][\x80-\xBF][\x80-\xBF][\x80-\xBF]))";
constexpr const char* kelvinSign = R"(\xE2\x84\xAA)";  // U+212A
constexpr const char* longS = R"(\xC5\xBF)";           // U+017F

// A set of characters, as a class, a shorthand or a letter under (?i) stands for.
struct CharSet {
  std::bitset<128> ascii;
  bool other = false;   // every non-ASCII character except U+212A and U+017F
  bool kelvin = false;  // U+212A
  bool longS = false;   // U+017F
  // Further non-ASCII characters, as code point ranges: the members of a class written out (only
  // in a class that is not negated and not under (?i)).
  std::vector<std::pair<long, long>> wide;
};

CharSet unite(CharSet a, const CharSet& b) {
  a.ascii |= b.ascii;
  a.other = a.other || b.other;
  a.kelvin = a.kelvin || b.kelvin;
  a.longS = a.longS || b.longS;
  a.wide.insert(a.wide.end(), b.wide.begin(), b.wide.end());
  return a;
}

CharSet complement(CharSet a) {
  a.ascii.flip();
  a.other = !a.other;
  a.kelvin = !a.kelvin;
  a.longS = !a.longS;
  return a;
}

// Adds every character that has the same simple case folding as a member.
CharSet foldClosure(CharSet a) {
  for (char c = 'a'; c <= 'z'; ++c) {
    const auto lower = static_cast<size_t>(c), upper = lower - 32;
    if (a.ascii[lower] || a.ascii[upper]) a.ascii.set(lower).set(upper);
  }
  if (a.ascii['k'] || a.kelvin) {
    a.ascii.set('k').set('K');
    a.kelvin = true;
  }
  if (a.ascii['s'] || a.longS) {
    a.ascii.set('s').set('S');
    a.longS = true;
  }
  return a;
}

CharSet asciiRange(unsigned lo, unsigned hi) {
  CharSet s;
  for (unsigned c = lo; c <= hi; ++c) s.ascii.set(c);
  return s;
}

CharSet digitSet() { return asciiRange('0', '9'); }
CharSet wordSet() {
  return unite(unite(asciiRange('0', '9'), asciiRange('A', 'Z')), unite(asciiRange('a', 'z'), asciiRange('_', '_')));
}
CharSet spaceSet() {  // \s: space, \t, \n, \f, \r (not \v)
  CharSet s;
  for (unsigned c : {' ', '\t', '\n', '\f', '\r'}) s.ascii.set(c);
  return s;
}

std::string hexByte(unsigned c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return std::string{'\\', 'x', digits[(c >> 4) & 0xF], digits[c & 0xF]};
}

// One byte as an ECMAScript atom that stands for exactly that byte.
std::string literalByte(unsigned c) {
  bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return alnum ? std::string(1, static_cast<char>(c)) : hexByte(c);
}

// The ASCII members as one atom.
std::string asciiAtom(const std::bitset<128>& ascii) {
  if (ascii.count() == 1) {
    for (unsigned c = 0; c < 128; ++c) {
      if (ascii[c]) return literalByte(c);
    }
  }
  std::string out = "[";
  for (unsigned c = 0; c < 128;) {
    if (!ascii[c]) {
      ++c;
      continue;
    }
    unsigned last = c;
    while (last + 1 < 128 && ascii[last + 1]) ++last;
    out += hexByte(c);
    if (last > c) out += (last > c + 1 ? "-" : "") + hexByte(last);
    c = last + 1;
  }
  return out + "]";
}

// The UTF-8 byte string of a code point.
std::string utf8Bytes(long cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  if (cp < 0x800) return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  if (cp < 0x10000) {
    return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  }
  return {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
}

// The code points lo to hi (non-ASCII, no surrogates, one UTF-8 length) as byte-range sequences
// appended to out: the range is cut where its tail bytes do not run over their whole span, so
// that each piece is a plain product of byte ranges.
void utf8RangeSequences(long lo, long hi, std::vector<std::string>& out) {
  const size_t n = utf8Bytes(lo).size();
  for (size_t k = 1; k < n; ++k) {
    const long m = (1L << (6 * k)) - 1;
    if ((lo & ~m) == (hi & ~m)) continue;
    if ((lo & m) != 0) {
      utf8RangeSequences(lo, lo | m, out);
      utf8RangeSequences((lo | m) + 1, hi, out);
      return;
    }
    if ((hi & m) != m) {
      utf8RangeSequences(lo, (hi & ~m) - 1, out);
      utf8RangeSequences(hi & ~m, hi, out);
      return;
    }
  }
  const std::string a = utf8Bytes(lo), b = utf8Bytes(hi);
  std::string seq;
  for (size_t k = 0; k < n; ++k) {
    const auto x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
    seq += x == y ? hexByte(x) : "[" + hexByte(x) + "-" + hexByte(y) + "]";
  }
  out.push_back(seq);
}

// The non-ASCII code points lo to hi as byte-range sequences appended to out; the surrogates
// (no character of valid UTF-8) are left out.
void wideRangeSequences(long lo, long hi, std::vector<std::string>& out) {
  lo = std::max(lo, 0x80L);
  for (const auto& [from, to] : {std::pair{0x80L, 0x7FFL}, std::pair{0x800L, 0xD7FFL}, std::pair{0xE000L, 0xFFFFL},
                                 std::pair{0x10000L, 0x10FFFFL}}) {
    const long a = std::max(lo, from), b = std::min(hi, to);
    if (a <= b) utf8RangeSequences(a, b, out);
  }
}

// The set as one ECMAScript atom; empty when the set is empty.
std::string setAtom(const CharSet& s) {
  std::vector<std::string> alternatives;
  if (s.ascii.any()) alternatives.push_back(asciiAtom(s.ascii));
  if (s.other) {
    std::string except;
    if (!s.kelvin) except = kelvinSign;
    if (!s.longS) except += (except.empty() ? "" : "|") + std::string(longS);
    alternatives.push_back(except.empty() ? std::string(anyMultibyte) : "(?!" + except + ")" + anyMultibyte);
  } else {
    if (s.kelvin) alternatives.push_back(kelvinSign);
    if (s.longS) alternatives.push_back(longS);
  }
  for (const auto& [lo, hi] : s.wide) wideRangeSequences(lo, hi, alternatives);
  if (alternatives.empty()) return {};
  if (alternatives.size() == 1 && !s.other && !s.kelvin && !s.longS && s.wide.empty()) return alternatives[0];
  std::string out = "(?:";
  for (size_t i = 0; i < alternatives.size(); ++i) out += (i ? "|" : "") + alternatives[i];
  return out + ")";
}

struct Flags {
  bool foldCase = false;    // (?i)
  bool dotNewline = false;  // (?s)
};

// Reads the pattern syntax and writes the ECMAScript expression.
struct Translator {
  std::string_view src;
  size_t i = 0;
  int depth = 0;
  std::string error;

  bool fail(std::string_view why) {
    if (error.empty()) error = std::string(why);
    return false;
  }
  bool more() const { return i < src.size(); }
  char peek() const { return src[i]; }

  // The code point of the UTF-8 sequence at i (moved past it), or -1 for invalid UTF-8.
  long codePoint() {
    auto b = [&](size_t k) { return static_cast<unsigned char>(src[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      return c;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > src.size()) return -1;
    long cp = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += n;
    return cp;
  }

  // A character of the pattern as an atom (its UTF-8 bytes in a group when it is not ASCII).
  bool literal(long cp, const Flags& flags, std::string& out) {
    if (cp < 0x80) {
      bool letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
      if (flags.foldCase && letter) {
        CharSet s;
        s.ascii.set(static_cast<size_t>(cp));
        out = setAtom(foldClosure(s));
      } else {
        out = literalByte(static_cast<unsigned>(cp));
      }
      return true;
    }
    if (flags.foldCase) return fail("a non-ASCII character under (?i) is not supported by this engine");
    std::string bytes;
    if (cp < 0x800) {
      bytes = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      bytes = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      bytes = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    out = "(?:";
    for (char b : bytes) out += hexByte(static_cast<unsigned char>(b));
    out += ")";
    return true;
  }

  // \x41, \x{41}: the code point, or -1 (i is just past the x).
  long hexEscape() {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    long cp = 0;
    if (more() && peek() == '{') {
      size_t digits = 0;
      for (++i; more() && peek() != '}'; ++i, ++digits) {
        int h = hex(peek());
        if (h < 0 || digits >= 8) return -1;
        cp = cp * 16 + h;
      }
      if (!more() || digits == 0) return -1;
      ++i;
    } else {
      for (int k = 0; k < 2; ++k, ++i) {
        if (!more() || hex(peek()) < 0) return -1;
        cp = cp * 16 + hex(peek());
      }
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
  }

  // An escape that stands for one character: its code point, -1 when it is none of them (i is
  // then unchanged), -2 when it is malformed. i is just past the backslash.
  long characterEscape() {
    char c = peek();
    switch (c) {
      case 'n':
        ++i;
        return '\n';
      case 't':
        ++i;
        return '\t';
      case 'r':
        ++i;
        return '\r';
      case 'f':
        ++i;
        return '\f';
      case 'v':
        ++i;
        return '\v';
      case 'a':
        ++i;
        return '\a';
      case 'x': {
        ++i;
        long cp = hexEscape();
        return cp < 0 ? -2 : cp;
      }
      default:
        break;
    }
    if (c >= '0' && c <= '7') {
      // Octal: \0, \0NN, or two or three digits starting 1 to 7 (a lone \1 to \7 would be a
      // back-reference, which the syntax does not have).
      if (c != '0' && (i + 1 >= src.size() || src[i + 1] < '0' || src[i + 1] > '7')) return -2;
      long cp = 0;
      for (int k = 0; k < 3 && more() && peek() >= '0' && peek() <= '7'; ++k, ++i) cp = cp * 8 + (peek() - '0');
      return cp;
    }
    auto u = static_cast<unsigned char>(c);
    bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (u < 0x80 && !word) {  // escaped punctuation stands for itself
      ++i;
      return u;
    }
    return -1;
  }

  // \d \w \s and their negations: the set, or false when the escape is none of them.
  bool shorthand(char c, const Flags& flags, CharSet& out) {
    switch (c) {
      case 'd':
      case 'D':
        out = digitSet();
        break;
      case 'w':
      case 'W':
        out = wordSet();
        break;
      case 's':
      case 'S':
        out = spaceSet();
        break;
      default:
        return false;
    }
    if (flags.foldCase) out = foldClosure(out);
    if (c >= 'A' && c <= 'Z') out = complement(out);
    return true;
  }

  // A class [...] (i is just past the [).
  bool charClass(const Flags& flags, std::string& out) {
    bool negated = more() && peek() == '^';
    if (negated) ++i;
    CharSet set;
    bool first = true;
    while (true) {
      if (!more()) return fail("missing ] in a class");
      if (peek() == ']' && !first) {
        ++i;
        break;
      }
      first = false;
      if (peek() == '[' && i + 1 < src.size() && src[i + 1] == ':') {
        return fail("[: classes are not supported by this engine");
      }
      long lo;
      if (!classMember(flags, set, lo)) return false;
      if (lo < 0) continue;  // a shorthand set
      long hi = lo;
      if (i + 1 < src.size() && peek() == '-' && src[i + 1] != ']') {
        ++i;
        CharSet ignored;
        if (!classMember(flags, ignored, hi)) return false;
        if (hi < 0) return fail("a class range ends in a set");
        if (hi < lo) return fail("a class range is reversed");
      }
      if (lo < 0x80) set = unite(set, asciiRange(static_cast<unsigned>(lo), static_cast<unsigned>(std::min(hi, 0x7FL))));
      if (hi >= 0x80) set.wide.push_back({std::max(lo, 0x80L), hi});
    }
    if (negated && !set.wide.empty()) return fail("a non-ASCII character in a negated class is not supported by this engine");
    if (flags.foldCase) set = foldClosure(set);
    if (negated) set = complement(set);
    out = setAtom(set);
    if (out.empty()) return fail("a class matches no character");
    return true;
  }

  // One member of a class: a character in c, or (c = -1) a shorthand set added to set. A
  // non-ASCII character under (?i) is refused (its case partners are not known here).
  bool classMember(const Flags& flags, CharSet& set, long& c) {
    if (peek() != '\\') {
      long cp = codePoint();
      if (cp < 0) return fail("invalid UTF-8");
      if (cp >= 0x80 && flags.foldCase) return fail("a non-ASCII character under (?i) is not supported by this engine");
      c = cp;
      return true;
    }
    ++i;
    if (!more()) return fail("trailing \\");
    CharSet s;
    if (shorthand(peek(), flags, s)) {
      ++i;
      set = unite(set, s);
      c = -1;
      return true;
    }
    long cp = characterEscape();
    if (cp < 0) return fail("an escape in a class that this engine does not support");
    if (cp >= 0x80 && flags.foldCase) return fail("a non-ASCII character under (?i) is not supported by this engine");
    c = cp;
    return true;
  }

  // {n}, {n,}, {n,m} at i: true with the bounds and i past it; false (i unchanged) when the brace
  // does not start one (it is then an ordinary character).
  bool repeatBounds(long& lo, long& hi) {
    size_t k = i + 1;
    auto number = [&](long& v) {
      size_t start = k;
      v = 0;
      while (k < src.size() && src[k] >= '0' && src[k] <= '9' && k - start < 6) v = v * 10 + (src[k++] - '0');
      return k > start;
    };
    if (!number(lo)) return false;
    hi = lo;
    if (k < src.size() && src[k] == ',') {
      ++k;
      hi = -1;
      if (k < src.size() && src[k] != '}' && !number(hi)) return false;
    }
    if (k >= src.size() || src[k] != '}') return false;
    i = k + 1;
    return true;
  }

  bool atQuantifier() {
    if (!more()) return false;
    char c = peek();
    if (c == '*' || c == '+' || c == '?') return true;
    if (c != '{') return false;
    size_t keep = i;
    long lo, hi;
    bool bounds = repeatBounds(lo, hi);
    i = keep;
    return bounds;
  }

  // A quantifier after an atom, if any, appended to out with the atom; nullable tells whether the
  // atom can match the empty text and is updated for the whole.
  bool quantified(const std::string& atom, bool repeatable, bool& nullable, std::string& out) {
    if (!atQuantifier()) {
      out += atom;
      return true;
    }
    if (!repeatable) return fail("repetition of an assertion");
    // ECMAScript ends a repetition at an empty round where RE2 takes it, so what such an atom
    // matches (and its groups) can differ.
    if (nullable) return fail("repetition of something that can match the empty text is not supported by this engine");
    std::string q;
    char c = peek();
    if (c == '{') {
      long lo, hi;
      repeatBounds(lo, hi);
      if (lo > 1000 || hi > 1000) return fail("bad repetition count (most is 1000)");
      if (hi >= 0 && hi < lo) return fail("bad repetition range");
      nullable = lo == 0;
      q = "{" + std::to_string(lo) + (hi == lo ? "" : "," + (hi < 0 ? std::string() : std::to_string(hi))) + "}";
    } else {
      nullable = c != '+';
      q = std::string(1, c);
      ++i;
    }
    if (more() && peek() == '?') {
      q += '?';
      ++i;
    }
    if (atQuantifier()) return fail("bad repetition operator");
    out += atom + q;
    return true;
  }

  // A group, after "(" (i is past it). A flag group "(?i)" changes flags and writes nothing.
  bool group(Flags& flags, std::string& out, bool& repeatable, bool& nullable) {
    if (++depth > 200) return fail("groups nested too deeply");
    Flags inner = flags;
    std::string open = "(";
    if (more() && peek() == '?') {
      ++i;
      if (src.substr(i).starts_with("P<")) {
        size_t close = src.find('>', i);
        if (close == std::string_view::npos || close == i + 2) return fail("bad group name");
        for (size_t k = i + 2; k < close; ++k) {
          char c = src[k];
          bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
          if (!word) return fail("bad group name");
        }
        i = close + 1;
      } else {
        bool on = true, any = false;
        while (more() && peek() != ':' && peek() != ')') {
          char c = peek();
          if (c == '-' && on) {
            on = false;
          } else if (c == 'i') {
            inner.foldCase = on;
          } else if (c == 's') {
            inner.dotNewline = on;
          } else if (c == 'm' || c == 'U') {
            return fail("(?m) and (?U) are not supported by this engine");
          } else {
            return fail("look-around and other group kinds are not supported");
          }
          any = true;
          ++i;
        }
        if (!more() || (!any && peek() == ')')) return fail("bad flag group");
        if (peek() == ')') {
          ++i;
          --depth;
          flags = inner;
          repeatable = false;
          nullable = true;
          out.clear();
          return true;
        }
        ++i;  // ':'
        open = "(?:";
      }
    }
    std::string body;
    if (!alternation(inner, body, nullable)) return false;
    if (!more() || peek() != ')') return fail("missing )");
    ++i;
    --depth;
    out = open + body + ")";
    repeatable = true;
    return true;
  }

  // One atom at i: out is its ECMAScript form (empty for a flag group), repeatable false for an
  // assertion, nullable true when it can match the empty text.
  bool atom(Flags& flags, std::string& out, bool& repeatable, bool& nullable) {
    repeatable = true;
    nullable = false;
    char c = peek();
    switch (c) {
      case '(':
        ++i;
        return group(flags, out, repeatable, nullable);
      case '[':
        ++i;
        return charClass(flags, out);
      case '.': {
        ++i;
        CharSet dot = complement(CharSet{});
        if (!flags.dotNewline) dot.ascii.reset('\n');
        out = setAtom(dot);
        return true;
      }
      case '^':
      case '$':
        ++i;
        out = std::string(1, c);
        repeatable = false;
        nullable = true;
        return true;
      case '*':
      case '+':
      case '?':
        return fail("missing argument to repetition operator");
      case '{':
        if (atQuantifier()) return fail("missing argument to repetition operator");
        ++i;
        return literal('{', flags, out);
      case '\\':
        ++i;
        return escape(flags, out, repeatable, nullable);
      default: {
        long cp = codePoint();
        if (cp < 0) return fail("invalid UTF-8");
        return literal(cp, flags, out);
      }
    }
  }

  // An escape outside a class (i is past the backslash).
  bool escape(const Flags& flags, std::string& out, bool& repeatable, bool& nullable) {
    if (!more()) return fail("trailing \\");
    char c = peek();
    CharSet s;
    if (shorthand(c, flags, s)) {
      ++i;
      out = setAtom(s);
      return true;
    }
    if (c == 'b' || c == 'B' || c == 'A' || c == 'z') {
      ++i;
      out = c == 'A' ? "^" : c == 'z' ? "$" : std::string("\\") + c;
      repeatable = false;
      nullable = true;
      return true;
    }
    long cp = characterEscape();
    if (cp == -2) return fail("bad escape");
    if (cp < 0) return fail("an escape that this engine does not support (\\p, \\C, \\Q, back-references ...)");
    return literal(cp, flags, out);
  }

  // Atoms up to the next | or ); nullable: whether all of them can match the empty text.
  bool sequence(Flags& flags, std::string& out, bool& nullable) {
    nullable = true;
    while (more() && peek() != '|' && peek() != ')') {
      std::string a;
      bool repeatable = true, empty = false;
      if (!atom(flags, a, repeatable, empty)) return false;
      if (a.empty() && !repeatable) {  // a flag group
        if (atQuantifier()) return fail("missing argument to repetition operator");
        continue;
      }
      if (!quantified(a, repeatable, empty, out)) return false;
      nullable = nullable && empty;
    }
    return true;
  }

  // Alternatives up to the next unmatched ); nullable: whether one of them can match the empty
  // text.
  bool alternation(Flags& flags, std::string& out, bool& nullable) {
    nullable = false;
    while (true) {
      bool empty = false;
      if (!sequence(flags, out, empty)) return false;
      nullable = nullable || empty;
      if (!more() || peek() != '|') return true;
      out += '|';
      ++i;
    }
  }
};

bool continuation(std::string_view text, size_t i) {
  return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

}  // namespace

std::string translate(std::string_view expression, std::string& error) {
  Translator t;
  t.src = expression;
  Flags flags;
  std::string out;
  bool nullable = false;
  bool ok = t.alternation(flags, out, nullable);
  if (ok && t.more()) ok = t.fail("unexpected )");
  if (!ok) {
    error = t.error + " (at byte " + std::to_string(t.i) + ")";
    return {};
  }
  return out.empty() ? "(?:)" : out;
}

Program* compile(std::string_view expression, std::string& error) {
  std::string ecma = translate(expression, error);
  if (ecma.empty()) return nullptr;
  auto* p = new Program;
  try {
    p->re.imbue(std::locale::classic());
    p->re.assign(ecma, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    error = std::string("the standard regex refuses it: ") + e.what();
    delete p;
    return nullptr;
  }
  p->groups = p->re.mark_count() + 1;
  return p;
}

void destroy(Program* p) { delete p; }

size_t groupCount(const Program& p) { return p.groups; }

bool search(const Program& p, std::string_view text, size_t from, PatternSpan* spans, size_t n) {
  const char* base = text.data();
  while (true) {
    const bool last = text.size() - from <= searchWindow;
    size_t end = last ? text.size() : from + searchWindow;
    while (continuation(text, end)) --end;
    auto flags = std::regex_constants::match_default;
    if (from > 0) flags |= std::regex_constants::match_prev_avail;
    if (!last) flags |= std::regex_constants::match_not_eol;
    std::cmatch m;
    bool found = false;
    try {
      found = std::regex_search(base + from, base + end, m, p.re, flags);
    } catch (const std::regex_error&) {
      found = false;
    }
    if (!found) {
      if (last) return false;
      from = end - searchWindow / 2;  // the next window overlaps this one by half
      while (continuation(text, from)) ++from;
      continue;
    }
    // (An empty match may start inside a character, as \B between two of its bytes does under
    // RE2 as well; find-all moves on by a whole character after it.)
    const auto begin = static_cast<size_t>(m[0].first - base);
    const auto stop = static_cast<size_t>(m[0].second - base);
    if (!last && stop == end && begin > from) {  // it may go on past the window: look again from its start
      from = begin;
      continue;
    }
    for (size_t g = 0; g < n; ++g) {
      if (m[g].matched) {
        spans[g] = PatternSpan{static_cast<size_t>(m[g].first - base), static_cast<size_t>(m[g].second - base)};
      } else {
        spans[g] = PatternSpan{};
      }
    }
    return true;
  }
}

}  // namespace tvn::pattern_std
