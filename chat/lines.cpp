#include "chat/lines.h"

#include <mutex>

#include "core/pattern.h"
#include "core/text.h"

namespace tvn {
namespace {

const Pattern controlChars("[\\x00-\\x1f\\x7f]");

std::mutex chatMu;
std::vector<std::string> chatLines;   // guarded by chatMu
ChatClock::time_point lastRound{};    // guarded by chatMu

bool isStatusLine(std::string_view line) {
  std::string upper = toUpper(line);
  return upper.starts_with("OK -") || upper.starts_with("ERROR") || upper.starts_with("USAGE");
}

}  // namespace

std::string cleanChat(std::string_view text) {
  std::string spaced = patternReplaceAll(controlChars, text, " ");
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
  if (lines.size() > chatLinesKept) lines.erase(lines.begin(), lines.end() - chatLinesKept);
  return lines;
}

void replaceChatLines(std::vector<std::string> lines) {
  std::lock_guard lock(chatMu);
  chatLines = std::move(lines);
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

void clearChat() {
  std::lock_guard lock(chatMu);
  chatLines.clear();
  lastRound = {};
}

}  // namespace tvn
