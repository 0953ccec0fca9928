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

TEST(Text, SplitsAndReplaces) {
  auto pieces = splitOn("a\nb\n", "\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2], "");
  EXPECT_EQ(replaceAll("a\r\nb\r\n", "\r\n", "\n"), "a\nb\n");
}

}  // namespace
}  // namespace tvn
