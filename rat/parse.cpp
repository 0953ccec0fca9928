#include "rat/parse.h"

#include <charconv>

#include "core/pattern.h"
#include "core/text.h"

namespace tvn {

namespace {

const Pattern rotationLine(R"((?i)^\s*(\d+):\s*(.+?\.bms)\b(.*)$)");
const Pattern playerNumber(R"(^-?\d+$)");
const Pattern settingLine(R"(^\s*([A-Za-z][A-Za-z0-9]*)\s*=\s*(.*)$)");
const Pattern stateWordPattern(R"(Current State\s*=\s*(\w+))");
const Pattern weaponLine(
    R"((?i)^\s*#?(\d+)\s*[:.)\-]?\s*(.+?)\s*(?:[=:\-]\s*)?\(?\b(ALWAYS|NEVER|ARMORY|ARMOURY)\b\)?\s*$)");

// A decimal integer that fits 64 bits, or nothing.
std::optional<int64_t> toInt(std::string_view s) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trimCR(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Applies f to each line (split at "\n", trailing "\r" removed).
template <class F>
void eachLine(std::string_view answer, F f) {
  size_t start = 0;
  while (start <= answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    f(trimCR(answer.substr(start, end - start)));
    start = end + 1;
  }
}

bool endsWithBmsFold(std::string_view s) {
  if (s.size() < 4) return false;
  const std::string_view tail = s.substr(s.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'b' && (tail[2] | 0x20) == 'm' && (tail[3] | 0x20) == 's';
}

std::string_view trimChars(std::string_view s, std::string_view set) {
  const size_t first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(set);
  return s.substr(first, last - first + 1);
}

// ---- Fast paths --------------------------------------------------------------------------
// A poll parses hundreds of lines; running the patterns line by line dominated its cost. For
// ASCII lines these give exactly the patterns' results (same groups, same leftmost-first
// choices); other lines go through the patterns, whose UTF-8 and case-folding rules stay theirs.

bool asciiOnly(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// \s of the patterns: space, \t, \n, \f, \r (not \v).
bool patternSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }
bool digit(char ch) { return ch >= '0' && ch <= '9'; }
bool letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool wordChar(char ch) { return digit(ch) || letter(ch) || ch == '_'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && patternSpace(s[i])) ++i;
  return i;
}

// rotationLine on an ASCII line: groups 1 (index digits), 2 (file), 3 (rest); false: no match.
bool matchRotationAscii(std::string_view line, std::string_view (&g)[4]) {
  size_t i = skipSpace(line, 0);
  const size_t digits = i;
  while (i < line.size() && digit(line[i])) ++i;
  if (i == digits || i >= line.size() || line[i] != ':') return false;
  g[1] = line.substr(digits, i - digits);
  const size_t afterColon = i + 1;
  const size_t p = skipSpace(line, afterColon);
  // ".bms" (any case) followed by a word boundary, starting at k.
  auto bmsAt = [&](size_t k) {
    if (k + 4 > line.size() || line[k] != '.' || (line[k + 1] | 0x20) != 'b' || (line[k + 2] | 0x20) != 'm' ||
        (line[k + 3] | 0x20) != 's')
      return false;
    return k + 4 == line.size() || !wordChar(line[k + 4]);
  };
  // The lazy file group takes at least one character: the first ".bms" after the spaces' end,
  // or, when there is none, one starting right there with the last space as its first character.
  size_t start = p, end = std::string_view::npos;
  for (size_t k = line.find('.', p + 1); k != std::string_view::npos; k = line.find('.', k + 1)) {
    if (bmsAt(k)) {
      end = k + 4;
      break;
    }
  }
  if (end == std::string_view::npos) {
    if (p == afterColon || !bmsAt(p)) return false;
    start = p - 1;
    end = p + 4;
  }
  g[2] = line.substr(start, end - start);
  g[3] = line.substr(end);
  return true;
}

// settingLine on an ASCII line: groups 1 (name) and 2 (value); false: no match.
bool matchSettingAscii(std::string_view line, std::string_view (&g)[3]) {
  size_t i = skipSpace(line, 0);
  if (i >= line.size() || !letter(line[i])) return false;
  const size_t name = i;
  while (i < line.size() && (letter(line[i]) || digit(line[i]))) ++i;
  g[1] = line.substr(name, i - name);
  i = skipSpace(line, i);
  if (i >= line.size() || line[i] != '=') return false;
  g[2] = line.substr(skipSpace(line, i + 1));
  return true;
}

// The groups of a line pattern: the hand-written matcher for an ASCII line, the pattern itself
// for any other. False: no match.
template <size_t N>
bool matchLine(std::string_view line, bool (*ascii)(std::string_view, std::string_view (&)[N]), const Pattern& p,
               std::string_view (&g)[N]) {
  if (asciiOnly(line)) return ascii(line, g);
  const auto m = patternFind(p, line);
  if (!m) return false;
  for (size_t i = 1; i < N; ++i) g[i] = m->groups[i];
  return true;
}

// playerNumber: an optional minus and at least one ASCII digit, nothing else.
bool isPlayerNumber(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char ch : s) {
    if (!digit(ch)) return false;
  }
  return true;
}

}  // namespace

Json toJson(const Mission& m) {
  return Json{{"index", m.Index}, {"file", m.File}, {"name", m.Name}, {"current", m.Current}};
}

Json toJson(const Player& p) {
  return Json{{"index", p.Index}, {"name", p.Name},     {"team", p.Team}, {"cls", p.Class},
              {"kills", p.Kills}, {"deaths", p.Deaths}, {"ping", p.Ping}};
}

Json toJson(const Weapon& w) { return Json{{"index", w.Index}, {"name", w.Name}, {"state", w.State}}; }

Json toJson(const GameState& s) {
  Json missions = nullptr, players = nullptr, settings = nullptr;
  if (s.Missions) {
    missions = Json::array();
    for (const auto& m : *s.Missions) missions.push_back(toJson(m));
  }
  if (s.Players) {
    players = Json::array();
    for (const auto& p : *s.Players) players.push_back(toJson(p));
  }
  if (s.Settings) {
    settings = Json::object();
    for (const auto& [k, v] : *s.Settings) settings[k] = v;  // sorted names
  }
  return Json{{"missions", std::move(missions)}, {"players", std::move(players)}, {"players_raw", s.PlayersRaw},
              {"settings", std::move(settings)}, {"gamestate", s.GameState},      {"updated", s.Updated}};
}

std::vector<Mission> parseMissions(std::string_view answer) {
  std::vector<Mission> out;
  eachLine(answer, [&](std::string_view line) {
    std::string_view g[4];
    if (!matchLine(line, matchRotationAscii, rotationLine, g)) return;
    const auto index = toInt(g[1]);
    if (!index) return;
    Mission mission;
    mission.Index = *index;
    mission.File = std::string(g[2]);
    std::string_view base = g[2];
    if (endsWithBmsFold(base)) base.remove_suffix(4);
    mission.Name.reserve(base.size());
    for (char ch : base) mission.Name += ch == '_' ? ' ' : ch;
    mission.Current = g[3].find("CURRENT MISSION") != std::string_view::npos;
    out.push_back(std::move(mission));
  });
  return out;
}

std::vector<Player> parsePlayers(std::string_view answer) {
  std::vector<Player> out;
  eachLine(answer, [&](std::string_view line) {
    const auto fields = splitFields(line);
    if (fields.size() < 7 || equalFold(fields[0], "NAME")) return;
    const size_t first = fields.size() - 6;
    int64_t numbers[6] = {};
    for (size_t i = 0; i < 6; ++i) {
      const std::string_view field = fields[first + i];
      if (asciiOnly(field) ? !isPlayerNumber(field) : !patternMatches(playerNumber, field)) return;
      const auto v = toInt(fields[first + i]);
      if (!v) return;
      numbers[i] = *v;
    }
    Player p;
    for (size_t i = 0; i < first; ++i) {
      if (i > 0) p.Name += ' ';
      p.Name += fields[i];
    }
    p.Index = numbers[0];
    p.Team = numbers[1];
    p.Class = numbers[2];
    p.Kills = numbers[3];
    p.Deaths = numbers[4];
    p.Ping = numbers[5];
    if (p.Index == 0 && equalFold(p.Name, "host")) return;  // the server's own slot
    out.push_back(std::move(p));
  });
  return out;
}

SettingsTable parseSettings(std::string_view answer) {
  SettingsTable out;
  eachLine(answer, [&](std::string_view line) {
    std::string_view g[3];
    if (!matchLine(line, matchSettingAscii, settingLine, g)) return;
    out[std::string(g[1])] = std::string(trimSpace(g[2]));
  });
  return out;
}

std::vector<Weapon> parseWeapons(std::string_view answer) {
  std::vector<Weapon> out;
  eachLine(answer, [&](std::string_view line) {
    const auto m = patternFind(weaponLine, line);
    if (!m) return;
    const auto index = toInt(m->groups[1]);
    if (!index) return;
    Weapon w;
    w.Index = *index;
    w.State = toUpper(m->groups[3]);
    if (w.State == "ARMOURY") w.State = "ARMORY";
    w.Name = std::string(trimChars(m->groups[2], " -=:"));
    out.push_back(std::move(w));
  });
  return out;
}

std::string stateWord(std::string_view answer) {
  const auto m = patternFind(stateWordPattern, answer);
  if (!m || !m->took(1)) return {};
  return std::string(m->groups[1]);
}

std::string firstLine(std::string_view answer) {
  size_t start = 0;
  while (start <= answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    const std::string_view line = trimSpace(answer.substr(start, end - start));
    if (!line.empty()) return std::string(line);
    start = end + 1;
  }
  return "(no answer)";
}

}  // namespace tvn
