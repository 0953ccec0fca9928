// utf8proc's engine of core/text.h (the Linux program's).
#include <utf8proc.h>

#include "core/text_engines.h"

namespace tvn::text_utf8proc {

namespace {

size_t decode(std::string_view s, size_t i, int32_t& cp) {
  utf8proc_int32_t c;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  // utf8proc reports an invalid sequence as a negative number. Answering length 1 keeps the
  // callers' loops moving.
  if (n <= 0) {
    cp = -1;
    return 1;
  }
  cp = c;
  return static_cast<size_t>(n);
}

bool isSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  // The switch has settled everything below 0x100, and larger values must stay within Unicode
  // before the category lookup.
  if (c < 0x100 || c > 0x10FFFF) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

char32_t lower(char32_t c) {
  return c > 0x10FFFF ? c : static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}
char32_t upper(char32_t c) {
  return c > 0x10FFFF ? c : static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

bool isLetter(utf8proc_int32_t c) {
  const utf8proc_category_t cat = utf8proc_category(c);
  // Relies on utf8proc numbering its letter categories in one run from LU to LO.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

int32_t plain(char32_t c) {
  if (c > 0x10FFFF) return static_cast<int32_t>(c);
  const auto cp = static_cast<utf8proc_int32_t>(c);
  const utf8proc_property_t* p = utf8proc_get_property(cp);
  // Must come before the letter test, which would hand the mark back unchanged.
  if (p->category == UTF8PROC_CATEGORY_MN && p->combining_class > 0) return -1;
  if (!isLetter(cp)) return cp;
  utf8proc_int32_t parts[16];
  int boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(cp, parts, 16, UTF8PROC_DECOMPOSE, &boundclass);
  // A negative n is an error, 1 means no decomposition, and above 16 the parts did not fit the
  // buffer.
  if (n < 2 || n > 16 || !isLetter(parts[0])) return cp;
  for (utf8proc_ssize_t i = 1; i < n; ++i) {
    // Keeps Hangul syllables whole, as their parts are letters: U+AC00 gives U+1100 and U+1161.
    if (utf8proc_category(parts[i]) != UTF8PROC_CATEGORY_MN) return cp;
  }
  return parts[0];
}

}  // namespace

// The order must follow the fields of TextRunes; lower and upper have the same type, so a swap
// would still compile.
const TextRunes runes{decode, isSpace, lower, upper, plain};

}  // namespace tvn::text_utf8proc
