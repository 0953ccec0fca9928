#pragma once
// What the bot does with one line a player wrote: the word filter (warnings, then a kick), the
// chat commands and the two map votes; and the small text rules behind them. Everything runs on
// the bot's task inside a poll that holds botMu, on the record it is given.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/audit.h"
#include "bot/state.h"
#include "config/config.h"
#include "jobs/actions.h"
#include "rat/parse.h"

namespace tvn {

// Queues one chat reply (cleaned, capped per poll by the caller's sender).
using SayFn = std::function<void(const std::string&)>;

// The speaker of a chat line "Name: text": the longest player name (then the first in list
// order) that, followed by ": ", begins the line byte for byte; and the rest, trimmed. Two empty
// texts when no player matches.
std::pair<std::string, std::string> speaker(std::string_view line, const std::vector<Player>& players);

// Kill-streak steps of a comma-separated text: whole numbers 1 to 999, ascending, repeats kept;
// other pieces are dropped.
std::vector<int64_t> parseSteps(std::string_view text);
// The steps written back as "10,20,30" (empty when none).
std::string joinSteps(const std::vector<int64_t>& steps);

// A map name for matching: lower case without " ", "_", "-" and ".bms".
std::string norm(std::string_view name);

// The mission a typed name means: the first exact match (also without a leading "vex"), else the
// first prefix match, else the first substring match, in rotation order. Nothing for a name that
// is empty after norm.
std::optional<Mission> findMission(const std::vector<Mission>& missions, std::string_view typed);

// Votes a vote needs: max(1, ceil(players * percent / 100)), percent clamped to 10..100.
int64_t votesNeeded(size_t players, int64_t percent);

// The mission !next names: the voted one when it is in the list, else the one after the current
// (wrapping), else the first. Nothing for an empty list.
std::optional<Mission> nextMission(const std::vector<Mission>& missions, int64_t currentIndex, int64_t votedNext);

// One entry of the bot's batch: a chat message or a server command. A kick or a map command
// carries where it is aimed and goes out only while that place still holds what it meant.
struct BotCommand {
  std::string text;
  std::optional<Place> aim;
  // A change the bot makes by itself (a kick by the word filter, a passed map vote): its line
  // in the audit trail, recorded with the outcome once the batch has been sent (sendBatch).
  std::optional<AuditLine> note;
};

// Everything the bot needs to handle one chat line.
struct ChatLine {
  std::string name;  // speaker as listed
  std::string text;  // what he wrote, trimmed
};

// Handles one line from a listed player: replies go through say, server commands come back
// (in order; the kick aimed at the speaker's slot, a next-map command at the map's place, a skip
// at the map being played when the list flags one). Writes the activity-log lines of kicks and passed votes. now is the poll's time (steady),
// the same for every line of one poll; wallNow dates the statistics record that !stats looks up. Without a kick limit a player is warned at most once a
// minute. Map votes give at most one map command per poll; after a passed skip vote none is taken
// until the votes are reset (the next map has started) or 3 minutes have passed, and a passed
// next-map vote is not voted over until the votes are reset.
std::vector<BotCommand> botChat(BotState& s, const ChatLine& line, const std::vector<Player>& players,
                                int64_t currentIndex, const SayFn& say, const BotConfig& cfg,
                                const std::vector<Mission>& missions, BotClock::time_point now,
                                WallClock::time_point wallNow);

}  // namespace tvn
