#pragma once
// The chat lines the page shows and the time of the last round of repeated messages, and the two
// text rules every chat text follows. chatMu guards the record; it is held only for short copies
// and updates, never across a Remote Admin exchange or another lock.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tvn {

// Longest text (in code points) the game's chat takes.
inline constexpr size_t chatTextLimit = 59;
// Most chat lines kept from one "CHAT GET" answer.
inline constexpr size_t chatLinesKept = 30;

// A text bound for the game's chat: control characters become spaces, white space is trimmed at
// both ends, and the result is cut to its first 59 code points (the cut is not trimmed again).
// May be empty.
std::string cleanChat(std::string_view text);

// The chat lines of a "CHAT GET" answer: lines trimmed, empty lines and the service's status lines
// (beginning with "OK -", "ERROR" or "USAGE" in any case) left out; the newest 30, oldest first.
std::vector<std::string> parseChat(std::string_view answer);

// Replaces the chat lines whole (refresh and bot poll).
void replaceChatLines(std::vector<std::string> lines);
// Appends one line (the admin's own message, shown before the next refresh reads the chat).
void appendChatLine(std::string line);
// A copy of the chat lines, oldest first.
std::vector<std::string> chatLinesCopy();

using ChatClock = std::chrono::system_clock;
// When the last round of repeated messages was due; the epoch (zero) when none was.
ChatClock::time_point lastRoundCopy();
void setLastRound(ChatClock::time_point t);

// Empties the chat lines and clears the last round (the game was stopped).
void clearChat();

}  // namespace tvn
