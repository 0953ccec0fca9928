#include "core/text.h"

#include <utf8proc.h>

namespace tvn {

namespace {

// Decodes the code point at s[i]; returns its length in bytes (1 for an invalid byte, which
// decodes as -1).
size_t decode(std::string_view s, size_t i, utf8proc_int32_t& cp) {
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    cp = -1;
    return 1;
  }
  return static_cast<size_t>(n);
}

void encode(utf8proc_int32_t cp, std::string& out) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Length of the UTF-8 sequence that ends at s[end-1], when that sequence is a valid white-space
// character; 0 otherwise.
size_t spaceEndingAt(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    size_t start = end - len;
    auto lead = static_cast<unsigned char>(s[start]);
    if ((lead & 0xC0) == 0x80 && len < 4) continue;  // still inside the sequence
    utf8proc_int32_t cp;
    size_t n = decode(s, start, cp);
    if (n != len) return 0;
    return cp >= 0 && isUnicodeSpace(static_cast<char32_t>(cp)) ? len : 0;
  }
  return 0;
}

utf8proc_int32_t foldRune(utf8proc_int32_t cp) { return utf8proc_tolower(utf8proc_toupper(cp)); }

}  // namespace

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  if (c < 0x100) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string_view trimLeftSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    size_t n = decode(s, i, cp);
    if (cp < 0 || !isUnicodeSpace(static_cast<char32_t>(cp))) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trimRightSpace(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t n = spaceEndingAt(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view trimSpace(std::string_view s) { return trimRightSpace(trimLeftSpace(s)); }

std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool inField = false;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    size_t n = decode(s, i, cp);
    bool space = cp >= 0 && isUnicodeSpace(static_cast<char32_t>(cp));
    if (space && inField) {
      out.push_back(s.substr(start, i - start));
      inField = false;
    } else if (!space && !inField) {
      start = i;
      inField = true;
    }
    i += n;
  }
  if (inField) out.push_back(s.substr(start));
  return out;
}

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
    start = pos + sep.size();
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    utf8proc_int32_t ca, cb;
    size_t na = decode(a, i, ca);
    size_t nb = decode(b, j, cb);
    if (ca < 0 || cb < 0) {
      if (ca != cb || a[i] != b[j]) return false;
    } else if (ca != cb && foldRune(ca) != foldRune(cb)) {
      return false;
    }
    i += na;
    j += nb;
  }
  return i == a.size() && j == b.size();
}

namespace {
template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    size_t n = decode(s, i, cp);
    if (cp < 0) out.append(s.substr(i, n));
    else encode(map(cp), out);
    i += n;
  }
  return out;
}
}  // namespace

std::string toLower(std::string_view s) { return mapRunes(s, [](utf8proc_int32_t c) { return utf8proc_tolower(c); }); }
std::string toUpper(std::string_view s) { return mapRunes(s, [](utf8proc_int32_t c) { return utf8proc_toupper(c); }); }

std::string validUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    size_t n = decode(s, i, cp);
    if (cp < 0) out += "\xEF\xBF\xBD";
    else out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

size_t codePointCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    utf8proc_int32_t cp;
    i += decode(s, i, cp);
  }
  return count;
}

std::string_view cutCodePoints(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    utf8proc_int32_t cp;
    i += decode(s, i, cp);
  }
  return s.substr(0, i);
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
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace tvn
