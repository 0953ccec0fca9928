// The answer parsers: every recognised line form, the lines that must be skipped, hostile input.
#include "rat/parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/pattern.h"
#include "core/text.h"

namespace tvn {
namespace {

std::string dump(const Json& j) { return j.dump(); }

struct MissionCase {
  const char* name;
  std::string line;
  bool parsed;
  Mission want;
};

TEST(ParseMissions, Lines) {
  // The wanted values are index, file, name and current flag. The name is the file without its
  // ending and with underscores turned into spaces: Big_Island_Night.BMS gives Big Island Night.
  // The ending matches in either case, but the CURRENT MISSION marker counts only in capitals.
  const MissionCase cases[] = {
      {"current marker", "1: Desert_Fox.bms (CURRENT MISSION)", true, {1, "Desert_Fox.bms", "Desert Fox", true}},
      {"marker in lower case", "1: Desert_Fox.bms (current mission)", true, {1, "Desert_Fox.bms", "Desert Fox", false}},
      {"upper-case ending", "12: Big_Island_Night.BMS", true, {12, "Big_Island_Night.BMS", "Big Island Night", false}},
      {"leading space, no space after colon", "   7:Coop_01.bms", true, {7, "Coop_01.bms", "Coop 01", false}},
      {"carriage returns at the end", "3: A.bms\r\r", true, {3, "A.bms", "A", false}},
      {"shortest name up to a word end", "4: one.bms two.bms CURRENT MISSION", true, {4, "one.bms", "one", true}},
      {"name with spaces", "5: My Map_v2.bms", true, {5, "My Map_v2.bms", "My Map v2", false}},
      {"not a word end", "6: map.bmsx", false, {}},
      {"no .bms ending", "1: Desert_Fox.map", false, {}},
      {"no colon", "1 Desert_Fox.bms", false, {}},
      {"negative index", "-1: A.bms", false, {}},
      {"index past 64 bits", "99999999999999999999: A.bms", false, {}},
      {"largest index", "9223372036854775807: A.bms", true, {9223372036854775807, "A.bms", "A", false}},
      {"header", "Mission List:", false, {}},
      {"empty", "", false, {}},
  };
  for (const auto& c : cases) {
    const auto got = parseMissions(c.line);
    if (!c.parsed) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    // This check must be fatal, because the next line reads got[0], which an empty vector does not
    // have.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(dump(toJson(got[0])), dump(toJson(c.want))) << c.name;
  }
}

TEST(ParseMissions, WholeAnswerKeepsLineOrder) {
  const auto got = parseMissions("Missions in rotation:\n2: B.bms\n1: A.bms (CURRENT MISSION)\nOK\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Index, 2);
  EXPECT_EQ(got[1].File, "A.bms");
  EXPECT_TRUE(got[1].Current);
}

struct PlayerCase {
  const char* name;
  std::string line;
  bool parsed;
  Player want;
};

TEST(ParsePlayers, Lines) {
  // The last six fields are the numbers and everything before them is the name, its words joined
  // by one space: "Big   Bob 2 1 3 10 4 55" gives index 2 and name "Big Bob". Seven fields are
  // therefore the minimum. The nAmE row has enough numbers to pass as a player, so only its first
  // word rules it out. A host is dropped only with index 0.
  const PlayerCase cases[] = {
      {"two-word name", "Big   Bob 2 1 3 10 4 55", true, {2, "Big Bob", 1, 3, 10, 4, 55}},
      {"tabs and unicode space", "Ann\tMarie\xc2\xa0X\t4\t2\t1\t0\t0\t12", true, {4, "Ann Marie X", 2, 1, 0, 0, 12}},
      {"negative numbers", "Neg -1 0 0 -5 -2 -1", true, {-1, "Neg", 0, 0, -5, -2, -1}},
      {"host in slot 3 is listed", "host 3 1 1 0 0 0", true, {3, "host", 1, 1, 0, 0, 0}},
      {"host in slot 0 is skipped", "HoSt 0 1 1 0 0 0", false, {}},
      {"only six fields", "1 2 3 4 5 6", false, {}},
      {"header row", "Name Index Team Class Kills Deaths Ping", false, {}},
      {"header row in other case, more fields", "nAmE 1 2 3 4 5 6 7", false, {}},
      {"ping shown as a dash", "Bob 2 1 3 10 4 -", false, {}},
      {"plus sign", "Bob 2 1 3 10 4 +5", false, {}},
      {"number past 64 bits", "Bob 2 1 3 10 4 99999999999999999999", false, {}},
      {"name made of numbers", "7 2 1 3 10 4 55", true, {2, "7", 1, 3, 10, 4, 55}},
  };
  for (const auto& c : cases) {
    const auto got = parsePlayers(c.line);
    if (!c.parsed) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(dump(toJson(got[0])), dump(toJson(c.want))) << c.name;
  }
}

TEST(ParseSettings, Lines) {
  // The repeated MaxPlayers ends as 40, the later value. A key starts with a letter and goes on
  // with letters or digits, so 1Bad and Has_Underscore are skipped, while Empty is kept with an
  // empty value.
  const auto got = parseSettings(
      "Game Settings:\n"
      "MaxPlayers = 32\r\n"
      "  FriendlyFire=1  \n"
      "ServerName =  My\xe2\x80\x83Server \t\n"  // em space kept inside
      "MaxPlayers = 40\n"
      "1Bad = x\n"
      "Empty =\n"
      "no equals sign\n"
      "Has_Underscore = 1\n");
  const SettingsTable want{
      {"MaxPlayers", "40"}, {"FriendlyFire", "1"}, {"ServerName", "My\xe2\x80\x83Server"}, {"Empty", ""}};
  EXPECT_EQ(got, want);
}

TEST(ParseWeapons, Lines) {
  // The state comes out in capitals, and both armoury and armory become ARMORY. The name loses
  // separators at its ends but keeps inner ones: -=:Claymore:=- gives Claymore, while AK-47 keeps
  // its dash. Something must part name and state, so SuperALWAYS is no match.
  struct {
    const char* name;
    std::string line;
    bool parsed;
    Weapon want;
  } cases[] = {
      {"plain", "1 M16 ALWAYS", true, {1, "M16", "ALWAYS"}},
      {"hash and colon, equals separator", "#12: AK-47 = NEVER", true, {12, "AK-47", "NEVER"}},
      {"armoury in parentheses", "3. Grenade (ARMOURY)", true, {3, "Grenade", "ARMORY"}},
      {"lower-case armoury", "4) Knife armoury", true, {4, "Knife", "ARMORY"}},
      {"mixed-case armory in parentheses", "5 - Pistol (Armory)", true, {5, "Pistol", "ARMORY"}},
      {"colon separator", "6 M60: always", true, {6, "M60", "ALWAYS"}},
      {"dash separator", "7 Barrett - never  \r", true, {7, "Barrett", "NEVER"}},
      {"name trimmed of separators", "8 -=:Claymore:=- ALWAYS", true, {8, "Claymore", "ALWAYS"}},
      {"state glued to the name", "9 SuperALWAYS", false, {}},
      {"unknown state", "10 M16 SOMETIMES", false, {}},
      {"no number", "M16 ALWAYS", false, {}},
      {"number past 64 bits", "99999999999999999999 M16 ALWAYS", false, {}},
  };
  for (const auto& c : cases) {
    const auto got = parseWeapons(c.line);
    if (!c.parsed) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(dump(toJson(got[0])), dump(toJson(c.want))) << c.name;
  }
}

TEST(StateWordAndFirstLine, Table) {
  // The label must match in case, but the word after it is returned as written, so menu stays in
  // small letters. A value starting with a non-ASCII letter gives an empty string, just as a
  // missing label does.
  struct {
    std::string answer, word;
  } states[] = {
      {"Server status\nCurrent State = PLAYING\n", "PLAYING"},
      {"Current State=menu", "menu"},
      {"current state = PLAYING", ""},
      {"Current State = ", ""},
      {"Current State = \xc3\xa9t\xc3\xa9", ""},
      {"", ""},
  };
  for (const auto& c : states) EXPECT_EQ(stateWord(c.answer), c.word) << c.answer;

  // The result is the first line that still has text after trimming, so a line holding only a
  // no-break space is passed over.
  struct {
    std::string answer, line;
  } lines[] = {
      {"Entry Added\nmore", "Entry Added"},
      {"\n  \t\n   Chat sent  \nx", "Chat sent"},
      {"\xc2\xa0\n\xe2\x80\x83 ok ", "ok"},
      {"", "(no answer)"},
      {"\n \n\t\n", "(no answer)"},
  };
  for (const auto& c : lines) EXPECT_EQ(firstLine(c.answer), c.line) << c.answer;
}

TEST(GameStateJson, KeysInFieldOrderAndNullForNeverFilled) {
  GameState empty;
  EXPECT_EQ(dump(toJson(empty)),
            R"({"missions":null,"players":null,"players_raw":"","settings":null,"gamestate":"","updated":0})");

  GameState s;
  s.Missions = std::vector<Mission>{{1, "A_B.bms", "A B", true}};
  // A list that is set but empty must come out as [], distinct from the null of one never filled.
  s.Players = std::vector<Player>{};
  s.PlayersRaw = "raw";
  // Entered as b then a, yet written as a then b: setting keys come out sorted, unlike the fixed
  // field order around them.
  s.Settings = SettingsTable{{"b", "2"}, {"a", "1"}};
  s.GameState = "PLAYING";
  s.Updated = 1700000000;
  EXPECT_EQ(dump(toJson(s)),
            R"({"missions":[{"index":1,"file":"A_B.bms","name":"A B","current":true}],"players":[],)"
            R"("players_raw":"raw","settings":{"a":"1","b":"2"},"gamestate":"PLAYING","updated":1700000000})");
  EXPECT_EQ(dump(toJson(Player{1, "n", 2, 3, 4, 5, 6})),
            R"({"index":1,"name":"n","team":2,"cls":3,"kills":4,"deaths":5,"ping":6})");
  EXPECT_EQ(dump(toJson(Weapon{2, "M16", "NEVER"})), R"({"index":2,"name":"M16","state":"NEVER"})");
}

// Trailing white space outside ASCII (no-break space, em space) is trimmed like a blank.
TEST(Parsers, TrimTrailingUnicodeSpace) {
  EXPECT_EQ(firstLine("\n ok \xe2\x80\x83\xc2\xa0"), "ok");
  EXPECT_EQ(parseSettings("Name = x\xe2\x80\x83\n").at("Name"), "x");
}

// Hostile answers: huge lines, NUL bytes and invalid UTF-8 end in skipped lines, never a crash.
TEST(Parsers, HostileAnswers) {
  const std::string huge(1 << 20, 'a');
  const std::string digits(1 << 20, '9');
  const std::string nulls("1: A\0B.bms\nx\0 1 1 1 1 1 1\nKey = v\0al\n3 M\0 ALWAYS\n", 45);
  // The bytes FF and FE never occur in UTF-8, C3 lacks its second byte here, and ED A0 80 encodes
  // a surrogate, which UTF-8 forbids.
  const std::string invalid = "1: \xff\xfe.bms\n\xc3 2 1 1 1 1 1\nKey = \xff\n4 \xff ALWAYS\n\xed\xa0\x80\n";
  const std::string spaces = std::string(1 << 20, ' ') + "x";
  // Each .bms in this run is followed by x, so none stops at a word end and a search has to step
  // past 100,000 candidates before giving up.
  const std::string bmsRun = [] {
    std::string s = "1: ";
    for (int i = 0; i < 100000; ++i) s += "a.bmsx";
    return s;
  }();
  // The list holds pointers so that the megabyte strings are not copied. Results are not compared
  // inside the loop; getting through it is the test.
  for (const std::string* answer : {&huge, &digits, &nulls, &invalid, &spaces, &bmsRun}) {
    (void)parseMissions(*answer);
    (void)parsePlayers(*answer);
    (void)parseSettings(*answer);
    (void)parseWeapons(*answer);
    (void)stateWord(*answer);
    (void)firstLine(*answer);
    GameState s;
    s.Missions = parseMissions(*answer);
    s.Players = parsePlayers(*answer);
    s.Settings = parseSettings(*answer);
    // The answer goes in unparsed, so dumpJson also has to cope with NUL bytes and invalid UTF-8.
    s.PlayersRaw = *answer;
    (void)dumpJson(toJson(s));
  }
  // These two lines have the right form and are dropped only because a number of a million digits
  // does not fit 64 bits.
  EXPECT_TRUE(parseMissions(digits + ": A.bms").empty());
  EXPECT_TRUE(parsePlayers("Bob 1 1 1 1 1 " + digits).empty());
  // NUL bytes are ordinary characters inside a line.
  const auto players = parsePlayers(nulls);
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].Name, std::string("x\0", 2));
  EXPECT_EQ(firstLine(huge).size(), huge.size());
}

// The line parsers read ASCII lines without the patterns; this checks them against the patterns
// themselves on tricky and random lines, so the two can never drift apart.
namespace oracle {

// The lazy .+? stops at the first .bms that ends a word, and the third group takes what follows.
// For "4: a .bms b.bms" the file is "a .bms" and the rest " b.bms".
const Pattern rotationLine(R"((?i)^\s*(\d+):\s*(.+?\.bms)\b(.*)$)");
const Pattern settingLine(R"(^\s*([A-Za-z][A-Za-z0-9]*)\s*=\s*(.*)$)");
const Pattern playerNumber(R"(^-?\d+$)");

// One string carries all three groups, so a single comparison covers index, file and rest; a lone
// dash means no match.
std::string missions(const std::string& line) {
  auto m = patternFind(rotationLine, line);
  if (!m) return "-";
  return std::string(m->groups[1]) + "|" + std::string(m->groups[2]) + "|" + std::string(m->groups[3]);
}

std::string setting(const std::string& line) {
  auto m = patternFind(settingLine, line);
  if (!m) return "-";
  // The greedy last group also takes trailing blanks, which parseSettings removes, so it has to be
  // trimmed before the two can be compared.
  return std::string(m->groups[1]) + "=" + std::string(trimSpace(m->groups[2]));
}

}  // namespace oracle

std::string parsedMission(const std::string& line) {
  auto got = parseMissions(line);
  if (got.empty()) return "-";
  // The rest of the line is not kept; rebuild what the pattern's groups must have been.
  size_t at = line.find(got[0].File, line.find(':') + 1);
  // The question mark stands for a file name not found verbatim behind the colon. No mission line
  // below contains one, so such a result cannot equal the oracle's.
  return std::to_string(got[0].Index) + "|" + got[0].File + "|" + (at == std::string::npos ? "?" : line.substr(at + got[0].File.size()));
}

// The seed is fixed and the standard defines the output of mt19937, so each run tests the same
// lines and a failure can be repeated. Random lines have 0 to 23 characters.
std::vector<std::string> trickyAndRandomLines(std::initializer_list<const char*> tricky, std::string_view alphabet) {
  std::vector<std::string> lines(tricky.begin(), tricky.end());
  std::mt19937 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const size_t n = rng() % 24;
    for (size_t k = 0; k < n; ++k) line += alphabet[rng() % alphabet.size()];
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(Parsers, AsciiLinesReadExactlyAsThePatternsDo) {
  const auto missionLines = trickyAndRandomLines(
      {"1: .bms", "1:.bms", "1:  .bms x", "1: a.bms.bms", "1: .bms.bms", "1: a.bmsx.bms", "01: a.BmS_", "1: a.bms-",
       "\t\f 2 : a.bms", "2:\va.bms", "3: x.bms\rtail", "99999999999999999999: a.bms", "4: a .bms b.bms"},
      " \t\f\v\r0123:.bBmMsS_x-(");
  for (const std::string& line : missionLines) {
    std::string want = oracle::missions(line);
    // An index that does not fit 64 bits is skipped after the match.
    if (want != "-" && !parseMissions(line).size()) continue;
    EXPECT_EQ(parsedMission(line), want) << "[" << line << "]";
  }

  const auto settingLines = trickyAndRandomLines({"a=1", " Ab9 = x y ", "9a=1", "a =", "a b=1", "\va=1", "a=\v"},
                                                 " \t\f\v\raZ9=_.");
  for (const std::string& line : settingLines) {
    auto got = parseSettings(line);
    // No input here has a line feed, so at most one setting is expected and begin() is enough. A
    // dash cannot be mistaken for a setting, whose text contains an equals sign.
    std::string have = got.empty() ? "-" : got.begin()->first + "=" + got.begin()->second;
    EXPECT_EQ(have, oracle::setting(line)) << "[" << line << "]";
  }

  // Each text takes the index place behind the name x, before five valid numbers, so it alone
  // decides the outcome. The empty text leaves only six fields, too few for a player.
  for (const char* number : {"0", "-0", "-", "", "--1", "1-", "+1", "12a", "123456"}) {
    std::string line = std::string("x ") + number + " 1 1 1 1 1";
    bool parsed = parsePlayers(line).size() == 1;
    EXPECT_EQ(parsed, patternMatches(oracle::playerNumber, number)) << number;
  }
}

}  // namespace
}  // namespace tvn
