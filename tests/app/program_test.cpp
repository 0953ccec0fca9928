// The real program, started as a child process with its own settings folder, a free port and
// --background.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/platform.h"
#include "server/http_server.h"
#include "server/page.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

// A settings folder whose config.json names the port, and the program started over it.
struct Started {
  explicit Started(int webPort) {
    test::writeConfig(appdata.path, Json{{"web_port", webPort}});
  }
  std::unique_ptr<test::Program> start() {
    return std::make_unique<test::Program>(std::vector<std::string>{}, std::map<std::string, std::string>{{"APPDATA", appdata.path.string()}});
  }
  // The web port in config.json now (-1 when unreadable).
  int savedPort() const {
    Json j = test::readConfig(appdata.path);
    return j.is_object() && j.contains("web_port") ? j["web_port"].get<int>() : -1;
  }
  test::TempDir appdata;
};

// The page as the program embeds it (web/index.html naming the other files by their hashed names).
std::string pageFile() { return std::string(pageBytes()); }

TEST(Program, ServesPingPageAndRefusals) {
  int port = test::freePort();
  Started s(port);
  auto p = s.start();
  ASSERT_TRUE(p->waitListening()) << p->err();
  EXPECT_EQ(p->port(), port);
  EXPECT_NE(p->out().find("Tolvane listening on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos);

  test::HttpReply ping = test::httpRequest(port, "GET", "/api/ping");
  EXPECT_EQ(ping.status, 200) << ping.error;
  EXPECT_EQ(ping.body, "{\"app\":\"tvn\",\"version\":\"1.0.0-beta.1\"}\n");
  EXPECT_EQ(ping.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ping.header("X-Frame-Options"), "DENY");

  test::HttpReply page = test::httpRequest(port, "GET", "/", {{"Host", "localhost:" + std::to_string(port)}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, pageFile());
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'self'; "), std::string::npos);

  test::HttpReply head = test::httpRequest(port, "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(pageFile().size()));
  EXPECT_EQ(head.body, "");

  struct Case {
    const char* method;
    const char* path;
    test::Headers headers;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/index.html", {}, 404, "404 page not found\n"},
      {"GET", "/api/nothing", {}, 404, "404 page not found\n"},
      {"POST", "/api/ping", {{"X-TVN", "1"}}, 405, "Method Not Allowed\n"},
      {"POST", "/api/ping", {}, 403, "Forbidden\n"},
      {"POST", "/api/ping", {{"X-TVN", "true"}}, 403, "Forbidden\n"},
      {"POST", "/api/ping", {{"X-TVN", "01"}}, 403, "Forbidden\n"},
      {"GET", "/api/ping", {{"Host", "evil.example.com"}}, 403, "Forbidden\n"},
      {"OPTIONS", "/api/ping", {{"Origin", "http://evil.example.com"}}, 405, "Method Not Allowed\n"},
  };
  for (const Case& c : cases) {
    test::HttpReply r = test::httpRequest(port, c.method, c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r.has("Access-Control-Allow-Origin"));
    if (c.status == 405) {
      EXPECT_EQ(r.header("Allow"), "GET, HEAD");
    }
  }
}

TEST(Program, FallsBackToTheNextPortAndSavesIt) {
  int base = test::freePortRun(2);
  ASSERT_NE(base, 0);
  test::PortBlocker taken(base);
  ASSERT_TRUE(taken.ok);
  Started s(base);
  auto p = s.start();
  ASSERT_TRUE(p->waitListening()) << p->err();
  EXPECT_EQ(p->port(), base + 1);
  EXPECT_EQ(s.savedPort(), base + 1);
  EXPECT_EQ(test::httpRequest(base + 1, "GET", "/api/ping").status, 200);
}

TEST(Program, AllTenPortsTakenIsFatalAndKeepsThePort) {
  int base = test::freePortRun(10);
  ASSERT_NE(base, 0);
  std::vector<std::unique_ptr<test::PortBlocker>> taken;
  for (int i = 0; i < 10; ++i) {
    taken.push_back(std::make_unique<test::PortBlocker>(base + i));
    ASSERT_TRUE(taken.back()->ok);
  }
  Started s(base);
  auto p = s.start();
  EXPECT_EQ(p->waitExit(), 1);
  EXPECT_EQ(p->err(), "Tolvane: Could not start the web page: listen tcp 127.0.0.1:" + std::to_string(base + 9) +
                          ": bind: address already in use\n");
  EXPECT_EQ(p->out().find("listening on"), std::string::npos);
  EXPECT_EQ(s.savedPort(), base);
}

TEST(Program, SecondStartHandsOverAndEnds) {
  int port = test::freePort();
  Started s(port);
  auto first = s.start();
  ASSERT_TRUE(first->waitListening()) << first->err();

  auto second = s.start();
  EXPECT_EQ(second->waitExit(), 0);
  EXPECT_EQ(second->out(), "");
  EXPECT_EQ(s.savedPort(), port);
  EXPECT_TRUE(first->running());
  EXPECT_EQ(test::httpRequest(port, "GET", "/api/ping").status, 200);
}

// Another account's server on the configured port answers the ping with the right body but
// cannot prove it is this user's program: the start does not hand over to it (which would send
// the owner's browser to that server, or end a background start with nothing serving), it
// takes the next port.
TEST(Program, APingAnswerWithoutTheProofIsAnotherProgramOnThePort) {
  int base = test::freePortRun(2);
  ASSERT_NE(base, 0);
  auto listener = openListener("127.0.0.1:" + std::to_string(base));
  ASSERT_FALSE(listener.err) << listener.err.text;
  auto lookAlike = startServer(std::move(listener.value), [](const HttpRequest&, HttpResponse& res) {
    res.status = 200;
    setHeader(res, "Content-Type", "application/json; charset=utf-8");
    res.body = "{\"app\":\"tvn\",\"version\":\"1.0.0-beta.1\"}\n";
  });
  Started s(base);
  auto p = s.start();
  ASSERT_TRUE(p->waitListening()) << "exit " << p->waitExit(0ms).value_or(-1) << ": " << p->out() << p->err();
  EXPECT_EQ(p->port(), base + 1);
  EXPECT_EQ(s.savedPort(), base + 1);

  // A second start does recognise the real one on the next port, by its proof.
  auto second = s.start();
  EXPECT_EQ(second->waitExit(), 0);
  EXPECT_EQ(second->out(), "");
  closeServer(*lookAlike);
}

// Before the setup, loopback alone opens nothing: the start writes a token only the owner can
// read and prints the address that carries it; that address gives the browser the setup cookie.
TEST(Program, TheSetupNeedsTheTokenTheStartWroteAndPrinted) {
  int port = test::freePort();
  Started s(port);
  test::TempDir home;
  test::TempDir game;
  ASSERT_FALSE(harness::putFile(game.path / "JointOps.exe", "not a program"));
  ASSERT_FALSE(harness::putFile(game.path / "game.cfg", "remote_admin_port = 40123\r\n"));
  ASSERT_FALSE(harness::putFile(game.path / "admin.cfg", "admin\tsecret1\tFF\r\n"));
  test::Program p({}, {{"APPDATA", s.appdata.path.string()}, {"XDG_CONFIG_HOME", home.path.string()}});
  ASSERT_TRUE(p.waitListening()) << p.err();

  const std::filesystem::path folder = s.appdata.path / "Tolvane";
  std::string token = harness::fileText(folder / "setup-token");
  while (!token.empty() && token.back() == '\n') token.pop_back();
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(platform::fileMode(folder / "setup-token").value, 0600u);
  EXPECT_EQ(platform::fileMode(folder / "instance-key").value, 0600u);
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/?setup=" + token;
  EXPECT_NE(p.out().find("Finish the setup at " + address + "\n"), std::string::npos) << p.out();

  const test::Headers post{{"X-TVN", "1"}, {"Content-Type", "application/json"}};
  const std::string check = Json{{"dir", "/nowhere"}}.dump();
  const std::string refusal = "{\"error\":\"Open Tolvane from its menu entry or the address it printed to finish the setup.\"}\n";
  test::HttpReply scan = test::httpRequest(port, "GET", "/api/setup/scan");
  EXPECT_EQ(scan.status, 403);
  EXPECT_EQ(scan.body, refusal);
  test::HttpReply refused = test::httpRequest(port, "POST", "/api/setup/check", post, check);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, refusal);

  // Another last character, so the wrong token never equals the right one by chance.
  const std::string wrongToken = token.substr(0, 42) + (token.back() == 'A' ? 'B' : 'A');
  test::HttpReply wrong = test::httpRequest(port, "GET", "/?setup=" + wrongToken);
  EXPECT_EQ(wrong.status, 303);
  EXPECT_EQ(wrong.header("Location"), "/");
  EXPECT_FALSE(wrong.has("Set-Cookie"));

  test::HttpReply right = test::httpRequest(port, "GET", "/?setup=" + token);
  EXPECT_EQ(right.status, 303);
  EXPECT_EQ(right.header("Location"), "/");
  EXPECT_EQ(right.header("Set-Cookie"), "tvn_setup=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  test::Headers withCookie = post;
  withCookie.emplace_back("Cookie", "tvn_setup=" + token);
  test::HttpReply allowed = test::httpRequest(port, "POST", "/api/setup/check", withCookie, check);
  EXPECT_EQ(allowed.status, 400);
  EXPECT_EQ(allowed.body, "{\"error\":\"That folder does not exist.\"}\n");

  // The save closes the token: the file is gone and the setup routes need a login.
  const std::string save =
      Json{{"dir", game.path.string()}, {"rat_host", "127.0.0.1"}, {"rat_user", "admin"}, {"web_port", port}}.dump();
  test::HttpReply saved = test::httpRequest(port, "POST", "/api/setup/save", withCookie, save);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_FALSE(std::filesystem::exists(folder / "setup-token"));
  test::HttpReply after = test::httpRequest(port, "POST", "/api/setup/check", withCookie, check);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, "{\"error\":\"Not logged in\"}\n");
  EXPECT_FALSE(test::httpRequest(port, "GET", "/?setup=" + token).has("Set-Cookie"));
}

// The setup save that moves the web page to another port answers before the old server closes,
// also while the start at log-in is written and systemd takes its time to read it (a stand-in
// systemctl that records its calls and pauses 1.5 s); the start at log-in is only touched when
// the save changes it.
TEST(Program, TheSetupSaveAnswersBeforeThePageMoves) {
  struct Case {
    const char* name;
    bool autostart;
    bool reloads;  // systemctl is asked to read the units again
  };
  const Case cases[] = {
      {"start at log-in unchanged (off)", false, false},
      {"start at log-in turned on", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int base = test::freePortRun(2);
    ASSERT_NE(base, 0);
    Started s(base);
    test::TempDir home, game, bin;
    ASSERT_FALSE(harness::putFile(game.path / "JointOps.exe", "not a program"));
    ASSERT_FALSE(harness::putFile(game.path / "game.cfg", "remote_admin_port = 40123\r\n"));
    ASSERT_FALSE(harness::putFile(game.path / "admin.cfg", "admin\tsecret1\tFF\r\n"));
    const std::filesystem::path calls = bin.path / "calls";
    ASSERT_FALSE(harness::putFile(bin.path / "systemctl", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\nsleep 1.5\n"));
    std::filesystem::permissions(bin.path / "systemctl", std::filesystem::perms::owner_all);
    test::Program p({}, {{"APPDATA", s.appdata.path.string()},
                         {"XDG_CONFIG_HOME", home.path.string()},
                         {"PATH", bin.path.string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(p.waitListening()) << p.err();
    ASSERT_EQ(p.port(), base);

    std::string token = harness::fileText(s.appdata.path / "Tolvane" / "setup-token");
    while (!token.empty() && token.back() == '\n') token.pop_back();
    const test::Headers post{{"X-TVN", "1"}, {"Content-Type", "application/json"}, {"Cookie", "tvn_setup=" + token}};
    const std::string save = Json{{"dir", game.path.string()}, {"rat_host", "127.0.0.1"}, {"rat_user", "admin"},
                                  {"web_port", base + 1}, {"autostart", c.autostart}}
                                 .dump();
    test::HttpReply saved = test::httpRequest(base, "POST", "/api/setup/save", post, save, 10s);
    EXPECT_EQ(saved.status, 200) << saved.error;
    const Json want{{"ok", true}, {"restart", true}, {"web_port", base + 1}};
    EXPECT_EQ(saved.body, want.dump() + "\n");
    EXPECT_EQ(harness::fileText(calls), c.reloads ? "--user daemon-reload\n" : "");
    EXPECT_EQ(std::filesystem::is_symlink(home.path / "systemd" / "user" / "graphical-session.target.wants" / "tolvane.service"),
              c.autostart);
    // The page then moves.
    EXPECT_TRUE(p.waitOutput("Tolvane listening on 127.0.0.1:" + std::to_string(base + 1) + "\n", 10s)) << p.out();
    EXPECT_EQ(test::httpRequest(base + 1, "GET", "/api/ping").status, 200);
  }
}

TEST(Program, SlowHeaderClientIsCutOff) {
  int port = test::freePort();
  Started s(port);
  auto p = s.start();
  ASSERT_TRUE(p->waitListening()) << p->err();

  // One byte every half second: the header never completes, and after about ten seconds the
  // server ends the connection although bytes keep coming.
  test::RawConn slow(port);
  ASSERT_TRUE(slow.connected());
  const std::string header = "GET /api/ping HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(100, 'z');
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (size_t i = 0; i < header.size() && !closed; ++i) {
    if (!slow.send(header.substr(i, 1))) break;
    slow.readUntilClosed(500ms, closed);
    if (std::chrono::steady_clock::now() - start > 20s) break;
  }
  auto lasted = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GT(lasted, 5s);   // not cut off at once
  EXPECT_LT(lasted, 15s);  // but within the header time-out
  EXPECT_EQ(test::httpRequest(port, "GET", "/api/ping").status, 200);
}

TEST(Program, AFloodOfStalledConnectionsKeepsNobodyOut) {
  int port = test::freePort();
  Started s(port);
  auto p = s.start();
  ASSERT_TRUE(p->waitListening()) << p->err();

  // More stalled connections than the table holds: idle ones and ones stopped mid-header.
  platform::raiseOpenFileLimit();
  std::vector<test::RawConn> flood;
  flood.reserve(1100);
  for (int i = 0; i < 1100; ++i) {
    flood.emplace_back(port);
    ASSERT_TRUE(flood.back().connected()) << i;
    if (i % 2) flood.back().send("GET /api/ping HTTP/1.1\r\n");
  }
  for (int i = 0; i < 3; ++i) {
    test::HttpReply r = test::httpRequest(port, "GET", "/api/ping", {}, "", 3s);
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, "{\"app\":\"tvn\",\"version\":\"1.0.0-beta.1\"}\n");
  }
  // A second start still finds the running copy and keeps the port.
  auto second = s.start();
  EXPECT_EQ(second->waitExit(), 0);
  EXPECT_EQ(second->out(), "");
  EXPECT_EQ(s.savedPort(), port);
}

TEST(Program, AClosedStandardOutputDoesNotEndIt) {
  // tolvane --background | true: the listening line goes to a pipe nobody reads.
  int port = test::freePort();
  Started s(port);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipeSig;
  sigemptyset(&pipeSig);
  sigaddset(&pipeSig, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipeSig);  // the child starts with the default action
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::string env = "APPDATA=" + s.appdata.path.string();
  std::string prog = TVN_PROGRAM, bg = "--background";
  char* argv[] = {prog.data(), bg.data(), nullptr};
  char* envp[] = {env.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &files, &attr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);

  int status = 0;
  bool ended = false, served = false;
  for (int i = 0; i < 200 && !ended && !served; ++i) {  // at most about 20 s
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    served = !ended && test::httpRequest(port, "GET", "/api/ping", {}, "", 1s).status == 200;
    if (!ended && !served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
  EXPECT_FALSE(ended) << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exited");
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// --help and --version answer and end at once: no server, no browser, nothing written to the
// settings folder. An unknown switch or argument is an error with the switches on standard error.
TEST(Program, HelpAndVersionEndAtOnceAndAnUnknownSwitchIsAnError) {
  struct Case {
    std::vector<std::string> args;  // --background is appended
    int status;
    std::string out;  // the start of standard output
    std::string err;  // the start of standard error
  };
  const std::string help = "Usage: tolvane [SWITCH]\n";
  const Case cases[] = {
      {{"--help"}, 0, help, ""},
      {{"--portable", "--help"}, 0, help, ""},
      {{"--version"}, 0, "Tolvane 1.0.0-beta.1\n", ""},
      {{"--bogus"}, 2, "", "tolvane: unknown switch: --bogus\n\n" + help},
      {{"--uninstall-from", "--help"}, 0, "", ""},  // the folder of the switch, not a switch
      {{"extra"}, 2, "", "tolvane: unexpected argument: extra\n\n" + help},
  };
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    Started s(test::freePort());
    test::Program p(c.args, {{"APPDATA", s.appdata.path.string()}});
    EXPECT_EQ(p.waitExit(10s), c.status) << what << "\n" << p.out() << p.err();
    EXPECT_TRUE(p.out().starts_with(c.out)) << what << ": " << p.out();
    EXPECT_EQ(p.out().empty(), c.out.empty()) << what << ": " << p.out();
    EXPECT_TRUE(p.err().starts_with(c.err)) << what << ": " << p.err();
    EXPECT_EQ(p.err().empty(), c.err.empty()) << what << ": " << p.err();
    if (c.out == help || !c.err.empty()) {  // the whole help, every switch
      EXPECT_NE((c.status == 0 ? p.out() : p.err()).find("  --version "), std::string::npos) << what;
    }
    // It never got as far as the settings: no instance key, no setup address.
    EXPECT_FALSE(std::filesystem::exists(s.appdata.path / "Tolvane" / "instance-key")) << what;
    EXPECT_FALSE(std::filesystem::exists(s.appdata.path / "Tolvane" / "setup-token")) << what;
  }
}

}  // namespace
}  // namespace tvn
