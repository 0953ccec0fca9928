// The audit trail on files in a temporary folder: the lines, the rotation at a small limit, a
// torn last line, the masking of secrets, the route's filters and paging, and the CSV form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "activity/log.h"
#include "audit/audit.h"
#include "server/api_audit.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& f) { return harness::fileText(f); }

// Splits on the newline alone. Text after the last newline is returned as a line of its own, so
// "a\nb" and "a\nb\n" both give two lines and a torn end stays visible to the tests.
std::vector<std::string> fileLines(const fs::path& f) {
  std::vector<std::string> out;
  std::string text = fileText(f), cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The text "did " + target is built before target is moved from, because a braced list is
// evaluated left to right. A time of 0 asks the store to fill in its own clock.
AuditLine sample(int64_t time, std::string kind, std::string target, std::string who = "127.0.0.1 abc123") {
  return AuditLine{time, std::move(who), std::move(kind), "did " + target, std::move(target), "ok"};
}

// Calls the route's handler directly on the given store, with no server in between. Without a "?",
// find gives npos and substr keeps the whole target as the path.
HttpResponse get(AuditStore& store, const std::string& target) {
  HttpRequest req;
  req.method = "GET";
  req.target = target;
  req.path = target.substr(0, target.find('?'));
  HttpResponse res;
  serveAuditFrom(store, req, res);
  return res;
}

// Compares names exactly, case included, and returns the first match. A missing header gives an
// empty string, just as an empty one would.
std::string header(const HttpResponse& res, std::string_view name) {
  for (const auto& [k, v] : res.headers)
    if (k == name) return v;
  return {};
}

TEST(AuditFile, OneJsonLinePerChangeOwnerOnlyAndReadBackNewestFirst) {
  test::TempDir dir;
  // The folder "Tolvane" does not exist yet, so the first write has to create it. The fixed clock
  // makes the stamped time predictable.
  AuditStore store(dir.path / "Tolvane", auditRotateBytes, [] { return int64_t{1765000000}; });
  audit(store, AuditLine{0, "127.0.0.1 abc123", "setting", "Game option changed", "game.cfg:MaxPlayers = 32", ""});
  audit(store, sample(1765000100, "action", "Viper"));
  const fs::path file = dir.path / "Tolvane" / "audit.jsonl";
  std::vector<std::string> lines = fileLines(file);
  ASSERT_EQ(lines.size(), 2u);
  std::optional<AuditLine> first = parseAuditLine(lines[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->time, 1765000000);  // from the store's clock
  EXPECT_EQ(first->outcome, "ok");      // an empty outcome is a success
  EXPECT_EQ(first->target, "game.cfg:MaxPlayers = 32");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  AuditPage page = readAudit(store, {}, 0, 10);
  EXPECT_EQ(page.total, 2u);
  ASSERT_EQ(page.lines.size(), 2u);
  EXPECT_EQ(page.lines[0].target, "Viper");
}

TEST(AuditFile, RotatesAtTheLimitKeepingFourOlderFiles) {
  test::TempDir dir;
  int64_t t = 1765000000;
  // The clock moves on one second per call, so the 150 lines get the times 1765000001 to
  // 1765000150 and a lost or repeated line shows as a gap or a double.
  AuditStore store(dir.path, 2000, [&] { return ++t; });
  // About 100 bytes a line: 20 a file; 150 lines make more than five files' worth.
  for (int i = 0; i < 150; ++i) audit(store, sample(0, "action", "player" + std::to_string(i)));
  // File 0 is the one being written, 1 to 4 are the older ones. The limit is inclusive: a file may
  // reach 2000 bytes but not pass it.
  for (int n = 0; n <= 4; ++n) {
    const fs::path f = auditFile(store, n);
    ASSERT_TRUE(fs::exists(f)) << f;
    EXPECT_LE(fs::file_size(f), 2000u) << f;
  }
  EXPECT_FALSE(fs::exists(dir.path / "audit.5.jsonl"));
  // The newest lines come first, in order, across the files; the oldest were dropped.
  AuditPage page = readAudit(store, {}, 0, 1000);
  // Stops here if too little was kept, since the loop below would pass without checking anything
  // on an empty page. A total under 150 shows that lines really were dropped.
  ASSERT_GT(page.total, 60u);
  EXPECT_LT(page.total, 150u);
  for (size_t i = 0; i < page.lines.size(); ++i) {
    EXPECT_EQ(page.lines[i].target, "player" + std::to_string(149 - i));
    // After the last write t is the time of player149, so entry 0 must carry t, entry 1 must be
    // player148 with t - 1, and so on. This holds only if the clock is read once per line.
    EXPECT_EQ(page.lines[i].time, t - static_cast<int64_t>(i));
  }
  // The newest older file follows straight on from the current one.
  std::optional<AuditLine> lastOfOlder = parseAuditLine(fileLines(auditFile(store, 1)).back());
  // Within a file the oldest line stands first, so the end of file 1 meets the start of file 0.
  // Times one second apart mean that the rotation lost no line between them.
  std::optional<AuditLine> firstOfCurrent = parseAuditLine(fileLines(auditFile(store, 0)).front());
  ASSERT_TRUE(lastOfOlder && firstOfCurrent);
  EXPECT_EQ(lastOfOlder->time + 1, firstOfCurrent->time);
}

TEST(AuditFile, ATornLastLineIsSkippedAndTheNextLineStartsOnItsOwn) {
  test::TempDir dir;
  const fs::path file = dir.path / "audit.jsonl";
  const std::string whole = auditJson(sample(1765000000, "console", "first"));
  // A crash in the middle of the second line, and a line that is no record at all.
  ASSERT_FALSE(harness::putFile(file, whole + "\nnot json\n" + whole.substr(0, whole.size() / 2)));
  AuditStore store(dir.path, auditRotateBytes, [] { return int64_t{1765000500}; });
  AuditPage before = readAudit(store, {}, 0, 10);
  ASSERT_EQ(before.total, 1u);
  EXPECT_EQ(before.lines[0].target, "first");

  // The file ends in half a record without a newline. The append has to end that line first, or
  // the new record would be glued to the half and neither could be read.
  audit(store, sample(0, "console", "after"));
  std::vector<std::string> lines = fileLines(file);
  // The four lines are the whole record, "not json", the half record and the new one. Reading
  // skips the two in the middle, hence the total of 2 below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], whole.substr(0, whole.size() / 2));  // the torn line is kept as it was
  std::optional<AuditLine> after = parseAuditLine(lines[3]);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->target, "after");
  AuditPage page = readAudit(store, {}, 0, 10);
  ASSERT_EQ(page.total, 2u);
  EXPECT_EQ(page.lines[0].target, "after");
  EXPECT_EQ(page.lines[1].target, "first");
}

TEST(AuditFile, AWriteFailureIsLoggedOnceAndNeverThrown) {
  test::TempDir dir;
  // A plain file in the parent's place makes creating the folder below it fail, whatever rights
  // the test runs with.
  ASSERT_FALSE(harness::putFile(dir.path / "blocked", "a file where the folder should be"));
  AuditStore store(dir.path / "blocked" / "Tolvane");
  // The log may already hold such entries from before, so the test compares the count before and
  // after instead of expecting exactly one.
  const auto failures = [] {
    int n = 0;
    for (const LogEntry& e : logTail(logCapacity)) n += e.Text.starts_with("Could not write the audit trail") ? 1 : 0;
    return n;
  };
  const int before = failures();
  // Three failed writes in a row may add one log entry between them. An exception from any of them
  // would fail the test here.
  for (int i = 0; i < 3; ++i) audit(store, sample(1765000000, "action", "x"));
  EXPECT_EQ(failures(), before + 1);
}

TEST(AuditMask, SecretsNeverShow) {
  struct Case {
    std::string key, value, shown;
  };
  // A password key keeps its name and hides the value, whatever its case. For the notify address
  // not even a placeholder is shown, just that it changed.
  const Case settings[] = {
      {"game.cfg:MaxPlayers", "32", "game.cfg:MaxPlayers = 32"},
      {"game.cfg:join_password", "hunter2", "game.cfg:join_password = ***"},
      {"AdminPass", "x", "AdminPass = ***"},
      {"PASSWORD", "x", "PASSWORD = ***"},
      {"notify_url", "https://hooks.example/secret", "notify_url changed"},
      {"NotifyURL", "https://hooks.example/secret", "NotifyURL changed"},
  };
  for (const Case& c : settings) EXPECT_EQ(maskedSetting(c.key, c.value), c.shown) << c.key;

  // Masking runs to the end of the command, so "two words" becomes a single *** and the 15 after
  // bob's password goes too. LOGIN hides the user name as well, because "login hunter2" may hold
  // just the password. The typed case of the words is kept.
  const std::pair<std::string, std::string> commands[] = {
      {"PLAYER LIST", "PLAYER LIST"},
      {"SET FriendlyFire 1", "SET FriendlyFire 1"},
      {"SET join_password hunter2", "SET join_password ***"},
      {"set AdminPassword  two words", "set AdminPassword ***"},
      {"LOGIN admin hunter2", "LOGIN ***"},
      {"login hunter2", "login ***"},
      {"USER ADD bob PASSWORD hunter2 15", "USER ADD bob PASSWORD ***"},
      {"PASS hunter2", "PASS ***"},
  };
  for (const auto& [typed, shown] : commands) EXPECT_EQ(maskedCommand(typed), shown) << typed;
}

TEST(AuditRoute, FiltersPagingAndBadQueries) {
  test::TempDir dir;
  AuditStore store(dir.path);
  audit(store, AuditLine{1765000000, "192.168.1.5 aaaaaa", "login", "Sign in", "", "ok"});
  audit(store, AuditLine{1765000100, "192.168.1.5 aaaaaa", "action", "Kick player", "Viper_Ünïcode", "ok"});
  audit(store, AuditLine{1765086400, "bot", "bot", "Kicked for bad language", "Tango", "ok"});
  audit(store, AuditLine{1765172800, "127.0.0.1 bbbbbb", "action", "Ban player", "viper", "Remote Admin did not answer"});

  struct Case {
    std::string query;
    size_t total;
    std::vector<std::string> whats;  // of the page, in order
  };
  // Kind must match whole, while player, text and who match a part. Player ignores case beyond
  // ASCII too: the query's small ü finds the stored Ü. Both ends of from and to are included. The
  // total counts the matches before paging, so offset=9 gives an empty page but still 4.
  const Case cases[] = {
      {"", 4, {"Ban player", "Kicked for bad language", "Kick player", "Sign in"}},
      {"kind=action", 2, {"Ban player", "Kick player"}},
      {"kind=act", 0, {}},  // exact
      {"player=VIPER", 2, {"Ban player", "Kick player"}},
      {"player=%C3%BCn%C3%AF", 1, {"Kick player"}},  // percent-decoded UTF-8
      {"text=did+not+answer", 1, {"Ban player"}},
      {"text=BOT", 1, {"Kicked for bad language"}},
      {"who=192.168", 2, {"Kick player", "Sign in"}},
      {"from=1765000100&to=1765086400", 2, {"Kicked for bad language", "Kick player"}},
      {"limit=2", 4, {"Ban player", "Kicked for bad language"}},
      {"offset=2&limit=1", 4, {"Kick player"}},
      {"offset=9", 4, {}},
  };
  for (const Case& c : cases) {
    HttpResponse res = get(store, "/api/audit?" + c.query);
    // Stops before the parse, which would throw if an error answer's body were not JSON.
    ASSERT_EQ(res.status, 200) << c.query;
    Json j = Json::parse(res.body);
    EXPECT_EQ(j["total"], c.total) << c.query;
    std::vector<std::string> whats;
    for (const Json& l : j["lines"]) whats.push_back(l["what"]);
    EXPECT_EQ(whats, c.whats) << c.query;
  }
  Json one = Json::parse(get(store, "/api/audit?limit=1").body);
  EXPECT_EQ(one["offset"], 0);
  EXPECT_EQ(one["limit"], 1);
  // Compares the whole object, so an extra field or a time sent as text would fail as well.
  EXPECT_EQ(one["lines"][0], (Json{{"time", 1765172800}, {"who", "127.0.0.1 bbbbbb"}, {"kind", "action"},
                                   {"what", "Ban player"}, {"target", "viper"}, {"outcome", "Remote Admin did not answer"}}));
  EXPECT_EQ(Json::parse(get(store, "/api/audit").body)["limit"], 100);
  // A limit that is too large is cut to 500 and still answered, unlike the malformed values below,
  // which get a 400.
  EXPECT_EQ(Json::parse(get(store, "/api/audit?limit=100000").body)["limit"], 500);
  for (const char* bad : {"limit=-1", "offset=x", "from=2026-12-01", "to=1.5", "format=xml"})
    EXPECT_EQ(get(store, std::string("/api/audit?") + bad).status, 400) << bad;
}

TEST(AuditRoute, CsvQuotesAndGuardsFormulasAndKeepsTheFilters) {
  test::TempDir dir;
  AuditStore store(dir.path);
  // These four lines cover the first characters a spreadsheet may take for a formula: =, -, +, @
  // and a tab. The second also needs CSV quoting, for its comma, quotes and newline.
  audit(store, AuditLine{1765000000, "127.0.0.1 aaaaaa", "console", "Console command", "=HYPERLINK(\"http://x\")", "ok"});
  audit(store, AuditLine{1765000001, "127.0.0.1 aaaaaa", "action", "Kick player", "a, \"quoted\"\nname", "-1 error"});
  audit(store, AuditLine{1765000002, "bot", "bot", "Kicked", "+plus", "@at"});
  audit(store, AuditLine{1765000003, "bot", "bot", "Kicked", "\ttab", "ok"});

  HttpResponse res = get(store, "/api/audit?format=csv&limit=1&kind=action");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(header(res, "Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(header(res, "Content-Disposition"), "attachment; filename=\"tolvane-audit.csv\"");
  // Rows end in CRLF, while the newline inside the quoted name stays as it was. The outcome "-1
  // error" gets an apostrophe but no quotes, as nothing in it needs them.
  EXPECT_EQ(res.body,
            "time,time_utc,who,kind,what,target,outcome\r\n"
            "1765000001,2025-12-06 05:46:41,127.0.0.1 aaaaaa,action,Kick player,\"a, \"\"quoted\"\"\nname\",'-1 error\r\n");

  const std::string all = get(store, "/api/audit?format=csv&limit=1").body;  // no paging in the CSV
  // The apostrophe stands inside the quotes, so it has to be added before the field is quoted and
  // its inner quotes doubled.
  EXPECT_NE(all.find(",\"'=HYPERLINK(\"\"http://x\"\")\","), std::string::npos) << all;
  EXPECT_NE(all.find(",'+plus,'@at\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find(",'\ttab,ok\r\n"), std::string::npos) << all;
}

}  // namespace
}  // namespace tvn
