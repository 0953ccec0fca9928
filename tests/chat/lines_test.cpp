/*
 * Checks how chat text is cleaned before use, how a server's chat answer is cut into lines, and
 * how the shared chat record is filled and emptied. That record belongs to the whole process, so
 * its test replaces the content first and clears it at the end.
 */
#include "chat/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvn {
namespace {

// In the code point case, 58 letters and the space make 59, so both accented letters fall away and
// the space stays.
TEST(CleanChat, ControlCharactersSpacesAndTheLengthLimit) {
  struct Case { std::string in, want; };
  const std::vector<Case> cases = {
      {"hello\tall\nplayers", "hello all players"},
      {"  \r\n padded \x7f ", "padded"},
      {"   ", ""},
      {std::string(80, 'a'), std::string(59, 'a')},
      // The cut counts code points, not bytes, and is not trimmed again.
      {std::string(58, 'x') + " \xc3\xa9\xc3\xa9", std::string(58, 'x') + " "},
      {"50% off {x}", "50% off {x}"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanChat(c.in), c.want) << c.in;
}

// Of 45 players the last 30 remain, 16 to 45.
TEST(ParseChat, KeepsTheNewest30ChatLinesWithoutStatusLines) {
  std::string answer = "OK - chat log\r\n";
  for (int i = 1; i <= 45; ++i) answer += "  Player" + std::to_string(i) + ": hi\r\n";
  answer += "error: nothing\nusage: CHAT GET\n\n   \n";
  std::vector<std::string> lines = parseChat(answer);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "Player16: hi");
  EXPECT_EQ(lines.back(), "Player45: hi");
  EXPECT_TRUE(parseChat("").empty());
}

TEST(ChatRecord, ReplaceAppendAndClear) {
  replaceChatLines({"a", "b"});
  appendChatLine("[Admin] c");
  EXPECT_EQ(chatLinesCopy(), (std::vector<std::string>{"a", "b", "[Admin] c"}));
  setLastRound(ChatClock::now());
  clearChat();
  EXPECT_TRUE(chatLinesCopy().empty());
  EXPECT_EQ(lastRoundCopy(), ChatClock::time_point{});
}

}  // namespace
}  // namespace tvn
