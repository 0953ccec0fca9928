#pragma once
// The bot's bookkeeping: players seen in the current list, votes, what the bot said lately, the
// last poll's outcome and the statistics store. The live record is botState under botMu; the poll
// and command functions take the record they work on, so tests use records of their own.
// Lock order: botMu before stateMu or chatMu, never the other way round.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bot/stats.h"

namespace tvn {

// One player of the current list.
struct botPlayer {
  int64_t kills = 0;
  int64_t deaths = 0;
  int64_t streak = 0;            // kills since the last death
  int64_t warned = 0;            // word-filter warnings given
  BotClock::time_point lastCmd{};  // when a chat command was last accepted; epoch = never
  BotClock::time_point lastWarned{};  // when a warning without a kick limit was last said; epoch = never
  bool resync = false;  // counts are unreliable (a same-named player was listed): take the next ones as they are
};

struct BotState {
  std::map<std::string, botPlayer> players;  // key: the player name in lower case
  bool primed = false;                       // a poll was processed since the game was last seen stopped
  std::vector<std::string> lastChat;         // chat lines of the previous poll
  std::string lastMapFile;                   // current mission file at the previous poll
  std::set<std::string> rtvVotes;            // lower-cased names that typed !rtv
  std::map<std::string, int64_t> mapVotes;   // lower-cased name -> mission index voted
  int64_t votedNext = -1;                    // mission index voted as next map, or -1
  // After a passed skip vote no map vote is taken until the next map has started (the votes are
  // reset) or until this time, should the map never change.
  BotClock::time_point mapVotesClosedUntil{};
  // The poll whose batch holds a map command; the lines of one poll share its time.
  BotClock::time_point mapCommandAt{};
  std::map<std::string, BotClock::time_point> said;  // texts the bot queued, as read back -> when
  std::string err;                           // last poll error; empty after a good poll
  WallClock::time_point lastPoll{};          // last poll attempt (shown as a date); epoch = none
  BotClock::time_point pauseUntil{};         // no poll starts before this
  StatsStore stats;
};

// The live bot record and its lock.
extern std::mutex botMu;
extern BotState botState;  // guarded by botMu

// Empties both votes and opens them again (a map change, a passed skip vote).
inline void resetVotes(BotState& s) {
  s.rtvVotes.clear();
  s.mapVotes.clear();
  s.votedNext = -1;
  s.mapVotesClosedUntil = {};
}

}  // namespace tvn
