/*
 * Polls the game server, keeps the bot's picture of players, votes and chat, and sends what
 * follows from it. botLoop calls botCycle at a fixed pace, and botCycle either polls, does
 * nothing, or forgets the players when the game is gone. botPoll fetches the lists without the
 * mutex, then holds it while it updates BotState and collects replies and commands in one batch.
 * That batch passes through senderPush to the thread in senderRun, where sendBatch checks aimed
 * commands and records the audit lines.
 */
#include "bot/loop.h"

#include <fmt/format.h>

#include <limits>

#include "audit/audit.h"
#include "bot/commands.h"
#include "chat/lines.h"
#include "core/text.h"
#include "gamefiles/admin.h"
#include "activity/log.h"
#include "notify/notify.h"
#include "rat/conn.h"

namespace tvn {

// Guards botState, which the polling thread shares with callers of resetStats and flushStats.
std::mutex botMu;
BotState botState;

namespace {

constexpr int64_t countMost = std::numeric_limits<int64_t>::max();
constexpr int64_t countLeast = std::numeric_limits<int64_t>::min();

// a + b and a - b, held at the ends of int64_t instead of overflowing (a server may list any count).
int64_t addCounts(int64_t a, int64_t b) {
  int64_t r = 0;
  // An addition overflows upwards only when b is positive, so the sign of b picks the end; for the
  // subtraction below it is the reverse.
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? countMost : countLeast) : r;
}
int64_t subCounts(int64_t a, int64_t b) {
  int64_t r = 0;
  return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? countMost : countLeast) : r;
}

// The replies of one poll: cleaned chat messages while there is room, commands always.
struct outgoingBatch {
  std::vector<BotCommand> entries;
  bool mayChat = false;
  BotState* s = nullptr;
  BotClock::time_point now;
  WallClock::time_point wallNow;

  void say(std::string_view text) {
    std::string clean = cleanChat(text);
    // The limit counts commands already in the batch as well, so they take room from later
    // replies, while botPoll adds commands without asking for room.
    if (!mayChat || clean.empty() || entries.size() >= botBatchLimit) return;
    entries.push_back({"CHAT SEND " + clean, {}});
    // Remembered so that botPoll can skip the bot's own line when the server's chat returns it.
    s->said[chatEcho(clean)] = now;  // as the chat gives it back: a cut may end in a blank
  }
};

// Compares the listed counts with those of the last poll and turns the difference into statistics,
// streak messages and a welcome.
void updatePlayer(BotState& s, const Player& p, const std::string& key, bool listedTwice,
                  const std::vector<int64_t>& steps, const BotConfig& cfg, outgoingBatch& out) {
  auto it = s.players.find(key);
  if (listedTwice) {
    // Two listed players share this name: their counts cannot be told apart, so none are taken
    // in this poll and the next unique sighting starts afresh.
    if (it == s.players.end()) {
      botPlayer fresh;
      fresh.kills = p.Kills;
      fresh.deaths = p.Deaths;
      fresh.resync = true;
      s.players.emplace(key, fresh);
    } else {
      it->second.resync = true;
    }
    return;
  }
  if (it == s.players.end()) {
    botPlayer fresh;
    fresh.kills = p.Kills;
    fresh.deaths = p.Deaths;
    s.players.emplace(key, fresh);
    // On the first poll of a game the players are merely taken in, so those already there are
    // neither welcomed nor counted as a visit.
    if (!s.primed) return;
    if (cfg.Stats) {
      PlayerStat& st = stat(s.stats, p.Name, out.wallNow);
      st.Visits = addCounts(st.Visits, 1);
      s.stats.dirty = true;
    }
    if (cfg.Welcome && !cfg.WelcomeText.empty()) out.say(replaceAll(cfg.WelcomeText, "{name}", p.Name));
    return;
  }
  botPlayer& b = it->second;
  const int64_t dK = subCounts(p.Kills, b.kills), dD = subCounts(p.Deaths, b.deaths);
  // The new counts are stored before the check below, so they are the baseline for the next poll
  // even when this difference is thrown away.
  b.kills = p.Kills;
  b.deaths = p.Deaths;
  // A count that went down means the server started counting afresh, so the difference says
  // nothing about kills made since the last poll.
  if (b.resync || dK < 0 || dD < 0) {
    b.resync = false;
    b.streak = 0;
    return;
  }
  if (cfg.Stats && (dK > 0 || dD > 0)) {
    PlayerStat& st = stat(s.stats, p.Name, out.wallNow);
    st.Kills = addCounts(st.Kills, dK);
    st.Deaths = addCounts(st.Deaths, dD);
    s.stats.dirty = true;
  }
  // The order of kills and deaths within one poll is unknown; all its kills are counted after the
  // death. A streak of 8 with 3 kills and 1 death becomes 3.
  if (dD > 0) b.streak = 0;
  const int64_t before = b.streak;
  b.streak = addCounts(b.streak, dK);
  // Leaves after the streak was updated, so it is already right when the messages are switched on
  // later.
  if (!cfg.Streaks) return;
  for (int64_t step : steps) {
    // Announces each step crossed in this poll: going from 8 to 12 with steps 5,10,15 announces 10
    // alone.
    if (before < step && step <= b.streak) out.say(fmt::format("{} is on a {} kill streak!", p.Name, step));
  }
}

}  // namespace

bool botActive(const Config& c) {
  const BotConfig& b = c.Bot;
  return c.SetupDone && (b.Welcome || b.Commands || b.Voting || b.Filter || b.Streaks || b.Stats);
}

// Finds the longest end of prev that is also the start of cur and returns what follows: a,b,c then
// b,c,d gives d. Trying the longest first matters for repeated lines, as x,x followed by x,x must
// give nothing new. Without overlap the whole of cur counts as new.
std::vector<std::string> newChatLines(const std::vector<std::string>& prev, const std::vector<std::string>& cur) {
  if (prev.empty()) return cur;
  for (size_t len = std::min(prev.size(), cur.size()); len >= 1; --len) {
    if (std::equal(prev.end() - static_cast<std::ptrdiff_t>(len), prev.end(), cur.begin()))
      return {cur.begin() + static_cast<std::ptrdiff_t>(len), cur.end()};
  }
  return cur;
}

void botPoll(BotState& s, std::mutex& mu, const botDeps& d, const std::string& password, const Config& conf) {
  const bool mayChat = rightsAllowChat(d.rights(conf.RATUser));
  std::vector<std::string> commands{"PLAYER LIST", "MISSION LIST"};
  if (mayChat) commands.emplace_back("CHAT GET");
  // Read before the exchange, so that a start or stop during it shows up as a different number
  // afterwards.
  const uint64_t generation = d.generation();
  auto answers = d.exchange(password, commands);

  // Taken only after the exchange, so nobody waits for the mutex while the server is slow to
  // answer.
  std::lock_guard lock(mu);
  const BotClock::time_point now = d.now();
  const WallClock::time_point wallNow = d.wallNow();
  s.lastPoll = wallNow;
  // A start or stop came while the exchange ran: its answer (or error) is of the game before.
  if (d.generation() != generation) return;
  if (answers.err) {
    const bool answered = answeredWhileHosted(answers.err);  // a refused login or a map change
    if (!answered && !d.setHostState(generation, HostState::notHosted)) return;
    s.err = answers.err.text;
    // A refused login and a server that did not answer each set their own pause. Another error
    // from a server that did answer, such as a map change, sets none, and the next cycle tries
    // again.
    if (sameErr(answers.err, errLoginRefused)) {
      s.pauseUntil = now + botLoginPause;
    } else if (!answered) {
      s.pauseUntil = now + botErrorPause;
    }
    return;
  }
  // A short answer is filled up with empty texts, so the indexes below stay in range.
  answers.value.resize(commands.size());
  std::vector<Player> players = parsePlayers(answers.value[0]);
  std::vector<Mission> missions = parseMissions(answers.value[1]);
  std::vector<std::string> chat;
  if (mayChat) chat = parseChat(answers.value[2]);

  // Both stores come before players, votes and chat memory change, so an outdated answer leaves
  // those as they were.
  if (!d.storeLive(generation, players, answers.value[0], missions, unixSeconds(wallNow))) return;
  if (mayChat && !d.storeChat(generation, chat)) return;
  s.err.clear();

  outgoingBatch out{{}, mayChat, &s, now, wallNow};
  const BotConfig& cfg = conf.Bot;

  int64_t currentIndex = -1;
  std::string currentFile;
  for (const Mission& m : missions) {
    if (m.Current) {
      currentIndex = m.Index;
      currentFile = m.File;
    }
  }
  if (currentFile != s.lastMapFile) {
    // The first map seen is not a change of map, so votes are kept then.
    if (!s.lastMapFile.empty()) resetVotes(s);
    s.lastMapFile = currentFile;
  }

  const std::vector<int64_t> steps = parseSteps(cfg.StreakSteps);
  std::vector<std::string> keys;
  keys.reserve(players.size());
  std::map<std::string, int> listed;
  // Names are counted for the whole list before the first updatePlayer call; otherwise the first
  // of two equal names would pass as unique.
  for (const Player& p : players) listed[keys.emplace_back(toLower(p.Name))]++;
  for (size_t i = 0; i < players.size(); ++i) updatePlayer(s, players[i], keys[i], listed[keys[i]] > 1, steps, cfg, out);

  for (auto it = s.players.begin(); it != s.players.end();) {
    if (listed.count(it->first)) {
      ++it;
      continue;
    }
    // A player who left takes his votes along. His record goes too, so on his return he is a new
    // sighting and may be welcomed again.
    s.rtvVotes.erase(it->first);
    s.mapVotes.erase(it->first);
    it = s.players.erase(it);
  }

  if (mayChat) {
    // On the first poll the chat is only stored below: its lines may be older than the bot's start
    // and must not be answered.
    if (s.primed) {
      const SayFn say = [&out](const std::string& text) { out.say(text); };
      for (const std::string& line : newChatLines(s.lastChat, chat)) {
        auto mine = s.said.find(line);
        if (mine != s.said.end() && now - mine->second < botEchoWindow) continue;
        if (d.sentByJobs(line)) continue;
        auto [name, text] = speaker(line, players);
        if (name.empty()) continue;
        notifyChatLine(name, text);
        // say adds replies to out while botChat runs, so the replies to a line stand before the
        // commands it returns.
        for (BotCommand& c : botChat(s, ChatLine{name, text}, players, currentIndex, say, cfg, missions, now, wallNow))
          out.entries.push_back(std::move(c));
      }
    }
    // An answer without chat lines (refused, failed or an empty chat) tells nothing about which
    // lines are new: the next window is measured against the last lines seen.
    if (!chat.empty()) s.lastChat = std::move(chat);
  }

  // Echoes past the window are no longer compared above, so dropping them keeps the map from
  // growing.
  std::erase_if(s.said, [&](const auto& entry) { return now - entry.second >= botEchoWindow; });
  s.primed = true;

  if (s.stats.dirty && now - s.stats.savedAt > statsSaveGap) saveStats(s.stats, d.statsFile, now);

  if (!out.entries.empty()) d.send(password, std::move(out.entries));
}

// Polls when a bot feature is on and the game runs. With the game running but the bot off or
// paused, the state is left alone.
void botCycle(BotState& s, std::mutex& mu, const botDeps& d) {
  const Config conf = d.conf();
  const bool running = d.gameRunning();
  if (botActive(conf) && running) {
    bool paused;
    {
      // The lock must end with this block, because botPoll locks the same mutex and std::mutex
      // cannot be locked twice by one thread.
      std::lock_guard lock(mu);
      paused = d.now() < s.pauseUntil;
    }
    if (paused) return;
    const std::string password = d.password();
    if (!password.empty()) botPoll(s, mu, d, password, conf);
    return;
  }
  if (running) return;
  std::lock_guard lock(mu);
  // Makes the next game's first poll a silent one, which takes in players and chat without
  // reacting to them.
  s.primed = false;
  s.lastChat.clear();
  s.players.clear();
}

// Never returns. The statistics are loaded once, before the first poll can add to them.
void botLoop(const botDeps& d) {
  {
    std::lock_guard lock(botMu);
    loadStats(botState.stats, d.statsFile);
    botState.players.clear();
    botState.said.clear();
    resetVotes(botState);
  }
  for (;;) {
    d.sleep(botEvery);
    botCycle(botState, botMu, d);
  }
}

// Sends neighbouring plain entries in one exchange and each aimed or noted one alone, in batch
// order. Two chat lines, an aimed kick and another chat line become: both lines, the place check,
// the kick, the last line.
Err sendBatch(const RatHoldFn& hold, const std::string& password, const std::vector<BotCommand>& batch) {
  // The outcome of each command with an audit line, recorded once the connection is let go (no
  // file is written while it is held).
  std::vector<std::optional<std::string>> outcomes(batch.size());
  Err sent = hold(password, [&](const HeldExchange& exchange) -> Err {
    std::vector<std::string> plain;  // the entries since the last aimed or noted one, sent together
    auto flush = [&]() -> Err {
      if (plain.empty()) return {};
      Err e = exchange(plain, {}).err;
      plain.clear();
      return e;
    };
    for (size_t i = 0; i < batch.size(); ++i) {
      const BotCommand& c = batch[i];
      if (!c.aim && !c.note) {
        plain.push_back(c.text);
        continue;
      }
      // Earlier replies go first, so the announcement of a kick reaches the server before the kick
      // does.
      if (Err e = flush()) return e;
      if (c.aim) {
        auto held = placeHolds(exchange, *c.aim);
        if (held.err) return held.err;
        if (!held.value) {
          const char* why = c.aim->kind == Place::player    ? "no longer has that player slot"
                            : c.aim->kind == Place::mission ? "is no longer at that place in the rotation"
                                                            : "is no longer the map being played";
          logf("err", "Bot did not send {}: {} {}", c.text, c.aim->meant, why);
          outcomes[i] = "not sent: " + c.aim->meant + " " + why;
          // Only this command is given up; the rest of the batch still goes out.
          continue;
        }
      }
      plain.push_back(c.text);
      Err e = flush();
      outcomes[i] = e ? e.text : std::string("ok");
      if (e) return e;
    }
    return flush();
  });
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].note) continue;
    AuditLine line = *batch[i].note;
    // An entry that was not reached because of an earlier failure has no outcome of its own and
    // gets the error of the whole batch.
    line.outcome = outcomes[i] ? *outcomes[i] : sent ? sent.text : std::string("not sent");
    audit(std::move(line));
  }
  return sent;
}

// Queues a batch without waiting for the server. When the queue is full, the new batch is the one
// dropped, and the result is false.
bool senderPush(botSender& sender, const std::string& password, std::vector<BotCommand> commands) {
  int64_t report = 0;
  {
    std::lock_guard lock(sender.senderMu);
    if (sender.queue.size() < senderQueueLimit) {
      sender.queue.emplace_back(password, std::move(commands));
      sender.changed.notify_one();
      return true;
    }
    // A slow server drops a batch every poll: one line a minute keeps the log for what else happens.
    const BotClock::time_point now = sender.now ? sender.now() : BotClock::now();
    sender.dropped = addCounts(sender.dropped, 1);
    // The first drop is reported at once as 1; later ones add up until a drop comes after the gap
    // has passed, and that line gives their sum.
    if (!sender.droppedReported || now - *sender.droppedReported >= senderDropReport) {
      report = sender.dropped;
      sender.dropped = 0;
      sender.droppedReported = now;
    }
  }
  // Logged after the lock is released, so the sending thread does not wait for the log.
  if (report > 0) {
    logf("err", "Bot could not send to the server: the server is not taking the replies fast enough ({} batch{} dropped)",
         report, report == 1 ? "" : "es");
  }
  return false;
}

void senderRun(botSender& sender) {
  for (;;) {
    std::pair<std::string, std::vector<BotCommand>> batch;
    {
      std::unique_lock lock(sender.senderMu);
      sender.changed.wait(lock, [&] { return sender.stopping || !sender.queue.empty(); });
      // Checked before the queue is read, so batches still waiting at a stop are not sent.
      if (sender.stopping) return;
      // Moved out under the lock and sent without it, so senderPush can go on queueing during a
      // slow send.
      batch = std::move(sender.queue.front());
      sender.queue.pop_front();
    }
    if (Err e = sendBatch(sender.hold, batch.first, batch.second)) logf("err", "Bot could not send to the server: {}", e.text);
  }
}

// Does not interrupt a batch being sent; senderRun sees the flag when it next comes to its wait.
void senderStop(botSender& sender) {
  std::lock_guard lock(sender.senderMu);
  sender.stopping = true;
  sender.changed.notify_all();
}

Err resetStats() {
  std::lock_guard lock(botMu);
  botState.stats.byName.clear();
  botState.stats.frozen = false;  // the administrator asked for an empty store
  botState.stats.dirty = true;    // a failed write is tried again by the next poll or the quit
  return saveStats(botState.stats, statsPath(), BotClock::now());
}

Err flushStats() {
  std::lock_guard lock(botMu);
  // With nothing changed there is no write and the result is success. Unlike botPoll, this does
  // not wait for statsSaveGap.
  if (!botState.stats.dirty) return {};
  return saveStats(botState.stats, statsPath(), BotClock::now());
}

}  // namespace tvn
