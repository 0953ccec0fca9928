#pragma once
// The chat lines the page shows and the time of the last round of repeated messages, and the two
// text rules every chat text follows. chatMu guards the record; it is held only for short copies
// and updates, never across a Remote Admin exchange or another lock.
#include <chrono>
#include <cstdint>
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
// Replaces them only when they were read in the live state's generation (liveGeneration) of the
// last clearChat or a later one; false (nothing changed) for lines read before a stop.
bool replaceChatLinesFrom(uint64_t generation, std::vector<std::string> lines);
// Appends one line (the admin's own message, shown before the next refresh reads the chat).
void appendChatLine(std::string line);
// A copy of the chat lines, oldest first.
std::vector<std::string> chatLinesCopy();

// The clock of every chat interval (the rounds of repeated messages, the memory of sent lines):
// steady, so a wall clock set back or forward changes none of them.
using ChatClock = std::chrono::steady_clock;
// When the last round of repeated messages was due; the epoch (zero) when none was.
ChatClock::time_point lastRoundCopy();
void setLastRound(ChatClock::time_point t);

// Empties the chat lines, clears the last round and forgets the sent lines (the game was
// stopped). With the generation the stop began: lines read before it are refused afterwards.
void clearChat(uint64_t generation = 0);

// How long a line Tolvane sent into the chat is known as its own when it comes back.
inline constexpr auto sentChatWindow = std::chrono::seconds(120);
// The form a text sent with "CHAT SEND " has when a "CHAT GET" answer gives it back: cleaned as
// it was sent, then trimmed as every chat line read is.
std::string chatEcho(std::string_view text);
// Remembers a text Tolvane sends into the chat (the administrator's messages, the repeated
// messages, warnings) in the form it comes back, for 120 s from now.
void rememberSentChat(std::string_view text, ChatClock::time_point now);
// Whether a chat line is a text remembered less than 120 s before now.
bool sentChatRecently(std::string_view line, ChatClock::time_point now);

}  // namespace tvn
