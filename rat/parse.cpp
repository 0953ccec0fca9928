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
    const auto m = patternFind(rotationLine, line);
    if (!m) return;
    const auto index = toInt(m->groups[1]);
    if (!index) return;
    Mission mission;
    mission.Index = *index;
    mission.File = std::string(m->groups[2]);
    std::string_view base = m->groups[2];
    if (endsWithBmsFold(base)) base.remove_suffix(4);
    mission.Name = replaceAll(base, "_", " ");
    mission.Current = m->groups[3].find("CURRENT MISSION") != std::string_view::npos;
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
      if (!patternMatches(playerNumber, fields[first + i])) return;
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
    const auto m = patternFind(settingLine, line);
    if (!m) return;
    out[std::string(m->groups[1])] = std::string(trimSpace(m->groups[2]));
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
