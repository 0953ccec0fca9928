// The two engines behind core/pattern.h (RE2, the standard library's regex) and behind
// core/text.h (utf8proc, the program's own tables) side by side: every pattern of the program and
// every text rule give the same results under both. Where a build lacks RE2 or utf8proc, the
// comparisons are skipped (pattern_test.cpp and text_test.cpp then test the engine it has).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/pattern.h"
#include "core/pattern_engines.h"
#include "core/text.h"
#include "core/text_engines.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

// A text with its bytes outside printable ASCII as \xNN, for messages.
std::string shown(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(ch);
    } else {
      out += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

// ---- Patterns --------------------------------------------------------------------------------

struct PatternCase {
  std::string expression;
  std::vector<std::string> inputs;
  std::string replacement = "<\\0>";
};

std::string bytes(const char* s, size_t n) { return std::string(s, n); }

// Every pattern of the program (ProgramPatternsAreAllListed keeps this complete), each with
// texts like the ones it reads: Remote Admin answer lines, game.cfg lines, map and file names,
// typed chat and console text, settings values, release tags. Non-ASCII, invalid bytes and the
// two non-ASCII characters that fold to ASCII letters (U+212A, U+017F) are mixed in on purpose.
const std::vector<PatternCase>& programPatterns() {
  static const std::vector<PatternCase> cases = {
      // rat/parse.cpp
      {R"((?i)^\s*(\d+):\s*(.+?\.bms)\b(.*)$)",
       {"1: Community_Map_001_TKOTH.bms", "  12:  D\xc3\xa9sert_Storm.BMS (CURRENT MISSION)",
        "3: a.bms b.BMS (CURRENT)", "4:.bms", "5: x.bm\xc5\xbfx", "6: \xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.bms",
        "7: map.bmsx.bms", "x: a.bms", "8: \xff.bms", "9:   .bms", "10: na\xc3\xafve.bms\r", "11: \xe2\x80\x83map.bms",
        "12: a.bms\xc3\xa9"}},
      {R"(^-?\d+$)", {"12", "-3", "\xef\xbc\x91\xef\xbc\x92", "1 2", "", "-", "007", "12\n"}},
      {R"(^\s*([A-Za-z][A-Za-z0-9]*)\s*=\s*(.*)$)",
       {"ServerName = Mon serveur \xc3\xa9", "  MaxPlayers=64", "Bad Key = 1", "\xc3\x89Key = 1", "Name =\xff",
        "\vName = 1", "Name = \xe2\x80\x83value"}},
      {R"(Current State\s*=\s*(\w+))",
       {"Current State = Playing\nPlayers = 64/64\n", "Current State =Menu", "current state = x",
        "Current State = Jou\xc3\xa9", "Current State = \n", "OK\nCurrent State\t=\tLoading_2\n"}},
      {R"((?i)^\s*#?(\d+)\s*[:.)\-]?\s*(.+?)\s*(?:[=:\-]\s*)?\(?\b(ALWAYS|NEVER|ARMORY|ARMOURY)\b\)?\s*$)",
       {"1: M16 = ALWAYS", "#2) \xd0\x93\xd1\x80\xd0\xb0\xd0\xbd\xd0\xb0\xd1\x82\xd0\xb0 - never", "3. Knife (ARMOURY)",
        "4 Sniper: armory ", "5: \xc3\x9c = ALWAY\xc5\xbf", "6: X = SOMETIMES", "7 ALWAYS", "8: a = NEVER)",
        "9 \xce\x91\xce\xbb\xcf\x86\xce\xb1 ARMORY", "10:x-NEVER"}},
      // jobs/actions.cpp, gamefiles/options.cpp
      {R"(^\d{1,5}$)", {"0", "12345", "123456", "\xef\xbc\x91", "", "12a", "99999\n"}},
      {R"(^\d{1,3}(\.\d{1,4})?$)", {"1", "1.5", "123.4567", "1.", "1234", ".5", "1.23456"}},
      {R"([^\w .!()\-\[\]])",
       {"Hello, World!", "\u00dcn\u00efc\u00f6d\u00e9 (test) [1]", "a\tb\xffz", "K \xe2\x84\xaa \xc5\xbf s", "plain"},
       ""},
      // gamefiles/kvfile.cpp
      {R"re(^(\s*)([A-Za-z_][A-Za-z0-9_]*)(\s*=\s*)("[^"]*"|[^\s/;]*)(.*)$)re",
       {"ServerName = \"Mon Serveur \u00dc\" // comment", "  remote_admin_port=5555;x", "MaxPlayers = 32 ; note",
        "// comment", "Name = \"unterminated", "\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87 = 1", "Key=\xffval", "Key = a/b",
        "Key =", "Key = \xc3\xa9t\xc3\xa9 x"}},
      {R"re(^[^"\\\x00-\x1f]*$)re", {"Caf\xc3\xa9", "a\"b", "tab\there", "ok \xff", "back\\slash", "", "\xe2\x80\xa8"}},
      {R"re(^[A-Za-z0-9_]{2,20}$)re",
       {"admin", "a", "ab", "user_name_that_is_lon", "user_name_that_is_long", "\u00c4dmin", "ad min"}},
      {R"re(^[\x21-\x7e]{6,40}$)re", {"demo-pass1", "short", "has space1", "p\xc3\xa4sswort", "~!@#$%^&*()"}},
      // gamefiles/admin.cpp (the Remote Admin address as a restriction value)
      {R"re(^[\x21-\x7e]{1,64}$)re",
       {"127.0.0.1", "x", "", "fe80::1%eth0", "a b", "\xc3\xa9", std::string(64, 'a'), std::string(65, 'a')}},
      // server/api_setup.cpp (the zone of an IPv6 address)
      {R"re(^[A-Za-z0-9_.-]{1,15}$)re",
       {"eth0", "wlp3s0.100", "", "abcdefghijklmno", "abcdefghijklmnop", "eth 0", "\xc3\xa9th0", "\xe2\x84\xaa"}},
      // bot/settings.cpp, chat/lines.cpp, maps/console.cpp
      {"[\\x00-\\x1f\\x7f]", {"a\tb\x01z\x7f", "\xc3\xa9\x1f\xc3\xa8", bytes("a\0b", 3), "none", "\xff\x1b[31m"}, " "},
      // tools/jo-sim/world.cpp
      {R"(^[A-Za-z0-9_.\-()]+\.(?i:bms)$)",
       {"Map_01.bms", "map.BMS", "map.bm\xc5\xbf", "bad name.bms", "(x)-1.Bms", "\xc3\xa9.bms"}},
      // maps/names.cpp
      {"!", {"!!Map!!", "no"}, ""},
      {R"([^A-Za-z0-9_.\-()]+)",
       {"My Map (v2)!.bms", "\xd0\x9a\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0 \xd0\xbc\xd0\xb8\xd1\x80\xd0\xb0.bms",
        "a  b\xff\xfez", "ok"},
       "_"},
      {"_+", {"a__b___c", "_", "\xc3\xa9__\xc3\xa9"}, "_"},
      {R"(^#?[A-Za-z0-9_.\-()]+\.(bms|BMS)$)", {"#Map.bms", "Map.BMS", "Map.Bms", "Map.bms.txt", "\xc3\xa9.bms"}},
      {R"([\x00-\x1f\x7f\x{80}-\x{9f}\x{2028}\x{2029}])",
       {"line\nbreak\r\x7f", "\xc2\x85next \xc2\x9f \xc2\xa0kept", "\xe2\x80\xa8sep\xe2\x80\xa9par \xe2\x80\xa7",
        "\xc3\xa9t\xc3\xa9", "\xff\xc2 bad", bytes("a\0b", 3), "plain.bms"},
       "?"},
      // maps/console.cpp
      {R"([\x00-\x1f\x7f])", {"say\thello\x7f", "ok"}, " "},
      {R"((?i)^\s*(QUIT|OPEN|CLOSE)\b)",
       {"quit", "  Close now", "CLO\u017fE", "OPENED", "open", "Quitter", "\tQUIT\n", "QUIT\xc3\xa9"}},
      // heartbeat/release.cpp, heartbeat/version.cpp
      {"^[A-Za-z0-9._-]+$", {"tolvane-addon", "bad/name", "..", "\xc3\xbcn\xc3\xaf"}},
      {R"((\d+)\.(\d+)(?:\.(\d+))?(?:\.(\d+))?)",
       {"v1.2.3", "release 10.20", "1.2.3.4.5", "no version", "\xef\xbc\x91.\xef\xbc\x92", "2.0-beta.1"},
       "\\4.\\3.\\2.\\1"},
  };
  return cases;
}

// The constructs of the pattern syntax one at a time, on the texts where the engines could part:
// characters of several bytes, invalid bytes, empty matches, groups that take no part.
const std::vector<PatternCase>& syntaxPatterns() {
  const std::vector<std::string> mixed = {
      "",      "a",          "\xc3\xa9",     "a\u00e9b",    "\xe2\x82\xac\xf0\x9f\x99\x82",
      "\xff",  "a\xffz",     "K\u212ak",     "s\xc5\xbfS",  "x\ny\r\n",
      "ab12_", "\xc3\xa9_a", "a b\tc\vd\fe", "\xe0\x80\x80",
      // the edges of the UTF-8 lengths and of the surrogates
      "~\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xe2\x82\xab\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf0\x9f\x99\x83\xf4\x8f\xbf\xbf"};
  static const std::vector<PatternCase> cases = [&] {
    std::vector<PatternCase> c;
    for (const char* e : {".",
                          ".+",
                          ".*?",
                          "(?s).",
                          "\\S+",
                          "\\W",
                          "\\D",
                          "\\s",
                          "[^a]",
                          "[^\\w]",
                          "\\b",
                          "\\B",
                          "x*",
                          "",
                          "(?i)k",
                          "(?i)s+",
                          "(?i)[a-z]+",
                          "(?i)[^k]",
                          "(?i)\\W",
                          "(?i)\\w+",
                          "(?i)[^\\W]",
                          "a(?i)b|c",
                          "(?i:K)k",
                          "(?i)a(?-i)a",
                          "\\x{e9}",
                          "\\xe9",
                          "\xc3\xa9+",
                          "(\xc3\xa9)|(a)",
                          "a(b)?c|(\\xff)",
                          "\\101",
                          "\\0",
                          "a{2}",
                          "a{1,}?",
                          "a{0,2}",
                          "{",
                          "x{,2}",
                          "(?P<name>a)b",
                          "\\Aa",
                          "b\\z",
                          "\\.",
                          "[]a]",
                          "[^]a]",
                          "[a-]",
                          "[\\d\\s]",
                          "[\xc3\xa9" "a]+",
                          "[\\x{80}-\\x{10ffff}]",
                          "[\\x{7e}-\\x{20ac}]",
                          "[\\x{e8}-\\x{1f642}\\s]",
                          "[\\x{d7ff}-\\x{e000}K]",
                          "[\\x{212a}\\x{17f}]",
                          "(a|ab)(c|bcd)(d*)",
                          "(a+)+",
                          "(?:(a)|b)+",
                          "^$",
                          "$",
                          "(?:a|b\\b)?c"}) {
      c.push_back({e, mixed});
    }
    return c;
  }();
  return cases;
}

// Everything a pattern gives for one text under one engine, written out for comparison.
std::string describe(const Pattern& p, std::string_view text, std::string_view replacement) {
  auto groups = [&](const PatternMatch& m) {
    std::string out;
    for (const auto& g : m.groups) {
      if (g.data() == nullptr) {
        out += " -";
      } else {
        out += " @" + std::to_string(g.data() - text.data()) + "'" + shown(g) + "'";
      }
    }
    return out;
  };
  std::string out = patternMatches(p, text) ? "matches;" : "no match;";
  auto first = patternFind(p, text);
  out += " find:" + (first ? groups(*first) : std::string(" none")) + "; all:";
  for (const auto& m : patternFindAll(p, text)) out += " |" + groups(m);
  return out + "; replaced: '" + shown(patternReplaceAll(p, text, replacement)) + "'";
}

void expectEnginesAgree(const std::vector<PatternCase>& cases) {
  if (!patternEngineBuilt(PatternEngine::re2)) GTEST_SKIP() << "this build has no RE2 to compare with";
  for (const auto& c : cases) {
    const Pattern re2(c.expression, PatternEngine::re2);
    const Pattern ecma(c.expression, PatternEngine::stdRegex);
    for (const auto& text : c.inputs) {
      EXPECT_EQ(describe(re2, text, c.replacement), describe(ecma, text, c.replacement))
          << "pattern " << shown(c.expression) << " on '" << shown(text) << "'";
    }
  }
}

TEST(PatternEngines, AgreeOnEveryPatternOfTheProgram) { expectEnginesAgree(programPatterns()); }

TEST(PatternEngines, AgreeOnEachConstructOfTheSyntax) { expectEnginesAgree(syntaxPatterns()); }

// A null view is an empty text: a group that took part in an empty match is still told apart from
// one that took none.
TEST(PatternEngines, ReadANullTextAsEmpty) {
  for (PatternEngine engine : {PatternEngine::re2, PatternEngine::stdRegex}) {
    if (!patternEngineBuilt(engine)) continue;
    const Pattern p("(x*)(y)?", engine);
    auto m = patternFind(p, std::string_view{});
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->took(0) && m->took(1));
    EXPECT_FALSE(m->took(2));
    EXPECT_EQ(patternReplaceAll(p, std::string_view{}, "<\\0>"), "<>");
  }
}

// Reads the C++ string literal (raw or not, adjacent ones joined) at s[i]; false when there is
// none.
bool readLiteral(const std::string& s, size_t i, std::string& out) {
  bool any = false;
  while (true) {
    i = s.find_first_not_of(" \t\r\n", i);
    if (i == std::string::npos) return any;
    if (s.compare(i, 2, "R\"") == 0) {
      size_t open = s.find('(', i);
      std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      size_t end = s.find(close, open);
      out += s.substr(open + 1, end - open - 1);
      i = end + close.size();
    } else if (s[i] == '"') {
      for (++i; s[i] != '"'; ++i) {
        if (s[i] != '\\') {
          out.push_back(s[i]);
          continue;
        }
        char e = s[++i];
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);  // \\ and \" stand for themselves
      }
      ++i;
    } else {
      return any;
    }
    any = true;
  }
}

// The list above must hold every pattern the program declares ("const Pattern name(...)" or
// "{...}" in the program's source folders), so that a new one is compared too.
TEST(PatternEngines, ProgramPatternsAreAllListed) {
  std::set<std::string> listed;
  for (const auto& c : programPatterns()) listed.insert(c.expression);
  const fs::path root = TVN_SOURCE_DIR;
  size_t found = 0;
  for (const char* folder : {"app", "server", "jobs", "chat", "bot", "maps", "gamefiles", "gameproc", "heartbeat",
                             "install", "rat", "config", "platform", "core", "tools"}) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::string source = buffer.str();
      for (size_t at = source.find("const Pattern "); at != std::string::npos;
           at = source.find("const Pattern ", at + 1)) {
        size_t open = source.find_first_of("({;", at);
        std::string expression;
        ASSERT_TRUE(open != std::string::npos && source[open] != ';' && readLiteral(source, open + 1, expression))
            << entry.path() << ": a Pattern declared without a literal expression";
        ++found;
        EXPECT_TRUE(listed.count(expression))
            << entry.path() << ": pattern " << shown(expression) << " is missing from programPatterns()";
      }
    }
  }
  EXPECT_GE(found, 20u);
}

// Texts longer than the standard engine's search window: it must neither overflow its stack nor
// lose what lies beyond the first window. (The same texts in one piece would recurse about a
// million calls deep.)
TEST(PatternEngines, StdEngineSearchesLongTextsWindowByWindow) {
  const size_t big = 1 << 20;
  const Pattern wholeLine(R"re(^[^"\\\x00-\x1f]*$)re", PatternEngine::stdRegex);
  const Pattern rotation(R"((?i)^\s*(\d+):\s*(.+?\.bms)\b(.*)$)", PatternEngine::stdRegex);
  const Pattern control("[\\x00-\\x1f\\x7f]", PatternEngine::stdRegex);
  const Pattern run("[^A-Za-z]+", PatternEngine::stdRegex);
  const Pattern tagged(R"(x(\d+)$)", PatternEngine::stdRegex);
  const Pattern endsInA("a$", PatternEngine::stdRegex);

  // One line longer than a window never matches a pattern anchored at both ends.
  std::string accents;
  while (accents.size() < big) accents += "\xc3\xa9";
  EXPECT_FALSE(patternMatches(wholeLine, accents));
  EXPECT_TRUE(patternMatches(wholeLine, accents.substr(0, pattern_std::searchWindow)));
  EXPECT_FALSE(patternMatches(wholeLine, accents.substr(0, pattern_std::searchWindow + 2)));
  EXPECT_FALSE(patternMatches(rotation, "1: " + std::string(big, 'a') + ".bms"));

  // Find-all and replace-all go on through every window.
  std::string spaced;
  for (size_t i = 0; spaced.size() < big; ++i) spaced += std::string(999, 'a') + (i % 2 ? "\x01" : "\xc3\xa9");
  const auto all = patternFindAll(control, spaced);
  EXPECT_EQ(all.size(), static_cast<size_t>(std::count(spaced.begin(), spaced.end(), '\x01')));
  const std::string replaced = patternReplaceAll(control, spaced, " ");
  EXPECT_EQ(replaced.find('\x01'), std::string::npos);
  EXPECT_EQ(replaced.size(), spaced.size());

  // A run longer than a window comes out in pieces of at most a window, cut between characters.
  const auto pieces = patternFindAll(run, accents.substr(0, 3 * pattern_std::searchWindow));
  ASSERT_GE(pieces.size(), 3u);
  for (const auto& m : pieces) {
    EXPECT_LE(m.groups[0].size(), pattern_std::searchWindow);
    EXPECT_EQ(m.groups[0].size() % 2, 0u);
  }

  // $ holds only at the real end of the text, never at the end of a window.
  const std::string tail = std::string(100000, 'a') + "x42";
  auto m = patternFind(tagged, tail);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groups[1], "42");
  EXPECT_EQ(m->groups[1].data() - tail.data(), 100001);
  EXPECT_FALSE(patternMatches(endsInA, std::string(3 * pattern_std::searchWindow, 'a') + "b"));
  EXPECT_TRUE(patternMatches(endsInA, std::string(3 * pattern_std::searchWindow + 1, 'a')));
}

// What the standard engine cannot keep exact it refuses when the pattern compiles, instead of
// matching differently.
TEST(PatternEngines, StdEngineRefusesWhatItCannotKeepExact) {
  for (const char* e : {"(a)\\1",     "(?=a)", "(?!a)",   "(?<=a)b",    "(?m)^a",       "(?U)a+",      "\\pL",
                        "\\p{Greek}", "\\C",   "\\Qa\\E", "[^\xc3\xa9]", "(?i)\xc3\xa9", "[[:alpha:]]", "a**",
                        "*a",         "(a",    "a)",      "[a",         "a{2,1}",       "a{1001}",     "\\",
                        "\xff",       "^*",    "\\8",     "(a*)+",      "(?:|b)?",      "(a|)*",       "(?:\\b)+",
                        "[^\\x{80}-\\x{9f}]", "(?i)[\\x{e9}]"}) {
    std::string error;
    EXPECT_EQ(pattern_std::translate(e, error), "") << shown(e);
    EXPECT_FALSE(error.empty()) << shown(e);
  }
}

TEST(PatternEnginesDeathTest, AnExpressionTheStdEngineRefusesStopsTheProcess) {
  EXPECT_DEATH({ Pattern refused("(?=a)b", PatternEngine::stdRegex); }, "does not compile: look-around");
}

// ---- Text ------------------------------------------------------------------------------------

// The engines that this build holds: both, or only the tables.
const TextRunes* utf8procRunes() { return textRunes(TextEngine::utf8proc); }
const TextRunes& tableRunes() { return *textRunes(TextEngine::tables); }

std::string hexCode(uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", c);
  return buf;
}

TEST(TextEngines, AgreeOnEveryCodePoint) {
  if (utf8procRunes() == nullptr) GTEST_SKIP() << "this build has no utf8proc to compare with";
  const TextRunes& a = *utf8procRunes();
  const TextRunes& b = tableRunes();
  std::string differences;
  size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (a.isSpace(c) == b.isSpace(c) && a.lower(c) == b.lower(c) && a.upper(c) == b.upper(c) &&
        a.plain(c) == b.plain(c))
      continue;
    if (++count <= 20) differences += " " + hexCode(c);
  }
  EXPECT_EQ(count, 0u) << "white space, case or plain letter differs at" << differences;
  size_t spaces = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) spaces += b.isSpace(c) ? 1 : 0;
  EXPECT_EQ(spaces, 25u);  // 6 ASCII, U+0085, and the 18 of Zs, Zl and Zp
}

// Every one- and two-byte text, and every three- and four-byte one whose later bytes are drawn
// from the bytes where validity changes: the same length and code point under both decoders.
TEST(TextEngines, DecodeEveryShortSequenceAlike) {
  if (utf8procRunes() == nullptr) GTEST_SKIP() << "this build has no utf8proc to compare with";
  const TextRunes& a = *utf8procRunes();
  const TextRunes& b = tableRunes();
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  size_t count = 0;
  std::string differences;
  auto check = [&](const std::string& s) {
    int32_t ca, cb;
    size_t na = a.decode(s, 0, ca), nb = b.decode(s, 0, cb);
    if (na == nb && ca == cb) return;
    if (++count <= 10) differences += " '" + shown(s) + "'";
  };
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      const std::string two{static_cast<char>(b0), static_cast<char>(b1)};
      check(two.substr(0, 1));
      check(two);
      if (b0 < 0xE0) continue;
      for (unsigned char b2 : edges) {
        check(two + static_cast<char>(b2));
        if (b0 < 0xF0) continue;
        for (unsigned char b3 : edges) check(two + static_cast<char>(b2) + static_cast<char>(b3));
      }
    }
  }
  EXPECT_EQ(count, 0u) << "decoded differently:" << differences;
}

// Names and lines in the scripts players use, the case pairs that are not plain (final sigma,
// dotted and dotless i, sharp s, title case, signs that fold to ASCII letters, letters above
// U+FFFF), every kind of white space, and invalid bytes.
const std::vector<std::string>& textSamples() {
  static const std::vector<std::string> samples = {
      "",
      "Player_01",
      "  John\xc2\xa0 Smith\t12 \xe3\x80\x80-3 ",
      "J\u00f6rg M\u00fcller \u00c6ble \u00d8re \u00c5sa",    // Latin-1
      "\u0141\u00f3d\u017a \u010c\u00e9ch \u0150z \u01c5ab",  // Latin Extended, title case
      "\xce\x9f\xce\x94\xce\xa5\xce\xa3\xce\xa3\xce\x95\xce\xa5\xce\xa3 \xcf\x82\xcf\x83\xce\xa3",  // Greek, final
                                                                                                    // sigma
      "\xd0\x92\xd0\xb0\xd1\x81\xd1\x8f \xd0\x81\xd0\xb6 \xd1\x97\xd0\x87 \xd2\x90",                // Cyrillic
      "\xd4\xb1\xd5\xa2 \xe1\x82\xa0\xe1\x83\x90 \xe1\x8e\xa0\xea\xad\xb0",  // Armenian, Georgian, Cherokee
      "I\xc4\xb1\xc4\xb0i \xc3\x9f\xe1\xba\x9e \xe2\x84\xaa \xc5\xbf \xe2\x84\xa6 \xc2\xb5 \xe1\xba\x9b",  // i forms,
                                                                                                           // sharp s,
                                                                                                           // signs
      "\xf0\x90\x90\x80\xf0\x90\x90\xa8 \xf0\x9e\xa4\x80 \xf0\x96\xb9\x80",  // Deseret, Adlam, Medefaidrin
      "\xef\xbc\xa1\xef\xbd\x81 \xe2\x93\x90\xe2\x92\xb6",                   // fullwidth, circled
      "\t\n\v\f\r "
      "\xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80"
      "x",
      "\xe2\x80\x8bx\xe1\xa0\x8e\xef\xbb\xbf",  // zero-width space, Mongolian vowel separator, BOM: no white space
      "\xff x \xfe",
      "a\xc3(b\xe2\x82z\xf0\x9f\x99",                      // cut sequences
      "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80",  // overlong, surrogate, above U+10FFFF
      "\xe2\x80\x83\xff\xe2\x80\x83",
      // accents, composed and not; letters with a plain spelling; Hangul and a symbol that keep theirs
      "Road to Hu\xc3\xa9 / Hue\xcc\x81 \xc7\x98 \xc7\xbf \xc3\x9f \xe1\xbb\x87 \xea\xb0\x80 \xe2\x89\xa0",
  };
  return samples;
}

std::string describeText(const TextRunes& r, const std::string& s) {
  std::string out = "trim '" + shown(text_rules::trimSpace(r, s)) + "' left '" +
                    shown(text_rules::trimLeftSpace(r, s)) + "' right '" + shown(text_rules::trimRightSpace(r, s)) +
                    "' fields";
  for (auto f : text_rules::splitFields(r, s)) out += " '" + shown(f) + "'";
  out += " lower '" + shown(text_rules::toLower(r, s)) + "' upper '" + shown(text_rules::toUpper(r, s)) + "' plain '" +
         shown(text_rules::foldAccents(r, s)) + "' valid '" +
         shown(text_rules::validUTF8(r, s)) + "' count " + std::to_string(text_rules::codePointCount(r, s)) + " cut";
  for (size_t n : {0, 1, 2, 3, 5, 8}) out += " '" + shown(text_rules::cutCodePoints(r, s, n)) + "'";
  return out;
}

TEST(TextEngines, AgreeOnEveryRule) {
  if (utf8procRunes() == nullptr) GTEST_SKIP() << "this build has no utf8proc to compare with";
  const TextRunes& a = *utf8procRunes();
  const TextRunes& b = tableRunes();
  std::vector<std::string> texts = textSamples();
  for (const auto& s : textSamples()) {
    texts.push_back(text_rules::toUpper(a, s));
    texts.push_back(text_rules::toLower(a, s));
  }
  for (const auto& s : texts) EXPECT_EQ(describeText(a, s), describeText(b, s)) << "'" << shown(s) << "'";
  for (const auto& x : texts) {
    for (const auto& y : texts) {
      EXPECT_EQ(text_rules::equalFold(a, x, y), text_rules::equalFold(b, x, y))
          << "'" << shown(x) << "' '" << shown(y) << "'";
    }
  }
}

// The tables engine alone, as the Windows program uses it: folding right for the scripts names
// come in, above U+FFFF too.
TEST(TextEngines, TablesFoldNamesOfEveryScript) {
  const TextRunes& t = tableRunes();
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"\xc3\x84\xc3\x96\xc3\x9c", "\xc3\xa4\xc3\xb6\xc3\xbc", true},  // ÄÖÜ äöü
      {"\xce\x9f\xce\x94\xce\xa5\xce\xa3\xce\xa3\xce\x95\xce\xa5\xce\xa3",
       "\xce\xbf\xce\xb4\xcf\x85\xcf\x83\xcf\x83\xce\xb5\xcf\x85\xcf\x82", true},  // ΟΔΥΣΣΕΥΣ οδυσσευς
      {"\xd0\x92\xd0\x90\xd0\xa1\xd0\xaf", "\xd0\xb2\xd0\xb0\xd1\x81\xd1\x8f", true},  // ВАСЯ вася
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", true},                                  // Deseret 𐐀 𐐨
      {"\xe2\x84\xaa", "k", true},                                                     // Kelvin sign
      {"\xc5\xbf", "S", true},                                                         // long s
      {"\xc3\x9f", "ss", false},                                                       // simple folding only
      {"\xd0\x92\xd0\x90\xd0\xa1\xd0\xaf", "BACR", false},                             // look-alikes differ
  };
  for (const auto& c : cases) EXPECT_EQ(text_rules::equalFold(t, c.a, c.b), c.equal) << shown(c.a) << " " << shown(c.b);
  EXPECT_EQ(text_rules::toLower(t, "\xd0\x9c\xd0\x98\xd0\xa0 \xce\xa9\xce\xa3"),
            "\xd0\xbc\xd0\xb8\xd1\x80 \xcf\x89\xcf\x83");
  EXPECT_EQ(text_rules::toUpper(t, "stra\u00dfe \U0001e922"), "STRA\u1e9eE \U0001e900");
}

// Writes core/text_fold.inc from utf8proc: run with --gtest_also_run_disabled_tests and
// --gtest_filter=TextEngines.DISABLED_PrintAccentTables after utf8proc moves to a newer Unicode.
TEST(TextEngines, DISABLED_PrintAccentTables) {
  if (utf8procRunes() == nullptr) GTEST_SKIP() << "this build has no utf8proc";
  const TextRunes& u = *utf8procRunes();
  std::printf(
      "// Made from utf8proc by TextEngines.DISABLED_PrintAccentTables (tests/core/engines_test.cpp); do not edit.\n");
  auto item = [](int& column, uint32_t a, uint32_t b) {
    std::printf("%s{0x%04X, 0x%04X},", column == 0 ? "    " : " ", a, b);
    if (++column == 6) {
      std::printf("\n");
      column = 0;
    }
  };
  std::printf("constexpr AccentRun accentRuns[] = {\n");
  int column = 0;
  for (uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (u.plain(c) != -1) continue;
    uint32_t last = c;
    while (last < 0x10FFFF && u.plain(last + 1) == -1) ++last;
    item(column, c, last);
    c = last;
  }
  std::printf("%s};\n", column ? "\n" : "");
  std::printf("constexpr PlainLetter plainLetters[] = {\n");
  column = 0;
  for (uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
    const int32_t p = u.plain(c);
    if (p >= 0 && static_cast<uint32_t>(p) != c) item(column, c, static_cast<uint32_t>(p));
  }
  std::printf("%s};\n", column ? "\n" : "");
}

// Writes core/text_tables.inc from utf8proc: run with --gtest_also_run_disabled_tests and
// --gtest_filter=TextEngines.DISABLED_PrintCaseTables after utf8proc moves to a newer Unicode.
TEST(TextEngines, DISABLED_PrintCaseTables) {
  if (utf8procRunes() == nullptr) GTEST_SKIP() << "this build has no utf8proc";
  const TextRunes& u = *utf8procRunes();
  struct Run {
    uint32_t first, last;
    int64_t delta;
    uint32_t stride;
  };
  auto runs = [](char32_t (*map)(char32_t)) {
    std::vector<Run> out;
    for (uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
      int64_t delta = static_cast<int64_t>(map(c)) - c;
      if (delta == 0) continue;
      if (!out.empty() && out.back().delta == delta) {
        Run& r = out.back();
        uint32_t step = c - r.last;
        bool gapKeeps = step == 1 || (step == 2 && map(c - 1) == c - 1);
        if (gapKeeps && (r.first == r.last || step == r.stride)) {
          r.stride = step;
          r.last = c;
          continue;
        }
      }
      out.push_back({c, c, delta, 1});
    }
    return out;
  };
  std::printf(
      "// Made from utf8proc by TextEngines.DISABLED_PrintCaseTables (tests/core/engines_test.cpp); do not edit.\n");
  for (auto [name, map] : {std::pair{"lowerRuns", u.lower}, std::pair{"upperRuns", u.upper}}) {
    std::printf("constexpr CaseRun %s[] = {\n", name);
    int column = 0;
    for (const Run& r : runs(map)) {
      std::printf("%s{0x%04X, 0x%04X, %lld, %u},", column == 0 ? "    " : " ", r.first, r.last,
                  static_cast<long long>(r.delta), r.stride);
      if (++column == 4) {
        std::printf("\n");
        column = 0;
      }
    }
    std::printf("%s};\n", column ? "\n" : "");
  }
}

}  // namespace
}  // namespace tvn
