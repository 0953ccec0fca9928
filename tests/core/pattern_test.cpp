#include <gtest/gtest.h>

#include "core/pattern.h"

namespace tvn {
namespace {

const Pattern lazyBms{R"((?i)^\s*(\d+):\s*(.+?\.bms)\b(.*)$)"};
const Pattern optionalGroup{R"(a(b)?c)"};
const Pattern word{R"(\w+)"};

TEST(Pattern, FindsLeftmostFirstWithLazyRepetition) {
  auto m = patternFind(lazyBms, "1: a.bms b.BMS (CURRENT)");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groups[1], "1");
  EXPECT_EQ(m->groups[2], "a.bms");
  EXPECT_EQ(m->groups[3], " b.BMS (CURRENT)");
  EXPECT_FALSE(patternMatches(lazyBms, "x: a.bms"));
}

TEST(Pattern, ReportsGroupsThatTookNoPart) {
  auto m = patternFind(optionalGroup, "xacx");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->took(1));
  EXPECT_TRUE(patternFind(optionalGroup, "abc")->took(1));
}

TEST(Pattern, FindsAllAndReplaces) {
  auto all = patternFindAll(word, "one, two;three");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].groups[0], "three");
  EXPECT_EQ(patternReplaceAll(word, "a-b", "<\\0>"), "<a>-<b>");
}

TEST(Pattern, SurvivesHostileInput) {
  std::string big(1 << 20, 'a');
  big += std::string("\0\xff.bms", 7);
  EXPECT_FALSE(patternMatches(lazyBms, big));
}

TEST(PatternDeathTest, ABrokenPatternStopsTheProcess) {
  EXPECT_DEATH({ Pattern broken{"(unclosed"}; }, "does not compile");
}

}  // namespace
}  // namespace tvn

namespace tvn {
namespace {

const Pattern freeText{R"(^[^"\\\x00-\x1f]*$)"};
const Pattern control{R"([\x00-\x1f\x7f])"};
const Pattern player{R"(^(\S+)\s+(\d+)$)"};

// Text from the game or a hand-edited file is not always valid UTF-8 (Windows code pages).
// Such bytes read as one replacement character each and come back unchanged in the results.
TEST(Pattern, ReadsInvalidBytesAsReplacementCharacters) {
  EXPECT_TRUE(patternMatches(freeText, "Caf\xe9 \xff"));
  auto m = patternFind(player, "J\xf6rg 12");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groups[1], "J\xf6rg");
  EXPECT_EQ(m->groups[2], "12");
  EXPECT_EQ(patternReplaceAll(control, "a\tb\xe9\x01", " "), "a b\xe9 ");
  EXPECT_EQ(patternReplaceAll(player, "\xe9\xe9 7", "\\2:\\1"), "7:\xe9\xe9");
}

}  // namespace
}  // namespace tvn
