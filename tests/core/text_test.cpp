#include <gtest/gtest.h>

#include "core/text.h"

namespace tvn {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceButNotOtherCharacters) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\f", "x"},
      {"\u00a0x\u0085", "x"},             // no-break space and next line
      {"\u3000\u2028x\u2003\u202f", "x"},  // ideographic space, line separator, em space
      {"\u200bx", "\u200bx"},             // zero-width space is no white space
      {"\xff x \xfe", "\xff x \xfe"},     // invalid bytes stay
      {"", ""},
      {" \u00a0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Text, SplitsFieldsAtRunsOfWhiteSpace) {
  auto f = splitFields("  John\u00a0 Smith\t12 \u3000-3 ");
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "John");
  EXPECT_EQ(f[1], "Smith");
  EXPECT_EQ(f[2], "12");
  EXPECT_EQ(f[3], "-3");
  EXPECT_TRUE(splitFields(" \t ").empty());
}

TEST(Text, ComparesUnderSimpleCaseFolding) {
  EXPECT_TRUE(equalFold("NAME", "name"));
  EXPECT_TRUE(equalFold("Straße", "STRAßE"));
  EXPECT_TRUE(equalFold("\u212a", "k"));   // Kelvin sign
  EXPECT_TRUE(equalFold("\u017f", "S"));   // long s
  EXPECT_TRUE(equalFold("ÄÖÜ", "äöü"));
  EXPECT_FALSE(equalFold("name", "names"));
  EXPECT_FALSE(equalFold("\xff", "\xfe"));
  EXPECT_TRUE(equalFold("\xff", "\xff"));
}

TEST(Text, LowerCasesAndCountsCodePoints) {
  EXPECT_EQ(toLower("ÄBC\xff"), "äbc\xff");
  EXPECT_EQ(toUpper("armoury"), "ARMOURY");
  EXPECT_EQ(codePointCount("añb€"), 4u);
  EXPECT_EQ(cutCodePoints("añb€x", 4), "añb€");
  EXPECT_EQ(cutCodePoints("ab", 5), "ab");
}

// Accents fold to the plain letters, with this build's engine (utf8proc here, the program's own
// tables in the Windows build; engines_test.cpp holds the two side by side at every code point).
TEST(Text, FoldsAccentsToPlainLetters) {
  struct Case {
    const char* text;
    const char* plain;
  };
  const Case cases[] = {
      {"Road to Hu\u00e9", "Road to Hue"},
      {"Road to Hue\u0301", "Road to Hue"},  // decomposed, as some systems store file names
      {"\u00c5sa \u00c4\u00d6\u00dc \u00e7\u00f1 \u0141\u00f3d\u017a \u010c\u00e9ch \u0150z",
       "Asa AOU cn Lodz Cech Oz"},
      // Latin letters without a decomposition take their usual plain spelling.
      {"Stra\u00dfe \u1e9e \u00c6ble \u00f8re \u0152uvre \u00de\u00f3r \u00d0\u0111 \u0131 \u0126",
       "Strasse SS AEble ore OEuvre THor Dd i H"},
      {"\u01d8 \u01ff \u1ec7 \u1e08 \u0130", "u o e C I"},  // several marks, a mark on a letter that has a spelling
      {"\u212b \u00b5 \u212a", "A \u00b5 \u212a"},                     // Angstrom sign; signs without marks stay
      {"\u03ac\u03ad \u0439 \u05e9\u05c1", "\u03b1\u03b5 \u0438 \u05e9"},  // Greek, Cyrillic, Hebrew
      {"\uac00 \u2260 \u00bd x\u0345", "\uac00 \u2260 \u00bd x"},     // Hangul and symbols stay
      {"caf\xc3\xa9\xff\xc3", "cafe\xff\xc3"},                         // invalid bytes stay
      {"plain_ASCII-1.bms", "plain_ASCII-1.bms"},
  };
  for (const Case& c : cases) EXPECT_EQ(foldAccents(c.text), c.plain) << c.text;
}

TEST(Text, SplitsAndReplaces) {
  auto pieces = splitOn("a\nb\n", "\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2], "");
  EXPECT_EQ(replaceAll("a\r\nb\r\n", "\r\n", "\n"), "a\nb\n");
}

}  // namespace
}  // namespace tvn
