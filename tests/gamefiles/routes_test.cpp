// The two option routes (server/api_options.cpp), and the rule that Remote Admin passwords stay in admin.cfg.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/json.h"
#include "fixture.h"
#include "gamefiles/admin.h"
#include "gamefiles/options.h"
#include "server/api_options.h"
#include "gameproc/process.h"
#include "activity/log.h"
#include "tools/harness/harness.h"


namespace tvn::test {
namespace {

// Calls the two route functions directly, with no socket or router between. Each helper turns the
// returned result into an HttpResponse through writeResult, so the tests can check the status and
// exact body text.
struct Routes : GameFolder {
  void SetUp() override {
    GameFolder::SetUp();
    // Another program on this machine may be running as the game; the routes would then refuse.
    if (joRunning()) GTEST_SKIP() << "a JointOps.exe process is running on this machine";
  }

  // The tvn:: prefix is needed here and in postOptions: inside the struct the plain name finds
  // this member, which hides the free function.
  HttpResponse getOptions() const {
    HttpRequest req;
    req.method = "GET";
    req.path = req.target = "/api/options";
    HttpResponse res;
    writeResult(res, tvn::getOptions(ApiCall{req, {}}));
    return res;
  }

  HttpResponse postOptions(const std::string& body) const {
    HttpRequest req;
    req.method = "POST";
    req.path = req.target = "/api/options";
    req.body = body;
    HttpResponse res;
    writeResult(res, tvn::postOptions(ApiCall{req, {}}));
    return res;
  }
};

// Uses EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// one. After a parse failure the test therefore goes on with whatever value the result holds.
Json bodyOf(const HttpResponse& res) {
  Result<Json> j = parseFirstJson(res.body);
  EXPECT_FALSE(j.err) << res.body;
  return j.value;
}

TEST_F(Routes, GetAnswersTheSchemaAndWhetherTheGameRuns) {
  put("game.cfg", "mp_wind = 1\r\n");
  HttpResponse res = getOptions();
  EXPECT_EQ(res.status, 200);
  // The whole text is compared, so key order and the closing newline count too. The value stays
  // the string "1" although the kind is bool.
  EXPECT_EQ(res.body,
            R"j({"options":[{"file":"cfg","group":"Gameplay","key":"mp_wind","label":"Wind affects bullets",)j"
            R"j("kind":"bool","value":"1"}],"running":false})j"
            "\n");

  // With no editable key in the file, options is null rather than an empty array, and the answer
  // is still a normal one.
  put("game.cfg", "// nothing we edit\r\nremote_admin_port = 40000\r\n");
  EXPECT_EQ(getOptions().body, "{\"options\":null,\"running\":false}\n");

  fs::remove(dir / "game.cfg");
  res = getOptions();
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(bodyOf(res)["error"].get<std::string>().starts_with("cannot read game.cfg: ")) << res.body;
}

TEST_F(Routes, PostRefusesBodiesItCannotRead) {
  const std::string sample = "mp_wind = 0\r\n";
  put("game.cfg", sample);
  // The last body mixes a valid string value with a boolean: one value of the wrong type refuses
  // the whole request, so the valid change is not saved either.
  const char* bodies[] = {
      "",
      "not json",
      "[]",
      R"({"changes": []})",
      R"({"changes": "cfg:mp_wind=1"})",
      R"({"changes": {"cfg:mp_wind": 1}})",
      R"({"changes": {"cfg:mp_wind": null}})",
      R"({"changes": {"cfg:mp_wind": "1", "cfg:x": true}})",
  };
  for (const char* body : bodies) {
    HttpResponse res = postOptions(body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.body, "{\"error\":\"Invalid request\"}\n") << body;
  }
  EXPECT_EQ(names(), (std::set<std::string>{"game.cfg"}));
  EXPECT_EQ(get("game.cfg"), sample);
}

TEST_F(Routes, PostAnswersRefusalsWith400) {
  put("game.cfg", "mp_wind = 0\r\n");
  // A missing, null or empty changes object counts as "no changes", unlike the empty array in the
  // test above, which is an invalid request.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"{}", "no changes"},
      {R"({"changes": null})", "no changes"},
      {R"({"changes": {}})", "no changes"},
      {R"({"changes": {"cfg:mp_wind": "yes"}})", "Wind affects bullets: choose on or off"},
      {R"({"changes": {"cfg:remote_admin_port": "1"}})", "cfg:remote_admin_port cannot be changed here"},
  };
  for (const Case& c : cases) {
    HttpResponse res = postOptions(c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(bodyOf(res)["error"], c.error) << c.body;
  }
  EXPECT_EQ(names(), (std::set<std::string>{"game.cfg"}));
}

TEST_F(Routes, PostSavesAndLogsTheBackup) {
  put("game.cfg", "mp_wind = 0\r\njoin_password = \"\"\r\n");
  // The upper-case key is accepted as "changes", " 1 " is saved without its spaces, and the
  // password is written inside the quotes the file uses.
  HttpResponse res = postOptions(R"({"CHANGES": {"cfg:mp_wind": " 1 ", "cfg:join_password": "letmein"}})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
  EXPECT_EQ(get("game.cfg"), "mp_wind = 1\r\njoin_password = \"letmein\"\r\n");
  // The dot at the end of the prefix keeps game.cfg itself out of the set. The size must be
  // asserted before begin() is dereferenced below.
  std::set<std::string> backups = namesStarting("game.cfg.");
  ASSERT_EQ(backups.size(), 1u);
  std::vector<LogEntry> tail = logTail(1);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].Kind, "ok");
  EXPECT_EQ(tail[0].Text, "Saved 2 game setting(s). Backup: " + *backups.begin());
}

// A stand-in game process: a copy of sleep named JointOps.exe, ended when the test ends.
struct FakeGame {
  harness::Child child;
  explicit FakeGame(const fs::path& folder) {
    const fs::path exe = folder / "JointOps.exe";
    std::error_code ec;
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing, ec);
    fs::permissions(exe, fs::perms::owner_all, ec);
    started = !ec && !child.start(harness::Launch{{exe.string(), "20"}});
  }
  // This initializer runs before the constructor body, although it stands after it, so the result
  // assigned there is kept.
  bool started = false;
};

// Built on GameFolder, not Routes, so a game that is already running does not skip it; the
// requests are therefore made by hand.
TEST_F(GameFolder, PostWhileTheGameRunsIsRefusedUntouched) {
  const std::string sample = "mp_wind = 0\r\n";
  put("game.cfg", sample);
  FakeGame game(dir);  // the game of the configured folder
  ASSERT_TRUE(game.started);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!joRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(joRunning());

  HttpRequest req;
  req.method = "POST";
  req.path = req.target = "/api/options";
  req.body = R"({"changes": {"cfg:mp_wind": "1"}})";
  HttpResponse res;
  writeResult(res, tvn::postOptions(ApiCall{req, {}}));
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "{\"error\":\"Stop the server first. The game overwrites game.cfg when it exits.\"}\n");
  EXPECT_EQ(names(), (std::set<std::string>{"JointOps.exe", "game.cfg"})) << "no backup, no temporary file";
  EXPECT_EQ(get("game.cfg"), sample);

  HttpResponse got;
  writeResult(got, tvn::getOptions(ApiCall{req, {}}));
  EXPECT_EQ(bodyOf(got)["running"], true);
}

// Binary mode keeps the bytes as stored, with no line-end translation.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(GameFolder, RemoteAdminPasswordsStayInAdminCfg) {
  const std::string oldPass = "Old-Secret-4711";
  const std::string newPass = "New-Secret-0815";
  put("game.cfg", "remote_admin_port = 1\r\n");
  put("admin.cfg", "admin " + oldPass + " 7F\r\n");
  const size_t logBefore = logTail(logCapacity).size();

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The calls that return an error are expected to be false, meaning no error, while checkPassword
  // must be true. Together they replace the old password, change the rights and read the new
  // password back, all while output is captured.
  EXPECT_FALSE(enableRAT(dir, 40000, "admin", newPass, "127.0.0.1"));
  EXPECT_FALSE(setChatRights("admin"));
  EXPECT_TRUE(checkPassword(newPass));
  EXPECT_EQ(adminPassword(), newPass);
  // "bad pass" has 8 characters, within 6 to 40, so it is the space that gets it refused.
  EXPECT_EQ(enableRAT(dir, 40000, "admin", "bad pass", "").text, "password: 6 to 40 characters, no spaces");
  // Both captures end before the searches below, so that their failure messages are printed
  // instead of captured.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  for (const std::string& secret : {oldPass, newPass}) {
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(err.find(secret), std::string::npos);
    for (const LogEntry& e : logTail(logCapacity)) EXPECT_EQ(e.Text.find(secret), std::string::npos) << e.Text;
  }
  EXPECT_EQ(logTail(logCapacity).size(), logBefore);
  // Only admin.cfg and its own backups hold them (config.json and game.cfg do not).
  size_t scanned = 0;
  // Walks from root rather than dir, so that files outside the game folder are searched as well.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++scanned;
    // Skipped by prefix, which covers the backups too. The file has already been counted, so it
    // still adds to scanned.
    if (e.path().filename().string().starts_with("admin.cfg")) continue;
    const std::string bytes = slurp(e.path());
    for (const std::string& secret : {oldPass, newPass}) EXPECT_EQ(bytes.find(secret), std::string::npos) << e.path();
  }
  // Without this minimum, a walk that found no files would pass without having searched anything.
  EXPECT_GE(scanned, 4u) << "config.json, game.cfg and its backup, admin.cfg";
}

}  // namespace
}  // namespace tvn::test
