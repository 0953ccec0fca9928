/*
 * Fills the activity log one line past its limit of 120, then checks which lines logTail returns,
 * their clock stamp and their JSON form.
 */
#include <gtest/gtest.h>

#include "core/pattern.h"
#include "jobs/log.h"

namespace tvn {
namespace {

const Pattern clock{R"(^\d\d:\d\d:\d\d$)"};

TEST(ActivityLog, KeepsTheNewest120Lines) {
  for (int i = 1; i <= 121; ++i) logf("info", "line {}", i);
  auto all = logTail(1000);
  ASSERT_EQ(all.size(), 120u);
  EXPECT_EQ(all.front().Text, "line 2");
  EXPECT_EQ(all.back().Text, "line 121");
  EXPECT_TRUE(patternMatches(clock, all.back().T)) << all.back().T;

  auto tail = logTail(40);
  ASSERT_EQ(tail.size(), 40u);
  EXPECT_EQ(tail.front().Text, "line 82");
  EXPECT_EQ(dumpJson(toJson(tail.back())).find(R"("text":"line 121","kind":"info"})") != std::string::npos, true);
}

}  // namespace
}  // namespace tvn
