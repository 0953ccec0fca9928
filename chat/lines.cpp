/*
 * Holds the chat lines on display, the time of the last message round and the texts sent lately,
 * all behind chatMu, and cleans or parses chat text outside that lock. Sent texts are stored in
 * the form in which the game's answer returns them, so a line read later can be matched by plain
 * comparison.
 */
#include "chat/lines.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/pattern.h"
#include "core/text.h"

namespace tvn {
namespace {

const Pattern controlChars("[\\x00-\\x1f\\x7f]");

std::mutex chatMu;
std::vector<std::string> chatLines;   // guarded by chatMu
ChatClock::time_point lastRound{};    // guarded by chatMu
uint64_t clearedAt = 0;               // guarded by chatMu; the generation of the last clear
std::map<std::string, ChatClock::time_point, std::less<>> sentLines;  // guarded by chatMu; echo -> when

bool isStatusLine(std::string_view line) {
  std::string upper = toUpper(line);
  return upper.starts_with("OK -") || upper.starts_with("ERROR") || upper.starts_with("USAGE");
}

}  // namespace

std::string cleanChat(std::string_view text) {
  std::string spaced = patternReplaceAll(controlChars, text, " ");
  // Trimming comes before the cut, so leading spaces use up none of the 59 code points.
  return std::string(cutCodePoints(trimSpace(spaced), chatTextLimit));
}

std::vector<std::string> parseChat(std::string_view answer) {
  std::vector<std::string> lines;
  for (std::string_view line : splitOn(answer, "\n")) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    if (line.empty() || isStatusLine(line)) continue;
    lines.emplace_back(line);
  }
  // Status and empty lines are already gone, so they take none of the 30 places. With 35 chat
  // lines the first 5, the oldest, are erased.
  if (lines.size() > chatLinesKept) lines.erase(lines.begin(), lines.end() - chatLinesKept);
  return lines;
}

void replaceChatLines(std::vector<std::string> lines) {
  std::lock_guard lock(chatMu);
  chatLines = std::move(lines);
}

bool replaceChatLinesFrom(uint64_t generation, std::vector<std::string> lines) {
  std::lock_guard lock(chatMu);
  // After a clear with generation 7, lines read in generation 6 are refused and those of 7 are
  // taken.
  if (generation < clearedAt) return false;
  chatLines = std::move(lines);
  return true;
}

void appendChatLine(std::string line) {
  std::lock_guard lock(chatMu);
  chatLines.push_back(std::move(line));
}

std::vector<std::string> chatLinesCopy() {
  std::lock_guard lock(chatMu);
  return chatLines;
}

ChatClock::time_point lastRoundCopy() {
  std::lock_guard lock(chatMu);
  return lastRound;
}

void setLastRound(ChatClock::time_point t) {
  std::lock_guard lock(chatMu);
  lastRound = t;
}

void clearChat(uint64_t generation) {
  std::lock_guard lock(chatMu);
  chatLines.clear();
  lastRound = {};
  sentLines.clear();
  // The maximum keeps the mark from moving back: a call with the default 0 empties the record but
  // leaves the earlier limit in force.
  clearedAt = std::max(clearedAt, generation);
}

// The second trim matters when the cut falls just after a space: parseChat trims that space from
// the line read back, and the two would no longer match.
std::string chatEcho(std::string_view text) { return std::string(trimSpace(cleanChat(text))); }

void rememberSentChat(std::string_view text, ChatClock::time_point now) {
  std::string echo = chatEcho(text);
  std::lock_guard lock(chatMu);
  // Old entries are dropped at each new one, so the map does not grow with all the texts ever
  // sent.
  std::erase_if(sentLines, [&](const auto& entry) { return now - entry.second >= sentChatWindow; });
  if (!echo.empty()) sentLines[std::move(echo)] = now;
}

bool sentChatRecently(std::string_view line, ChatClock::time_point now) {
  std::lock_guard lock(chatMu);
  auto it = sentLines.find(line);
  // The age is tested again because an expired entry stays in the map until the next text is
  // remembered.
  return it != sentLines.end() && now - it->second < sentChatWindow;
}

}  // namespace tvn
