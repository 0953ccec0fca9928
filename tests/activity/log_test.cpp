/*
 * Checks that an activity log keeps its newest 120 lines, oldest first, that a tail is cut from
 * the end, and that the process-wide logger and tail reader work on the same log.
 */
#include <gtest/gtest.h>

#include "core/pattern.h"
#include "activity/log.h"

namespace tvn {
namespace {

const Pattern clock{R"(^\d\d:\d\d:\d\d$)"};

TEST(ActivityLog, KeepsTheNewest120Lines) {
  ActivityLog log;  // a fresh one: other tests of this program log to the process-wide one
  for (int i = 1; i <= 121; ++i) logLine(log, "info", fmt::format("line {}", i));
  auto all = logTail(log, 1000);
  ASSERT_EQ(all.size(), 120u);
  EXPECT_EQ(all.front().Text, "line 2");
  EXPECT_EQ(all.back().Text, "line 121");
  EXPECT_TRUE(patternMatches(clock, all.back().T)) << all.back().T;

  auto tail = logTail(log, 40);
  ASSERT_EQ(tail.size(), 40u);
  EXPECT_EQ(tail.front().Text, "line 82");
  EXPECT_EQ(dumpJson(toJson(tail.back())).find(R"("text":"line 121","kind":"info"})") != std::string::npos, true);
}

TEST(ActivityLog, LogfWritesToTheProcessLog) {
  logf("err", "{}", "{not a format}");
  auto last = logTail(1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last.back().Text, "{not a format}");
  EXPECT_EQ(last.back().Kind, "err");
}

}  // namespace
}  // namespace tvn
