/*
 * Runs the key/value reader and writer against real files in a temporary game folder. Most tests
 * follow one path: put the bytes, call kvWrite with a map of changes, then compare the file, the
 * backup and the folder's names. On success the result of kvWrite is the name of the backup it
 * made, which the tests open to find the bytes from before the write. Tests that depend on exact
 * backup names pass stoppedAt as the clock, so several writes share one second. The last part
 * generates random files from described parts, predicts the bytes after a write, and checks them
 * against the writer and the reader.
 */
#include "gamefiles/kvfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "core/pattern.h"
#include "fixture.h"

namespace tvn::test {
namespace {

using Changes = std::map<std::string, std::string>;

// The same three calls give new paths once JODir changes, so the folder must not be remembered
// from a first call. The test never creates "other": the paths are put together from the setting.
TEST_F(GameFolder, PathsFollowTheConfiguredFolderAtEachCall) {
  EXPECT_EQ(gameCfgPath(), dir / "game.cfg");
  EXPECT_EQ(iniPath(), dir / "NHQHeartbeat.ini");
  EXPECT_EQ(adminCfgPath(), dir / "admin.cfg");
  ASSERT_FALSE(updateConf([&](Config& c) { c.JODir = (root / "other").string(); }));
  EXPECT_EQ(gameCfgPath(), root / "other" / "game.cfg");
}

// The first line of a repeated key wins, so startdelay reads 10 and the later 20 is ignored.
// Comment lines, section headers, lines without a sign and names with a dot or a dash give no
// entry.
TEST(KvValues, ReadsKeyLinesOnly) {
  const std::string text =
      "// game_name = \"commented\"\r\n"
      "; startdelay = 99\n"
      "# hashed = 1\n"
      "[Section]\n"
      "a.b = 1\n"
      "x-y = 2\n"
      "startdelay = 10 // seconds\r\n"
      "game_name = \"My Server\" ; name\r\r\n"
      "empty=\n"
      "\t indented\t=\tvalue\t; tail\n"
      "startdelay = 20\n"
      "mp_noscopedrift = 1\n"
      "half = \"open // not closed\n"
      "high = caf\xe9 // \xa9 comment\n"
      "noequals\n"
      "last=end";
  // An unclosed quote is dropped and the value ends at the next blank, so half reads as open. The
  // byte e9 is not valid UTF-8 here and must come through unchanged.
  const Changes want = {
      {"startdelay", "10"},     {"game_name", "My Server"}, {"empty", ""},          {"indented", "value"},
      {"mp_noscopedrift", "1"}, {"half", "open"},           {"high", "caf\xe9"},  {"last", "end"},
  };
  EXPECT_EQ(kvValues(text), want);
  EXPECT_TRUE(kvValues("").empty());
  EXPECT_TRUE(kvValues("// nothing\n\n[x]\n").empty());
}

// One write: the file's bytes before, the values to set and the exact bytes expected after. The
// name only labels a failure.
struct WriteCase {
  const char* name;
  std::string before;
  Changes changes;
  std::string after;
};

// A bare value ends at the first white space, so in "game_name = My Server" only My is the value
// and Server stays behind the new one. An emptied value with text after it becomes "" because the
// text could otherwise be read as the value. Appended lines take the file's line ending, LF when
// the file is empty.
TEST_F(GameFolder, KvWriteChangesOnlyTheValues) {
  const WriteCase cases[] = {
      {"comment after the value stays", "startdelay = 10 // seconds\n", {{"startdelay", "30"}},
       "startdelay = 30 // seconds\n"},
      {"quoted stays quoted", "game_name = \"Old\"\r\n", {{"game_name", "New"}}, "game_name = \"New\"\r\n"},
      {"bare stays bare", "game_name = Old ; x\n", {{"game_name", "New"}}, "game_name = New ; x\n"},
      {"a value with white space is quoted", "game_name = My Server\n", {{"game_name", "New Name"}},
       "game_name = \"New Name\" Server\n"},
      {"a value with a slash or semicolon is quoted", "a = 1\nb = 2 // c\n", {{"a", "x/y"}, {"b", "p;q"}},
       "a = \"x/y\"\nb = \"p;q\" // c\n"},
      {"empty value, no space after the sign", "a=\nb = 1\n", {{"a", "x"}}, "a=x\nb = 1\n"},
      {"to an empty value before more text", "join_password = hunter2 # set by admin\n", {{"join_password", ""}},
       "join_password = \"\" # set by admin\n"},
      {"to an empty value at the end of the line", "a = 1\r\n", {{"a", ""}}, "a = \r\n"},
      {"appended values are quoted when needed", "", {{"a", "two words"}, {"b", ""}}, "a = \"two words\"\nb = \n"},
      {"missing key appended with LF", "a = 1\n", {{"b", "2"}}, "a = 1\nb = 2\n"},
      {"missing key appended with CRLF, final newline added first", "a = 1\r\nb = 2", {{"c", "3"}},
       "a = 1\r\nb = 2\r\nc = 3\r\n"},
      {"appended keys in byte order", "x = 1\n", {{"zeta", "1"}, {"beta", "2"}, {"Alpha", "3"}},
       "x = 1\nAlpha = 3\nbeta = 2\nzeta = 1\n"},
      {"only the first of repeated lines", "k = 1\nk = 2\r\n", {{"k", "9"}}, "k = 9\nk = 2\r\n"},
      {"commented-out lines are left alone", "// k = 1\n; k = 2\n", {{"k", "3"}}, "// k = 1\n; k = 2\nk = 3\n"},
      {"keys compare with case", "mp_noscopedrift = 0\n", {{"mp_NoScopeDrift", "1"}},
       "mp_noscopedrift = 0\nmp_NoScopeDrift = 1\n"},
      {"an unterminated quote counts as a quoted start", "k = \"abc // x\n", {{"k", "new"}}, "k = \"new\" // x\n"},
      {"bytes that are not UTF-8", "game_name = \"Caf\xe9\" // \xa9\r\n", {{"game_name", "Neu\xfc"}},
       "game_name = \"Neu\xfc\" // \xa9\r\n"},
      {"spacing and tabs kept", "\t key\t=\t5\t; c\n[Sec]\na.b = 1\n", {{"key", "6"}, {"a", "7"}},
       "\t key\t=\t6\t; c\n[Sec]\na.b = 1\na = 7\n"},
      {"no final newline on a replaced line", "a = 1\nb = 2", {{"b", "3"}}, "a = 1\nb = 3"},
      {"extra carriage returns stay with the line ending", "a = 1\r\r\nb = 2\r", {{"a", "5"}, {"b", "6"}},
       "a = 5\r\r\nb = 6\r"},
      {"empty file", "", {{"a", "1"}}, "a = 1\n"},
      {"no changes keeps the bytes", "a = 1\r\n// x", {}, "a = 1\r\n// x"},
  };
  // Every case writes the same game.cfg, so backups of earlier cases are still in the folder. The
  // comparison therefore opens the backup that this write returned, not just one that fits the
  // name.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    put("game.cfg", c.before);
    Result<std::string> r = kvWrite(dir / "game.cfg", c.changes);
    ASSERT_FALSE(r.err) << r.err.text;
    EXPECT_EQ(get("game.cfg"), c.after);
    // This holds for the case with no changes as well: an empty map still makes a backup and
    // returns its name.
    EXPECT_EQ(get(r.value), c.before) << "the backup holds the bytes before the write";
    EXPECT_FALSE(has("game.cfg.tmp"));
  }
}

// An absent file is an error, not an empty file to append to. The code has to stay comparable with
// std::errc, so that callers can tell this case from other failures.
TEST_F(GameFolder, KvWriteNeverCreatesAMissingFile) {
  Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", "1"}});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.code, std::errc::no_such_file_or_directory) << r.err.text;
  EXPECT_TRUE(names().empty()) << "neither the file, a backup nor a temporary file";
}

// The plain stamp without a number. It fits only the first backup of a second, so a test using it
// has to start from a folder without backups.
const Pattern backupName(R"re(^game\.cfg\.\d{8}-\d{6}\.bak$)re");

#ifndef _WIN32
// (Permission bits and links are Linux's: on Windows a file takes its folder's access list.)
// Sets the process's umask for the scope.
struct UmaskGuard {
  // The mask that was in force before; umask returns it while setting the new one. The mask
  // belongs to the whole process, so leaving it changed would alter the modes of files made by
  // later tests.
  mode_t old;
  explicit UmaskGuard(mode_t m) : old(::umask(m)) {}
  ~UmaskGuard() { ::umask(old); }
};

// The game file keeps its exact mode whatever the umask, while the backup gets the file's mode
// less the umask bits: 0644 under 077 gives 0600. The last case has an empty umask and still
// expects 0604, so a backup is never more open than its file.
TEST_F(GameFolder, WritesKeepTheFileModeAndBackupsCopyIt) {
  struct Case {
    unsigned fileMode;
    mode_t umask;
    unsigned backupMode;
  } cases[] = {{0600, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644}, {0644, 077, 0600}, {0604, 0, 0604}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.fileMode << " umask " << c.umask);
    // An empty folder for each case: the exact list of names below would fail on older backups,
    // and a second backup within the same second would carry a number that backupName does not
    // match.
    fs::remove_all(dir);
    fs::create_directories(dir);
    put("game.cfg", "a = 1\n");
    // chmod ignores the umask, so the file gets exactly the mode of the case. The guard comes
    // after it and ends with the loop body, which leaves the next round's setup under the usual
    // mask.
    ASSERT_EQ(::chmod((dir / "game.cfg").c_str(), c.fileMode), 0);
    UmaskGuard mask(c.umask);
    Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", "2"}});
    ASSERT_FALSE(r.err) << r.err.text;
    EXPECT_TRUE(patternMatches(backupName, r.value)) << r.value;
    EXPECT_EQ(names(), (std::set<std::string>{"game.cfg", r.value}));
    EXPECT_EQ(mode("game.cfg"), c.fileMode);
    EXPECT_EQ(mode(r.value), c.backupMode);
  }
}

// The leftover is given the looser mode 0666 on purpose. A writer that reused the file as it stood
// could carry that mode over to game.cfg in place of 0600, or keep old bytes after the new ones.
TEST_F(GameFolder, ALeftoverTemporaryFileIsReplaced) {
  put("game.cfg", "a = 1\n");
  ASSERT_EQ(::chmod((dir / "game.cfg").c_str(), 0600), 0);
  put("game.cfg.tmp", "half a file from a killed save");
  ASSERT_EQ(::chmod((dir / "game.cfg.tmp").c_str(), 0666), 0);
  ASSERT_FALSE(kvWrite(dir / "game.cfg", {{"a", "2"}}).err);
  EXPECT_EQ(get("game.cfg"), "a = 2\n");
  EXPECT_EQ(mode("game.cfg"), 0600u);
  EXPECT_FALSE(has("game.cfg.tmp"));
}
#endif

// A line break would start a second line, here "y = 2", and a quote inside the value would end it
// early. The valid change to b travels along to show that one bad value stops the whole write. The
// folder holds only game.cfg afterwards, so the values are checked before a backup is made.
TEST_F(GameFolder, ValuesThatCannotReadBackAreRefused) {
  put("game.cfg", "a = 1\n");
  for (const char* v : {"x\ny = 2", "x\r", "say \"hi\""}) {
    Result<std::string> r = kvWrite(dir / "game.cfg", {{"b", "fine"}, {"a", v}});
    EXPECT_TRUE(r.err) << v;
  }
  EXPECT_EQ(get("game.cfg"), "a = 1\n");
  EXPECT_EQ(names(), (std::set<std::string>{"game.cfg"}));
}

// The stamp is eight date digits, a dash and six time digits on a 24-hour clock, each part padded
// with zeros. tm_mon counts from 0, so the 2 in stoppedAt appears as 03.
TEST(BackupFileName, FifteenCharacterLocalStamp) {
  std::tm t = stoppedAt();
  EXPECT_EQ(backupFileName("game.cfg", t), "game.cfg.20240305-070809.bak");
  t.tm_hour = 23;
  EXPECT_EQ(backupFileName("admin.cfg", t), "admin.cfg.20240305-230809.bak");
}

TEST_F(GameFolder, OnlyTheFiveNewestBackupsRemain) {
  put("game.cfg", "a = 1\n");
  for (int i = 0; i < 6; ++i) put("game.cfg.2020010" + std::to_string(i + 1) + "-000000.bak", "old");
  // Names at the edges of the wildcard. game.cfg.bak has no part between the two dots, so it is
  // neither counted nor removed and stays in addition to the five. The manual one counts and sorts
  // last, since letters come after digits.
  put("game.cfg.bak", "not a stamped backup");
  put("NHQHeartbeat.ini.20200101-000000.bak", "another file's backup");
  put("game.cfg.manual.bak", "matches the wildcard, so it counts");

  Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", "2"}});
  ASSERT_FALSE(r.err) << r.err.text;
  // Sorted: game.cfg.2020010[1-6]..., game.cfg.2026...(new), game.cfg.manual.bak: 8 names, the
  // first three go.
  EXPECT_EQ(namesStarting("game.cfg."), (std::set<std::string>{"game.cfg.20200104-000000.bak",
                                                              "game.cfg.20200105-000000.bak",
                                                              "game.cfg.20200106-000000.bak", r.value,
                                                              "game.cfg.manual.bak", "game.cfg.bak"}));
  EXPECT_TRUE(has("NHQHeartbeat.ini.20200101-000000.bak"));
}

// Six old backups and the new one make seven, so the two oldest go. The new one counts as one of
// the five kept.
TEST_F(GameFolder, SixOlderBackupsLeaveTheFiveNewest) {
  put("game.cfg", "a = 1\n");
  for (int i = 0; i < 6; ++i) put("game.cfg.2020010" + std::to_string(i + 1) + "-120000.bak", "old");
  Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", "2"}});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(namesStarting("game.cfg."),
            (std::set<std::string>{"game.cfg.20200103-120000.bak", "game.cfg.20200104-120000.bak",
                                   "game.cfg.20200105-120000.bak", "game.cfg.20200106-120000.bak", r.value}));
}


// Number 1 gives the plain name, the same as leaving the number out; the suffix starts at -2.
TEST(BackupFileName, TheNthBackupOfASecondCarriesItsNumber) {
  EXPECT_EQ(backupFileName("game.cfg", stoppedAt(), 1), "game.cfg.20240305-070809.bak");
  EXPECT_EQ(backupFileName("game.cfg", stoppedAt(), 2), "game.cfg.20240305-070809-2.bak");
  EXPECT_EQ(backupFileName("admin.cfg", stoppedAt(), 17), "admin.cfg.20240305-070809-17.bak");
}

// The clock stands still, so the stamp alone cannot keep the names apart. Each write has to find a
// free number, or it would replace an earlier backup and lose the bytes in it.
TEST_F(GameFolder, WritesWithinOneSecondNeverOverwriteABackup) {
  put("game.cfg", "a = 1\n");
  std::vector<std::string> made;
  for (int i = 2; i <= 4; ++i) {
    Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", std::to_string(i)}}, stoppedAt);
    ASSERT_FALSE(r.err) << r.err.text;
    made.push_back(r.value);
  }
  EXPECT_EQ(made, (std::vector<std::string>{"game.cfg.20240305-070809.bak", "game.cfg.20240305-070809-2.bak",
                                            "game.cfg.20240305-070809-3.bak"}));
  // Each backup holds the value from before its own write: the write of 2 saved "a = 1", the write
  // of 3 saved "a = 2".
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(made[i]), "a = " + std::to_string(i + 1) + "\n") << made[i];

  // A name that is taken, even by a link to a file elsewhere, is never written through; the next
  // backup of the second gets a number above it.
  const fs::path outside = root / "elsewhere.txt";
  ASSERT_FALSE(platform::writeFile(outside, "not a backup\n", 0644));
#ifdef _WIN32
  put("game.cfg.20240305-070809-4.bak", "taken");  // links need rights that a Windows user rarely has
#else
  fs::create_symlink(outside, dir / "game.cfg.20240305-070809-4.bak");
#endif
  // The taken name counts as number 4, so this backup gets 5. Three earlier backups, the taken
  // name and this one make five, so nothing is pruned yet.
  Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", "5"}}, stoppedAt);
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value, "game.cfg.20240305-070809-5.bak");
  EXPECT_EQ(get(r.value), "a = 4\n");
  EXPECT_EQ(get("game.cfg"), "a = 5\n");
  EXPECT_EQ(platform::readFile(outside).value, "not a backup\n");

  // After the oldest of the second were pruned, a new backup still sorts after the rest.
  for (const char* gone : {"game.cfg.20240305-070809.bak", "game.cfg.20240305-070809-2.bak"}) fs::remove(dir / gone);
  // With -3, -4 and -5 left, the next number is 6. Taking the freed plain name would make the
  // newest backup look like the oldest of its second, and so the first to be pruned.
  r = kvWrite(dir / "game.cfg", {{"a", "6"}}, stoppedAt);
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value, "game.cfg.20240305-070809-6.bak");
}

TEST_F(GameFolder, NumberedBackupsOfOneSecondArePrunedOldestFirst) {
  // Within one second the plain name is the first backup, then -2, -3, ... -10 (not by bytes,
  // where "-10" and every "-N" would come before the plain name).
  put("game.cfg", "a = 1\n");
  // Put in mixed order, so that the order of creation cannot stand in for the order by stamp and
  // number.
  for (const char* n : {"20200101-000000", "20200101-000000-2", "20200101-000000-3", "20200101-000000-10",
                        "20200101-000001", "20200101-000000-9"}) {
    put(std::string("game.cfg.") + n + ".bak", "old");
  }
  // Seven backups after the write, so two go: the plain name and -2. Sorting by bytes would have
  // removed -10 and -2 and kept the oldest.
  Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", "2"}});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(namesStarting("game.cfg."),
            (std::set<std::string>{"game.cfg.20200101-000000-3.bak", "game.cfg.20200101-000000-9.bak",
                                   "game.cfg.20200101-000000-10.bak", "game.cfg.20200101-000001.bak", r.value}));
}

TEST_F(GameFolder, TheBackupJustMadeIsNeverPruned) {
  // The clock was set back: the new backup sorts before the five there are, and still stays.
  put("game.cfg", "a = 1\n");
  for (int i = 1; i <= 5; ++i) put("game.cfg.2025010" + std::to_string(i) + "-000000.bak", "later");
  // Six backups now, one too many. By stamp the new one from 2024 would go, and with it the only
  // copy of the bytes just replaced; the oldest of the others, 20250101, goes in its place.
  Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", "2"}}, stoppedAt);
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value, "game.cfg.20240305-070809.bak");
  EXPECT_EQ(get(r.value), "a = 1\n");
  EXPECT_EQ(namesStarting("game.cfg."),
            (std::set<std::string>{r.value, "game.cfg.20250102-000000.bak", "game.cfg.20250103-000000.bak",
                                   "game.cfg.20250104-000000.bak", "game.cfg.20250105-000000.bak"}));
}

// A folder at the temporary file's path makes the write fail after the backup step. The error must
// reach the caller with game.cfg untouched, and the backup already made is not taken back.
TEST_F(GameFolder, FailedTemporaryFileLeavesTheFileAndKeepsTheBackup) {
  put("game.cfg", "a = 1\n");
  fs::create_directory(dir / "game.cfg.tmp");  // cannot be opened as a file
  Result<std::string> r = kvWrite(dir / "game.cfg", {{"a", "2"}});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(get("game.cfg"), "a = 1\n");
  EXPECT_EQ(namesStarting("game.cfg.").size(), 2u) << "the backup and the blocking folder";
}

// Both threads change different keys of the same file, and each write reads the whole file and
// puts it back. If two writes overlapped, one would restore the other's old value, or both would
// use the same temporary file or backup name. Both keys ending at 40 shows that the last write of
// each survived.
TEST_F(GameFolder, ConcurrentWritersOfOneFileLoseNothing) {
  put("game.cfg", "a = 0\r\nb = 0\r\n");
  constexpr int rounds = 40;
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& key) {
    for (int i = 1; i <= rounds; ++i) {
      // Failures are counted in an atomic and checked after both threads have joined.
      if (kvWrite(dir / "game.cfg", {{key, std::to_string(i)}}).err) ++failures;
    }
  };
  std::thread t1(writer, "a");
  std::thread t2(writer, "b");
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(get("game.cfg"), "a = 40\r\nb = 40\r\n");
}

// ---- Property: random values written into varied, real-looking files ----

// One generated line, with the parts the writer must recognise.
struct GenLine {
  // False for comments, headers and other text. Such a line has all of its bytes in head and
  // leaves value and tail empty.
  bool keyLine = false;
  std::string key;
  // Whether quotes already surround the value. They are part of head and tail, so a new value goes
  // between them as it is.
  bool quoted = false;
  std::string head;   // everything before the value (indent, key, sign, opening quote)
  std::string value;  // the value as read (without quotes)
  std::string tail;   // closing quote and the rest of the line
  // Empty only on a last line without a final newline.
  std::string ending;

  // The line with v in place of its value and every other byte as generated. Passing the line's
  // own value gives the original line.
  std::string bytes(const std::string& v) const { return head + v + tail + ending; }
};

// Source of random files. The generator is seeded by the caller, so a failing iteration comes up
// again on the next run with the same library.
struct Gen {
  std::mt19937 rng;
  explicit Gen(unsigned seed) : rng(seed) {}

  // A number from 0 to n - 1. n must be at least 1, as 0 - 1 would wrap to the largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) { return items[below(N)]; }

  // Both lengths are included: for 1 and 12 the length is 1 + below(12), so 1 to 12.
  std::string text(std::string_view alphabet, size_t minLen, size_t maxLen) {
    std::string s;
    size_t n = minLen + below(maxLen - minLen + 1);
    for (size_t i = 0; i < n; ++i) s.push_back(alphabet[below(alphabet.size())]);
    return s;
  }
  // Values a caller may write: bare ones cannot hold white space, "/" or ";"; none holds a quote.
  std::string bareValue() { return text("abcXYZ019._-+:*!~\xe9\xfc", 1, 12); }
  // May be empty, and may hold blanks, "/" and ";", which read back only from inside quotes.
  std::string quotedValue() { return text("abc XYZ 09/;=.-\xe9", 0, 20); }

  // Builds a line that the reader must accept, split where the writer has to cut. Two in five
  // lines are bare, one in five is empty and two in five are quoted.
  GenLine keyLine() {
    // Eight keys for up to 24 lines, so repeated keys come up often. Port and port are two keys,
    // since case counts.
    static const char* keys[] = {"game_name", "startdelay", "mp_wind", "Port", "port", "_x1", "avail_wpn_M4",
                                 "SendRate"};
    static const char* leads[] = {"", "", " ", "\t", "  \t"};
    static const char* signs[] = {"=", " = ", " = ", "\t=\t", " =", "=  "};
    // Each rest is empty or begins with a blank, "//" or ";", the places where a bare value ends.
    // Any other start would run into the value and make the expected one wrong.
    static const char* bareRests[] = {"", "", " ", "  // comment", "\t; note", "//c", ";c",
                                      " // has \"quotes\" = signs", " \xe9\xa9 latin"};
    static const char* emptyRests[] = {"", "//c", ";c"};
    static const char* quotedRests[] = {"", " // comment", " ; x", "trailing", " \"extra\"", "\xff"};
    GenLine l;
    l.keyLine = true;
    l.key = pick(keys);
    const std::string sign = pick(signs);
    l.head = std::string(pick(leads)) + l.key + sign;
    switch (below(5)) {
      case 0:
      case 1:
        l.value = bareValue();
        l.tail = pick(bareRests);
        break;
      case 2:
        // An empty bare value: the sign's trailing spacing absorbs any white space after it.
        l.tail = pick(emptyRests);
        break;
      default:
        l.quoted = true;
        l.head += '"';
        l.value = quotedValue();
        l.tail = std::string("\"") + pick(quotedRests);
    }
    return l;
  }

  // Lines that the reader must skip and the writer must keep. Several come close to a key line: a
  // name starting with a digit, a sign without a name, a name without a sign.
  GenLine otherLine() {
    static const char* others[] = {"", "   ", "// game_name = \"commented\"", "; startdelay = 5", "# hash = 1",
                                   "[Server]", "a.b = 1", "x-y = 2", "just text", "=value", "9key = 1",
                                   "\xff\xfe binary", "port"};
    GenLine l;
    l.head = pick(others);
    return l;
  }

  std::vector<GenLine> file() {
    std::vector<GenLine> lines(1 + below(24));
    const size_t endings = below(3);  // LF, CRLF, or mixed
    for (GenLine& l : lines) {
      // Two lines in three are key lines.
      l = below(3) ? keyLine() : otherLine();
      l.ending = endings == 0 ? "\n" : endings == 1 ? "\r\n" : (below(2) ? "\n" : "\r\n");
    }
    // Half of the files end without a newline, which a write must not add when it only replaces
    // values.
    if (below(2)) lines.back().ending.clear();
    return lines;
  }
};

// The file's bytes, with the lines whose index is in replaced carrying a new value. Left at its
// default, it gives the original file.
std::string joinLines(const std::vector<GenLine>& lines, const std::map<size_t, std::string>& replaced = {}) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto it = replaced.find(i);
    out += lines[i].bytes(it == replaced.end() ? lines[i].value : it->second);
  }
  return out;
}

// How a value must appear in a bare line to read back as written: quoted when it is empty with
// text after it, or holds white space, "/" or ";".
std::string expectedBare(const std::string& v, const std::string& rest) {
  // The rest counts even when it is a single blank: an empty value before it becomes "", while
  // with nothing after it the value stays empty without quotes.
  const bool quote = (v.empty() && !rest.empty()) || v.find_first_of(" \t/;") != std::string::npos;
  return quote ? "\"" + v + "\"" : v;
}

// Each round compares three things with a prediction made without the writer: the new file byte
// for byte, the backup, and the values read back.
TEST_F(GameFolder, RandomWritesKeepEveryOtherByteAndRoundTrip) {
  Gen gen(20240611);
  const fs::path file = dir / "game.cfg";
  for (int iteration = 0; iteration < 300; ++iteration) {
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    std::vector<GenLine> lines = gen.file();
    const std::string original = joinLines(lines);

    // The first key line of each key is the key's line.
    std::map<std::string, size_t> first;
    for (size_t i = 0; i < lines.size(); ++i) {
      // emplace does nothing when the key is already there, so the earliest line keeps its place.
      if (lines[i].keyLine) first.emplace(lines[i].key, i);
    }
    Changes current;
    for (const auto& [key, i] : first) current[key] = lines[i].value;
    // The reader must agree with the generated parts before any write. Otherwise a mismatch
    // further down could come from either side.
    ASSERT_EQ(kvValues(original), current);

    // Any allowed value goes into any line, bare or quoted.
    Changes changes;
    // The expected text by line index, next to the changes by key that kvWrite gets.
    std::map<size_t, std::string> replaced;
    for (const auto& [key, i] : first) {
      // About a third of the keys are left out, so key lines that must stay untouched are covered
      // too. Only keys found in the file are changed, so no line is appended here.
      if (gen.below(3) == 0) continue;
      std::string v = gen.below(2) ? gen.quotedValue() : gen.bareValue();
      changes[key] = v;
      // A quoted line takes the value as it is, whereas a bare one may need quotes of its own: b/c
      // becomes "b/c".
      replaced[i] = lines[i].quoted ? v : expectedBare(v, lines[i].tail);
    }

    put("game.cfg", original);
    Result<std::string> r = kvWrite(file, changes);
    ASSERT_FALSE(r.err) << r.err.text;
    ASSERT_EQ(get("game.cfg"), joinLines(lines, replaced)) << "original:\n" << original;
    ASSERT_EQ(get(r.value), original);
    Changes want = current;
    for (const auto& [key, v] : changes) want[key] = v;
    EXPECT_EQ(kvValues(get("game.cfg")), want);
  }
}

}  // namespace
}  // namespace tvn::test
