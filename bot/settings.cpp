/*
 * Turns a settings body from the web into a checked BotConfig and saves it, and builds the bot's
 * status record for the page. A save passes through decoding, cleaning and updateConf in that
 * order, so a body refused by either of the first two changes no settings. The status side reads
 * the live record under botMu together with one settings snapshot.
 */
#include "bot/settings.h"

#include "bot/commands.h"
#include "bot/loop.h"
#include "core/pattern.h"
#include "core/text.h"
#include "activity/log.h"

namespace tvn {

namespace {

const Pattern controlChars("[\\x00-\\x1f\\x7f]");

// welcomeMax counts code points but wordBytesMax counts bytes: a filter word of 16 two-byte
// letters has 32 bytes and is over the limit of 30.
constexpr size_t welcomeMax = 80, rulesMax = 3, wordsMax = 200, wordBytesMax = 30;

}  // namespace

Result<BotConfig> decodeBotBody(const Json& body) {
  Result<BotConfig> out;
  BotConfig& b = out.value;
  // The values are positional, so they must follow the order of BotConfig's members when one is
  // added or moved.
  b = BotConfig{false, "", false, std::nullopt, false, 0, false, std::nullopt, 0, false, "", false};
  // The chain stops at the first reader that fails, which leaves the record half filled; callers
  // must look at err before using the value.
  const bool ok = body.is_object() && readBool(body, "welcome", b.Welcome) &&
                  readText(body, "welcome_text", b.WelcomeText) && readBool(body, "commands", b.Commands) &&
                  readTextList(body, "rules", b.Rules) && readBool(body, "voting", b.Voting) &&
                  readInt(body, "vote_percent", b.VotePercent) && readBool(body, "filter", b.Filter) &&
                  readTextList(body, "words", b.Words) && readInt(body, "filter_kick", b.FilterKick) &&
                  readBool(body, "streaks", b.Streaks) && readText(body, "streak_steps", b.StreakSteps) &&
                  readBool(body, "stats", b.Stats);
  if (!ok) out.err = error("Invalid request");
  return out;
}

botSettingsCheck checkBotSettings(const Json& body) {
  botSettingsCheck out;
  auto decoded = decodeBotBody(body);
  if (decoded.err) return {400, "Invalid request", {}};
  // b edits out.cfg in place. The early returns below build a fresh answer instead of returning
  // out, so a half-cleaned configuration does not leave with an error.
  BotConfig& b = out.cfg = std::move(decoded.value);

  b.WelcomeText = std::string(trimSpace(patternReplaceAll(controlChars, b.WelcomeText, " ")));
  if (codePointCount(b.WelcomeText) > welcomeMax) return {400, "The welcome message is too long", {}};

  std::vector<std::string> rules;
  for (const std::string& line : b.Rules.value_or(std::vector<std::string>{})) {
    // cleanChat cuts to 59 code points, so an overlong rule is shortened, not refused. Blank lines
    // are dropped before the count: three rules and two empty lines pass.
    std::string clean = cleanChat(line);
    if (!clean.empty()) rules.push_back(std::move(clean));
  }
  if (rules.size() > rulesMax) return {400, "At most 3 rule lines", {}};
  b.Rules = std::move(rules);

  std::vector<std::string> words;
  for (const std::string& word : b.Words.value_or(std::vector<std::string>{})) {
    // Control characters are removed here, not turned into spaces as in the welcome text, so a tab
    // inside a word joins its two halves. Words that end up empty or too long are dropped without
    // an error and do not count towards the 200.
    std::string clean = toLower(trimSpace(patternReplaceAll(controlChars, word, "")));
    if (!clean.empty() && clean.size() <= wordBytesMax) words.push_back(std::move(clean));
  }
  if (words.size() > wordsMax) return {400, "At most 200 filter words", {}};
  b.Words = std::move(words);

  // Numbers out of range are corrected, not refused: a vote share of 5 is saved as 10, and 250 as
  // 100.
  b.VotePercent = std::clamp<int64_t>(b.VotePercent, 10, 100);
  b.FilterKick = std::clamp<int64_t>(b.FilterKick, 0, 10);
  b.StreakSteps = joinSteps(parseSteps(b.StreakSteps));
  return out;
}

Result<Json> saveBotSettings(const Json& body) {
  botSettingsCheck checked = checkBotSettings(body);
  if (checked.status != 200) return badInput(checked.error);
  // The whole bot section is replaced, so a member missing from the body is saved as its zero
  // value and does not keep its earlier setting.
  if (Err e = updateConf([&](Config& c) { c.Bot = checked.cfg; })) return withKind(e, ErrKind::failed);
  logf("ok", "Bot settings saved");
  return Json{{"ok", true}};
}

Result<Json> resetBotStats() {
  if (Err e = resetStats())
    return withKind(error("Player stats were reset but could not be saved: " + e.text), ErrKind::failed);
  logf("ok", "Player stats reset");
  return Json{{"ok", true}};
}

Json botInfoOf(const BotState& s, const Config& conf) {
  const BotConfig& b = conf.Bot;
  Json top = Json::array();
  // Of each player only what the page's table shows.
  for (const PlayerStat& st : topStats(s.stats, 25))
    top.push_back(Json{{"name", st.Name}, {"kills", st.Kills}, {"deaths", st.Deaths}, {"visits", st.Visits}});
  Json streaks = Json::object();
  for (const auto& [key, p] : s.players) streaks[key] = p.streak;
  // "active" looks at the feature switches alone; whether the setup is done is not part of it,
  // unlike botActive.
  return Json{{"config", botConfigJson(b)},
              {"active", b.Welcome || b.Commands || b.Voting || b.Filter || b.Streaks || b.Stats},
              {"top", std::move(top)},
              {"streaks", std::move(streaks)},
              {"error", s.err},
              {"last_poll", s.lastPoll == WallClock::time_point{} ? 0 : unixSeconds(s.lastPoll)},
              {"players_tracked", s.stats.byName.size()}};
}

Json botInfo() {
  const std::shared_ptr<const Config> conf = confView();
  std::lock_guard lock(botMu);
  return botInfoOf(botState, *conf);
}

}  // namespace tvn
