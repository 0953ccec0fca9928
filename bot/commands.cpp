/*
 * Turns one chat line into replies and server commands. botChat looks up the speaker's record,
 * lets the word filter take the line first, then applies the command pause and picks the command.
 * Replies leave through say as they arise, while kicks and map changes are returned with the place
 * they aim at and an audit note, for sendBatch to check and send. Ballots live in BotState under
 * the lower-cased player name, and mapCommandAt, mapVotesClosedUntil and votedNext decide whether
 * another map vote is taken.
 */
#include "bot/commands.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "core/text.h"
#include "activity/log.h"
#include "notify/notify.h"

namespace tvn {

namespace {

constexpr auto commandPause = std::chrono::seconds(3);
constexpr auto warningGap = std::chrono::minutes(1);    // between warnings without a kick limit
constexpr auto mapVoteWait = std::chrono::minutes(3);   // longest wait for the next map after a skip vote
constexpr size_t ruleLinesSaid = 3;

// substr cuts its count to the length of s, so a text shorter than the prefix simply compares
// unequal.
bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The word filter. True when the line held a filtered word (nothing else is done with it then).
bool filterLine(const ChatLine& line, std::string_view lowered, botPlayer& who,
                const std::vector<Player>& players, const SayFn& say, const BotConfig& cfg,
                std::vector<BotCommand>& commands, BotClock::time_point now) {
  if (!cfg.Filter || !cfg.Words) return false;
  // The first word found settles the line, so a line with several filtered words costs one
  // warning.
  for (const std::string& raw : *cfg.Words) {
    std::string word = toLower(trimSpace(raw));
    // A blank entry has to be skipped because find reports an empty text at position 0 of any
    // line. The search is by substring, so "ham" also hits "hamster".
    if (word.empty() || lowered.find(word) == std::string_view::npos) continue;
    const int64_t limit = cfg.FilterKick;
    if (limit <= 0) {
      // No kick ends it, so one warning a minute: more would crowd every other reply out.
      if (who.lastWarned != BotClock::time_point{} && now - who.lastWarned < warningGap) return true;
      who.warned++;
      who.lastWarned = now;
      say(line.name + ", watch your language");
      return true;
    }
    // Counted before the comparison: with a limit of 3 the replies are (1/3) and (2/3), and the
    // third line goes to the kick branch. The count stays at or above the limit afterwards, so a
    // further filtered line from the same record goes there too.
    const int64_t w = ++who.warned;
    if (w < limit) {
      say(fmt::format("{}, watch your language ({}/{})", line.name, w, limit));
    } else {
      // Only the player whose exact name spoke, and nobody when that name is listed twice.
      const Player* target = nullptr;
      int matches = 0;
      for (const Player& p : players) {
        if (p.Name == line.name) {
          // The pointer is kept for the first match and used only when matches ends at 1, so it is
          // never null below.
          if (!matches) target = &p;
          ++matches;
        }
      }
      if (matches == 1 && target->Index >= 1) {
        say(line.name + " was kicked for bad language.");
        logf("ok", "Bot kicked {} for bad language", line.name);
        notifyEvent(NotifyKind::kickBan, filterKickedText(line.name));
        // The slot number is what the server acts on, so the aim carries the name along: sendBatch
        // drops the command if the slot has changed hands while the batch waited.
        commands.push_back({fmt::format("PLAYER PUNT {}", target->Index), Place{Place::player, target->Index, target->Name, true},
                            AuditLine{0, "bot", "bot", "Kicked for bad language", line.name, {}}});
      }
    }
    return true;
  }
  return false;
}

void rtv(BotState& s, const std::string& key, const ChatLine& line, size_t listed, int64_t needed,
         const std::vector<Mission>& missions, int64_t currentIndex, const SayFn& say,
         std::vector<BotCommand>& commands, BotClock::time_point now) {
  // A set, so repeating !rtv does not add a second vote.
  s.rtvVotes.insert(key);
  int64_t count = 0;
  // A vote counts only while its owner still has a record in s.players.
  for (const std::string& voter : s.rtvVotes) count += s.players.count(voter) ? 1 : 0;
  if (count >= needed) {
    say("Vote passed. Loading the next map...");
    logf("ok", "Bot: map vote passed ({} of {} players), next map loading", count, listed);
    notifyEvent(NotifyKind::votePassed, skipVoteText());
    resetVotes(s);
    // Has to follow resetVotes, since a reset is also what opens map voting again; in the other
    // order the wait would be lost.
    s.mapVotesClosedUntil = now + mapVoteWait;
    // botChat compares this with now, which is the same for all lines of a poll, so a later line
    // of this poll cannot start a second map command.
    s.mapCommandAt = now;
    // The skip is for the map being played now: not for one that came since.
    BotCommand cycle{"MISSION CYCLE", {}, AuditLine{0, "bot", "bot", fmt::format("Map vote passed ({} of {} players): next map", count, listed), {}, {}}};
    for (const Mission& m : missions) {
      // When the list flags no current mission, currentIndex is -1 and nothing matches: the cycle
      // command then keeps an empty aim and sendBatch sends it without a place check.
      if (m.Index == currentIndex && m.Current) {
        cycle.aim = Place{Place::playing, -1, m.File, true};
        cycle.note->target = m.Name;
      }
    }
    commands.push_back(std::move(cycle));
    return;
  }
  say(fmt::format("{} wants a new map ({}/{}). Type !rtv", line.name, count, needed));
}

void vote(BotState& s, const std::string& key, const ChatLine& line, std::string_view arg, int64_t needed,
          const std::vector<Mission>& missions, const SayFn& say, std::vector<BotCommand>& commands,
          BotClock::time_point now) {
  if (arg.empty()) {
    say("Type !vote and part of a map name, e.g. !vote bunker");
    return;
  }
  auto m = findMission(missions, arg);
  if (!m) {
    say("No map in the rotation matches " + std::string(arg));
    return;
  }
  // Assignment replaces an earlier choice, so a player backs one mission at a time and may change
  // his mind until the vote passes.
  s.mapVotes[key] = m->Index;
  int64_t count = 0;
  for (const auto& [voter, index] : s.mapVotes) count += (index == m->Index && s.players.count(voter)) ? 1 : 0;
  if (count >= needed) {
    // From here botChat turns further !vote lines away, and !next names this mission.
    s.votedNext = m->Index;
    say("Vote passed. Next map: " + m->Name);
    logf("ok", "Bot: players voted {} as the next map", m->Name);
    notifyEvent(NotifyKind::votePassed, nextMapVoteText(m->Name));
    s.mapVotes.clear();
    s.mapCommandAt = now;
    commands.push_back({fmt::format("MISSION SETNEXT {}", m->Index), Place{Place::mission, m->Index, m->File, true},
                        AuditLine{0, "bot", "bot", "Players voted the next map", m->Name, {}}});
    return;
  }
  say(fmt::format("{} votes for {} ({}/{})", line.name, m->Name, count, needed));
}

}  // namespace

// Names may themselves contain ": ", which is why the longest match wins: with "Al" and "Al: B"
// listed, the line "Al: B: hi" gives "Al: B" and "hi". The strict > keeps the earlier player on
// equal lengths.
std::pair<std::string, std::string> speaker(std::string_view line, const std::vector<Player>& players) {
  const Player* best = nullptr;
  for (const Player& p : players) {
    if (line.size() < p.Name.size() + 2) continue;
    if (!hasPrefix(line, p.Name) || line.substr(p.Name.size(), 2) != ": ") continue;
    if (!best || p.Name.size() > best->Name.size()) best = &p;
  }
  if (!best) return {};
  return {best->Name, std::string(trimSpace(line.substr(best->Name.size() + 2)))};
}

std::vector<int64_t> parseSteps(std::string_view text) {
  std::vector<int64_t> steps;
  for (std::string_view piece : splitOn(text, ",")) {
    piece = trimSpace(piece);
    // from_chars does not accept a leading plus sign, so "+10" would be dropped without this.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // Requiring end at the end of the piece rejects "10x", and ec covers pieces without digits and
    // numbers too large for int64_t. The text "+10, 5,10x,0" gives 5,10.
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) continue;
    if (n >= 1 && n <= 999) steps.push_back(n);
  }
  std::sort(steps.begin(), steps.end());
  return steps;
}

std::string joinSteps(const std::vector<int64_t>& steps) { return fmt::format("{}", fmt::join(steps, ",")); }

std::string norm(std::string_view name) {
  std::string out = toLower(name);
  // Runs after toLower so that ".BMS" goes as well: "VEX_Iron-Hill.bms" becomes "vexironhill".
  out = replaceAll(out, ".bms", "");
  std::erase_if(out, [](char c) { return c == ' ' || c == '_' || c == '-'; });
  return out;
}

std::optional<Mission> findMission(const std::vector<Mission>& missions, std::string_view typed) {
  const std::string q = norm(typed);
  if (q.empty()) return std::nullopt;
  const Mission* prefix = nullptr;
  const Mission* inside = nullptr;
  for (const Mission& m : missions) {
    const std::string n = norm(m.Name);
    // A view into n, valid only within this pass of the loop.
    const std::string_view s = hasPrefix(n, "vex") ? std::string_view(n).substr(3) : std::string_view(n);
    // An exact match returns at once and so beats a prefix match seen earlier. With "Bunker Hill"
    // before "VEX Bunker", typing "bunker" picks the second, because its name without "vex" is
    // equal.
    if (n == q || s == q) return m;
    if (!prefix && (hasPrefix(n, q) || hasPrefix(s, q))) prefix = &m;
    if (!inside && n.find(q) != std::string::npos) inside = &m;
  }
  if (prefix) return *prefix;
  if (inside) return *inside;
  return std::nullopt;
}

int64_t votesNeeded(size_t players, int64_t percent) {
  const int64_t p = std::clamp<int64_t>(percent, 10, 100);
  const int64_t n = static_cast<int64_t>(players);
  // Adding 99 before the division rounds up: 7 players at 60 percent give (420 + 99) / 100 = 5.
  // The max keeps an empty list from needing 0 votes.
  return std::max<int64_t>(1, (n * p + 99) / 100);
}

std::optional<Mission> nextMission(const std::vector<Mission>& missions, int64_t currentIndex, int64_t votedNext) {
  if (missions.empty()) return std::nullopt;
  // A negative votedNext means no vote has passed. A voted mission that has left the list falls
  // through to the normal order.
  if (votedNext >= 0) {
    for (const Mission& m : missions)
      if (m.Index == votedNext) return m;
  }
  for (size_t i = 0; i < missions.size(); ++i) {
    // The successor is taken by position in the list, not by Index + 1, and the modulo leads from
    // the last entry back to the first.
    if (missions[i].Index == currentIndex) return missions[(i + 1) % missions.size()];
  }
  return missions.front();
}

std::vector<BotCommand> botChat(BotState& s, const ChatLine& line, const std::vector<Player>& players,
                                int64_t currentIndex, const SayFn& say, const BotConfig& cfg,
                                const std::vector<Mission>& missions, BotClock::time_point now,
                                WallClock::time_point wallNow) {
  std::vector<BotCommand> commands;
  const std::string key = toLower(line.name);
  // botPoll updates the records from the player list before it reads chat, so a listed speaker is
  // normally found here.
  auto found = s.players.find(key);
  if (found == s.players.end()) return commands;
  botPlayer& who = found->second;
  const std::string lowered = toLower(line.text);

  // Comes before the command check, so a filtered word inside a command also stops that command,
  // without starting its pause.
  if (filterLine(line, lowered, who, players, say, cfg, commands, now)) return commands;

  if (lowered.empty() || lowered.front() != '!' || !(cfg.Commands || cfg.Voting)) return commands;
  if (who.lastCmd != BotClock::time_point{} && now - who.lastCmd < commandPause) return commands;
  // Stamped before the command is looked at, so an unknown or switched-off one uses up the pause
  // too. Two commands by one player in the same poll share now, and the second is dropped.
  who.lastCmd = now;

  const auto words = splitFields(lowered);
  const std::string_view c = words.empty() ? std::string_view() : words.front();
  std::string_view text = trimLeftSpace(line.text);
  const auto rawWords = splitFields(text);
  std::string_view arg;
  // The argument is cut from the original text to keep its case for the reply: "!vote  Iron Hill"
  // gives "Iron Hill". The pointer difference needs splitFields to return views into text; copies
  // would make it meaningless.
  if (!rawWords.empty()) arg = trimSpace(text.substr(static_cast<size_t>(rawWords.front().data() - text.data()) + rawWords.front().size()));
  const int64_t needed = votesNeeded(players.size(), cfg.VotePercent);
  // At most one map command per poll, none after a passed skip vote until the next map has
  // started, and a passed next-map vote stands until then. Such votes are not taken, silently.
  const bool mapVoteOpen = now >= s.mapVotesClosedUntil && s.mapCommandAt != now;

  if (c == "!help") {
    std::string help = "Commands:";
    if (cfg.Commands) help += " !rules !map !next !stats !top";
    if (cfg.Voting) help += " !rtv !vote map";
    say(help);
  } else if (c == "!rules" && cfg.Commands) {
    if (cfg.Rules) {
      for (size_t i = 0; i < cfg.Rules->size() && i < ruleLinesSaid; ++i) say((*cfg.Rules)[i]);
    }
  } else if (c == "!map" && cfg.Commands) {
    for (const Mission& m : missions)
      if (m.Index == currentIndex) say("Now playing: " + m.Name);
  } else if (c == "!next" && cfg.Commands) {
    if (auto m = nextMission(missions, currentIndex, s.votedNext)) say("Next map: " + m->Name);
  } else if (c == "!stats" && cfg.Commands && cfg.Stats) {
    const PlayerStat& st = stat(s.stats, line.name, wallNow);
    // Without deaths the ratio is the kill count itself, so 5 kills and 0 deaths read 5.0.
    const double kd = st.Deaths > 0 ? static_cast<double>(st.Kills) / static_cast<double>(st.Deaths)
                                    : static_cast<double>(st.Kills);
    say(fmt::format("{}: {} kills, {} deaths, K/D {:.1f}", line.name, st.Kills, st.Deaths, kd));
  } else if (c == "!top" && cfg.Commands && cfg.Stats) {
    auto top = topStats(s.stats, 3);
    if (!top.empty()) {
      std::string text2 = "Top kills: ";
      for (size_t i = 0; i < top.size(); ++i) text2 += fmt::format("{}{} {}", i ? ", " : "", top[i].Name, top[i].Kills);
      say(text2);
    }
  } else if (c == "!rtv" && cfg.Voting) {
    if (mapVoteOpen) rtv(s, key, line, players.size(), needed, missions, currentIndex, say, commands, now);
  } else if (c == "!vote" && cfg.Voting) {
    if (mapVoteOpen && s.votedNext < 0) vote(s, key, line, arg, needed, missions, say, commands, now);
  }
  return commands;
}

}  // namespace tvn
