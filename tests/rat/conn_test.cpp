// The Remote Admin connection against a fake game server on loopback whose every byte is scripted
// by the test: challenge, login answer, frames, orderly close, reset, delays.
#include "rat/conn.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <unistd.h>

#include "config/config.h"
#include "platform/platform.h"
#include "rat/wire.h"

namespace tvn {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Settings go to a private folder, never to the real home.
struct SettingsInTempDir : ::testing::Environment {
  // Runs before the first test, so APPDATA already points at the new folder when a test writes
  // settings. The random suffix keeps two runs on one machine out of each other's folder.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("tvn-rat-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
#ifdef _WIN32
    ::_putenv_s("APPDATA", dir.string().c_str());
#else
    ::setenv("APPDATA", dir.c_str(), 1);
#endif
  }
  // The error_code overload keeps a folder that cannot be removed from throwing out of the
  // teardown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};
// Registered during static initialisation, before the tests are run. googletest takes ownership of
// the object, so nothing here deletes it.
const auto* const settingsEnv = ::testing::AddGlobalTestEnvironment(new SettingsInTempDir);

// ratDo takes only a password and commands; host, port and user reach it through these settings. A
// test therefore calls this after its Peer exists, because the port is known only then.
void useServer(const std::string& host, int64_t port, const std::string& user = "admin", const std::string& joDir = "/jo") {
  updateConf([&](Config& c) {
    c.RATHost = host;
    c.RATPort = port;
    c.RATUser = user;
    c.JODir = joDir;
  });
}

// PeerConn refers back to its Peer, and Peer runs scripts on a PeerConn. The PeerConn methods that
// touch Peer's members are defined further down, once both types are complete.
struct Peer;

// One accepted connection, driven from the peer thread. Every wait ends after 5 seconds.
struct PeerConn {
  Peer& peer;
  // Belongs to the Peer and is shared by its acceptor and its connections, one after another.
  // run() drives it on the calling thread, so no handler ever runs concurrently with a script.
  asio::io_context& io;
  tcp::socket sock;
  bool dead = false;  // an operation failed: the client has gone

  // Turns one asynchronous operation into a blocking one with a time limit: start receives a
  // completion handler and must begin exactly one operation with it, then the context runs until
  // that operation has finished.
  template <class Start>
  error_code run(Start start) {
    bool done = false;
    error_code ec;
    // The handler refers to the locals done and ec, so run() must not return while the operation
    // is still pending.
    start([&](const error_code& e, size_t) {
      ec = e;
      done = true;
    });
    // A context that has run out of work stays stopped, and run_for would return at once without
    // this restart.
    io.restart();
    io.run_for(5s);
    if (!done) {
      error_code ignored;
      // Cancelling only makes the pending operation complete with an error. Running the context
      // dry afterwards calls the handler while done and ec still exist.
      sock.cancel(ignored);
      io.restart();
      io.run();
      dead = true;
      // By now ec holds the error of the cancelled operation, so the time-out is returned
      // explicitly.
      return asio::error::timed_out;
    }
    if (ec) dead = true;
    return ec;
  }

  // True on success: run() returns an error code, which counts as true when it holds a failure.
  // The bytes need to live only until this returns, since the whole write has ended by then.
  bool write(std::string_view bytes) {
    return !run([&](auto h) { asio::async_write(sock, asio::buffer(bytes.data(), bytes.size()), h); });
  }
  bool frame(std::string_view payload) { return write(encodeFrame(payload)); }

  // Gives the payload without its header, or nullopt when either read fails or times out; a frame
  // cut off halfway is dropped.
  std::optional<std::string> readFrame() {
    std::array<uint8_t, 8> header{};
    if (run([&](auto h) { asio::async_read(sock, asio::buffer(header), h); })) return std::nullopt;
    // The length field counts the 8 header bytes too: a field of 10 leaves 2 payload bytes to
    // read.
    std::string payload(frameLength(header) - 8, '\0');
    if (run([&](auto h) { asio::async_read(sock, asio::buffer(payload), h); })) return std::nullopt;
    return payload;
  }

  // One command (its NUL removed), recorded for the test.
  std::optional<std::string> command();

  // Sends a challenge of n bytes (values above 127 included), checks the login block against
  // the accounts, answers with reply (or "Login failed" for a wrong block). True when the block
  // was right.
  bool login(const std::string& reply = "OK", size_t n = 32);

  // Answers every command until the client goes away.
  void serve();

  // Orderly close, or a reset (zero linger).
  void close() {
    // Errors are ignored because the socket may already be closed: Peer calls close() after each
    // script, including one that has closed or reset the connection itself.
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
  }
  void reset() {
    error_code ignored;
    // Linger with a time of zero makes close() drop unsent data and send a reset instead of the
    // orderly end of stream.
    sock.set_option(tcp::socket::linger(true, 0), ignored);
    sock.close(ignored);
  }
  // Waits until the client closes or resets its side.
  void awaitClose() {
    std::vector<char> sink(1 << 16);
    // A read that succeeds only brings data to throw away. The loop ends on end of stream, a reset
    // or 5 seconds of silence, and is skipped when an earlier operation has already failed.
    while (!dead && !run([&](auto h) { sock.async_read_some(asio::buffer(sink), h); })) {
    }
  }
  // Everything the client sends until it goes away.
  std::string received() {
    std::string all;
    std::vector<char> buf(1 << 16);
    for (;;) {
      size_t got = 0;
      const error_code ec = run([&](auto h) {
        // run()'s own handler ignores the byte count, so this wrapper stores it first and then
        // passes the completion on.
        sock.async_read_some(asio::buffer(buf), [&got, h](const error_code& e, size_t n) {
          got = n;
          h(e, n);
        });
      });
      // Appended before the error is looked at, so bytes that arrive together with the final
      // completion would still be kept.
      all.append(buf.data(), got);
      if (ec) return all;
    }
  }
  // Waits until the client goes away and tells how: "reset" or "closed".
  std::string awaitEnd() {
    std::vector<char> sink(1 << 16);
    error_code ec;
    while (!(ec = run([&](auto h) { sock.async_read_some(asio::buffer(sink), h); }))) {
    }
    // Any other ending gives the error's own message, for example when the client stays connected
    // but silent for 5 seconds. A test comparing with "reset" then fails with a readable text.
    return ec == asio::error::connection_reset ? "reset" : ec == asio::error::eof ? "closed" : ec.message();
  }
};

using Script = std::function<void(PeerConn&)>;

// The fake server. One thread accepts connections and runs the scripts, while the test thread
// looks at the results through methods that take mu. Scripts may capture locals of the test by
// reference, provided those outlive the join in the destructor.
struct Peer {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  std::vector<std::string> commands;
  std::vector<std::pair<std::string, std::string>> accounts{{"admin", "secret"}};
  // Knows the state question in the two spellings the tests use and echoes everything else:
  // "MISSION LIST" gives "done: MISSION LIST". Replace it before start(), or under mu once the
  // thread is running.
  std::function<std::string(const std::string&)> answer = [](const std::string& cmd) {
    if (cmd == "GET GAMESTATE" || cmd == "get gamestate") return std::string("Current State = PLAYING");
    return "done: " + cmd;
  };
  // Counts login blocks that matched an account, whatever reply was then sent.
  int logins = 0;
  // Counts finished connections, those whose accept failed included.
  int scriptsDone = 0;
  bool released = false;  // lets a script waiting in hold() go on

  // Waits, reading nothing, until the test calls release() (at most 10 seconds).
  void hold() {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers a release() that came before the wait. released is never set back, so
    // later calls to hold() pass straight through.
    changed.wait_for(lock, 10s, [&] { return released; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    changed.notify_all();
  }

  // Port 0 lets the system pick a free port, which port() then reports. Listening starts here, so
  // a client can connect before the thread has reached its accept.
  explicit Peer(const std::string& address = "127.0.0.1") {
    const tcp::endpoint ep(asio::ip::make_address(address), 0);
    acceptor.open(ep.protocol());
    acceptor.bind(ep);
    acceptor.listen();
  }
  ~Peer() {
    // The thread uses the members, so it has to end before they are destroyed. A script still
    // waiting for a client delays this by at most the 10 seconds of the accept.
    if (thread.joinable()) thread.join();
  }
  int64_t port() const { return acceptor.local_endpoint().port(); }

  // Runs one script per accepted connection, in order.
  void start(std::vector<Script> scripts) {
    thread = std::thread([this, scripts = std::move(scripts)] {
      for (const auto& script : scripts) {
        PeerConn c{*this, io, tcp::socket(io)};
        bool accepted = false;
        error_code ec;
        // The handler writes to ec and accepted on this stack frame, which is why the time-out
        // branch below cancels and runs the context dry before leaving.
        acceptor.async_accept(c.sock, [&](const error_code& e) {
          ec = e;
          accepted = true;
        });
        io.restart();
        io.run_for(10s);
        if (!accepted) {
          acceptor.cancel();
          io.restart();
          io.run();
          // Without a client the remaining scripts are dropped and scriptsDone stays as it is, so
          // waitScripts() reports false.
          return;
        }
        if (!ec) script(c);
        // Closed before it is counted: when waitScripts() returns true, the server's side of that
        // connection is already gone.
        c.close();
        std::lock_guard<std::mutex> lock(mu);
        ++scriptsDone;
        changed.notify_all();
      }
    });
  }

  // n is the total since the Peer was made, not a number of further scripts. Waiting here also
  // makes whatever the script wrote to captured variables visible to the test thread.
  bool waitScripts(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, 10s, [&] { return scriptsDone >= n; });
  }
  // Returns a copy, so the test can compare it while the thread goes on recording.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return commands;
  }
  int loginCount() {
    std::lock_guard<std::mutex> lock(mu);
    return logins;
  }
};

std::optional<std::string> PeerConn::command() {
  auto payload = readFrame();
  if (!payload) return std::nullopt;
  // Only one NUL is taken off; a second would stay and show up in the recorded command.
  if (!payload->empty() && payload->back() == '\0') payload->pop_back();
  std::lock_guard<std::mutex> lock(peer.mu);
  // Recorded before any answer is sent. Once the client has its answer, seen() already holds the
  // command.
  peer.commands.push_back(*payload);
  return payload;
}

bool PeerConn::login(const std::string& reply, size_t n) {
  std::string challenge(n, '\0');
  // Gives 128, 165, 202, 239, then 276 cut to 20, so bytes on both sides of 127 occur. A client
  // that mishandles signed chars would compute a wrong block.
  for (size_t i = 0; i < n; ++i) challenge[i] = static_cast<char>(0x80 + i * 37);
  if (!frame(challenge)) return false;
  auto block = readFrame();
  // Also taken when the client leaves without sending a login; no answer is sent in that case.
  if (!block || block->size() != 65) return false;
  // The expected block is computed from at most 32 bytes, so a 40-byte challenge passes only if
  // the client ignores the last 8.
  const std::span<const uint8_t> c(reinterpret_cast<const uint8_t*>(challenge.data()), std::min<size_t>(n, 32));
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(peer.mu);
    // Tries each account, so two entries with the same user and different passwords are both
    // accepted.
    for (const auto& [user, password] : peer.accounts) {
      const auto want = loginPacket(c, user, password);
      // Compares lengths as well as bytes. The cast matters where char is signed: byte 200 would
      // otherwise be compared as -56.
      if (std::equal(want.begin(), want.end(), block->begin(), block->end(), [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); })) {
        ok = true;
      }
    }
    // Counted before the reply goes out, so loginCount() is up to date as soon as the client has
    // its answer.
    if (ok) ++peer.logins;
  }
  frame(ok ? reply : "Login failed");
  // Depends on the block alone: with reply "Login failed" and a right password this is still true.
  return ok;
}

void PeerConn::serve() {
  while (auto cmd = command()) {
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(peer.mu);
      // Called under mu so that a test can swap the function in mid-connection. It must not call
      // Peer methods that lock mu. The lock is gone before the reply is written, so a slow client
      // does not block seen().
      reply = peer.answer(*cmd);
    }
    if (!frame(reply)) return;
  }
}

const Script loginAndServe = [](PeerConn& c) {
  if (c.login()) c.serve();
};

// A port with nothing listening on it.
int64_t closedPort(const std::string& address) {
  asio::io_context io;
  // The system picks a free port; closing the acceptor again leaves a number that was valid a
  // moment ago and has no listener now.
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address(address), 0));
  const auto port = a.local_endpoint().port();
  a.close();
  return port;
}

// The stand-in server runs in this test process, so this process is what counts as the game
// when a connection is checked before its login.
std::vector<int> servedHere() { return {static_cast<int>(::getpid())}; }

using Answers = Result<std::vector<std::string>>;
// Being the state question, this list needs no extra probe: one call puts exactly one command on
// the wire, which the command counts below rely on.
const std::vector<std::string> single{"GET GAMESTATE"};

// --- login ---

TEST(RatLogin, Answers) {
  // Acceptance depends on how the reply begins, and on case: "OK - welcome" passes, while "ok", "
  // OK" and "USER admin" do not.
  struct {
    const char* reply;
    bool accepted;
  } cases[] = {{"OK", true}, {"OK - welcome", true}, {"User admin logged in", true}, {"ok", false},
               {"Login failed", false}, {" OK", false}, {"", false}, {"USER admin", false}};
  for (const auto& c : cases) {
    Peer peer;
    peer.start({[&](PeerConn& pc) {
      pc.login(c.reply);
      // In the refused cases the server stays connected until the client leaves, so the error
      // comes from the reply and not from a closed socket.
      if (c.accepted) pc.serve();
      else pc.awaitClose();
    }});
    useServer("127.0.0.1", peer.port());
    ratConn conn{servedHere};
    const Answers got = conn.ratDo("secret", single);
    if (c.accepted) {
      ASSERT_FALSE(got.err) << c.reply << ": " << got.err.text;
      EXPECT_EQ(got.value, std::vector<std::string>{"Current State = PLAYING"});
      // The key joins host, port, user and password. A later call with other values gets a
      // different key and a new login.
      EXPECT_EQ(conn.key, "127.0.0.1|" + std::to_string(peer.port()) + "|admin|secret");
    } else {
      EXPECT_TRUE(sameErr(got.err, errLoginRefused)) << c.reply << ": " << got.err.text;
      EXPECT_EQ(got.err.text,
                "Remote Admin refused the login: wrong user or password, this PC's address is not allowed in admin.cfg, "
                "or the map is changing");
      EXPECT_FALSE(conn.conn);
      EXPECT_EQ(conn.key, "");
    }
  }
}

TEST(RatLogin, WrongPasswordAndUserAreRefused) {
  for (const auto& [user, password] : {std::pair{"admin", "wrong"}, std::pair{"root", "secret"}}) {
    Peer peer;
    peer.start({[](PeerConn& pc) {
      pc.login();
      pc.awaitClose();
    }});
    useServer("", peer.port(), user);  // an empty host means 127.0.0.1
    ratConn conn{servedHere};
    EXPECT_TRUE(sameErr(conn.ratDo(password, single).err, errLoginRefused)) << user << " " << password;
    // The two errors must differ under sameErr, or the checks for a refused login and for a map
    // change would prove nothing.
    EXPECT_FALSE(sameErr(errLoginRefused, errMapChanging));
  }
}

TEST(RatLogin, Challenge) {
  const std::string noChallenge = "no login challenge from Remote Admin. Is the server hosted?";
  struct {
    const char* name;
    Script script;
    std::string error;
  } cases[] = {
      {"closed before the challenge", [](PeerConn&) {}, noChallenge},
      {"31-byte challenge", [](PeerConn& pc) { pc.login("OK", 31); pc.awaitClose(); }, noChallenge},
      {"length field 7", [](PeerConn& pc) { pc.write(std::string("\0\0\r\n\x07\0\0\0", 8)); pc.awaitClose(); }, noChallenge},
      {"40-byte challenge uses its first 32 bytes", [](PeerConn& pc) { if (pc.login("OK", 40)) pc.serve(); }, ""},
  };
  for (auto& c : cases) {
    Peer peer;
    peer.start({c.script});
    useServer("127.0.0.1", peer.port());
    ratConn conn{servedHere};
    const Answers got = conn.ratDo("secret", single);
    EXPECT_EQ(got.err.text, c.error) << c.name;
    // A failed challenge must leave no connection behind, and the 40-byte case must keep its one.
    EXPECT_EQ(!!conn.conn, c.error.empty()) << c.name;
  }
}

TEST(RatLogin, DialFailureNamesTheHostAsConfigured) {
  // The message shows an IPv6 address without brackets, just as it was configured; ratDialAddress
  // adds them for dialling only.
  for (const std::string host : {"127.0.0.1", "::1"}) {
    const int64_t port = closedPort(host);
    useServer(host, port);
    ratConn conn{servedHere};
    EXPECT_EQ(conn.ratDo("secret", single).err.text,
              "Remote Admin does not answer on " + host + ":" + std::to_string(port) + ". Is the server hosted?");
    EXPECT_FALSE(conn.conn);
  }
  // Without brackets the colons of the address would run into the one before the port. IPv4
  // addresses and names need none.
  EXPECT_EQ(ratDialAddress("::1", 40000), "[::1]:40000");
  EXPECT_EQ(ratDialAddress("127.0.0.1", 40000), "127.0.0.1:40000");
  EXPECT_EQ(ratDialAddress("localhost", 7), "localhost:7");
}

TEST(RatLogin, IPv6LoopbackAndHostNames) {
  for (const std::string host : {"::1", "localhost"}) {
    // For "localhost" the server listens on IPv4 only. Where the name also resolves to ::1, the
    // client has to go on to the address that answers.
    Peer peer(host == "::1" ? "::1" : "127.0.0.1");
    peer.start({loginAndServe});
    useServer(host, peer.port());
    ratConn conn{servedHere};
    const Answers got = conn.ratDo("secret", single);
    EXPECT_FALSE(got.err) << host << ": " << got.err.text;
  }
}

TEST(RatLogin, LoginWriteFailureIsReturnedAsIs) {
  // The server resets the connection right after the challenge; the login write or the answer
  // read fails, and the connection is closed either way.
  Peer peer;
  peer.start({[](PeerConn& pc) {
    pc.frame(std::string(32, 'c'));
    pc.reset();
  }});
  useServer("127.0.0.1", peer.port());
  ratConn conn{servedHere};
  const Answers got = conn.ratDo("secret", single);
  // Only the presence of an error is checked, because timing decides which operation meets the
  // reset.
  EXPECT_TRUE(got.err);
  EXPECT_FALSE(conn.conn);
}

// --- the program behind the port ---

// A program that is not the game holds the Remote Admin port on this PC (another account can
// take it whenever the game is not listening). It gets nothing after its challenge, never the
// login block, and the error says who holds the port.
TEST(RatPortOwner, AListenerThatIsNotTheGameNeverSeesTheLogin) {
  // An empty list must lead to a refusal; it must not be taken as nothing to check.
  const auto none = [] { return std::vector<int>{}; };
#ifndef _WIN32
  // A real, running process that is not the owner of the listening socket: a game being present
  // somewhere is not enough.
  const auto parent = [] { return std::vector<int>{static_cast<int>(::getppid())}; };
#endif
  struct {
    const char* name;
    std::string listen, host;
    std::function<std::vector<int>()> game;
  } cases[] = {
      {"the system's game processes (this test program is none)", "127.0.0.1", "127.0.0.1", platform::gameProcesses},
      {"IPv6 loopback", "::1", "::1", platform::gameProcesses},
      {"a host name of this PC", "127.0.0.1", "localhost", platform::gameProcesses},
      {"no game runs", "127.0.0.1", "127.0.0.1", none},
#ifndef _WIN32
      // (Under Wine 8, which names no owner of an accepted socket, any running game counts; the
      // Windows backend's own test covers a system that names owners and one that does not.)
      {"the game is a process that does not hold the port", "127.0.0.1", "127.0.0.1", parent},
#endif
  };
  for (auto& c : cases) {
    Peer peer(c.listen);
    std::string after;
    peer.start({[&](PeerConn& pc) {
      // Sent by hand because login() would consume the client's bytes, which this test needs to
      // see.
      pc.frame(std::string(32, 'c'));
      after = pc.received();
    }});
    useServer(c.host, peer.port());
    ratConn conn{c.game};
    conn.readLimit = 1s;  // a client that sent its login would wait this long for the answer
    const Answers got = conn.ratDo("secret", single);
    EXPECT_EQ(got.err.text, "The Remote Admin port " + std::to_string(peer.port()) + " is held by another program, not the game.")
        << c.name;
    EXPECT_FALSE(conn.conn) << c.name;
    EXPECT_EQ(conn.key, "") << c.name;
    // The script has ended after this, so after can be read without a race.
    ASSERT_TRUE(peer.waitScripts(1)) << c.name;
    EXPECT_EQ(after, "") << c.name;
  }
}

// --- probe and map change ---

TEST(RatProbe, Rules) {
  // The answer to an added probe is not handed to the caller: for MISSION CYCLE the server sees
  // two commands and the result holds one answer.
  struct {
    const char* name;
    std::vector<std::string> commands;
    std::vector<std::string> serverSees;
    std::vector<std::string> answers;
  } cases[] = {
      {"single state question, any case", {"get gamestate"}, {"get gamestate"}, {"Current State = PLAYING"}},
      {"a list that begins with the state question is its own probe", {"GET GAMESTATE", "MISSION LIST"},
       {"GET GAMESTATE", "MISSION LIST"}, {"Current State = PLAYING", "done: MISSION LIST"}},
      {"one other command is probed", {"MISSION CYCLE"}, {"GET GAMESTATE", "MISSION CYCLE"}, {"done: MISSION CYCLE"}},
      {"empty list is probed", {}, {"GET GAMESTATE"}, {}},
  };
  for (const auto& c : cases) {
    Peer peer;
    peer.start({loginAndServe});
    useServer("127.0.0.1", peer.port());
    ratConn conn{servedHere};
    const Answers got = conn.ratDo("secret", c.commands);
    ASSERT_FALSE(got.err) << c.name << ": " << got.err.text;
    EXPECT_EQ(got.value, c.answers) << c.name;
    // Ends the connection so that serve() returns and the script finishes; without it the next
    // line would wait for the server's own read limit.
    conn.abort();
    ASSERT_TRUE(peer.waitScripts(1));
    EXPECT_EQ(peer.seen(), c.serverSees) << c.name;
  }
}

TEST(RatProbe, OneHoldIsProbedOnceAndCarriesItsListsTogether) {
  Peer peer;
  peer.start({loginAndServe});
  useServer("127.0.0.1", peer.port());
  ratConn conn{servedHere};
  std::vector<std::string> answers;
  Err held = conn.hold("secret", [&](const HeldExchange& exchange) -> Err {
    // No other caller gets the connection while the hold runs.
    EXPECT_FALSE(conn.mu.try_lock());
    // Two separate lists in one hold: the expected record below has a single GET GAMESTATE ahead
    // of both.
    for (const std::vector<std::string>& list : {std::vector<std::string>{"PLAYER LIST"}, {"PLAYER PUNT 0"}}) {
      auto r = exchange(list, {});
      if (r.err) return r.err;
      answers.insert(answers.end(), r.value.begin(), r.value.end());
    }
    return {};
  });
  ASSERT_FALSE(held) << held.text;
  EXPECT_EQ(answers, (std::vector<std::string>{"done: PLAYER LIST", "done: PLAYER PUNT 0"}));
  conn.abort();
  ASSERT_TRUE(peer.waitScripts(1));
  EXPECT_EQ(peer.seen(), (std::vector<std::string>{"GET GAMESTATE", "PLAYER LIST", "PLAYER PUNT 0"}));
}

TEST(RatProbe, AStateQuestionThatOpensAListStillStopsItInAMapChange) {
  Peer peer;
  // Set before start(), while no other thread exists, so no lock is needed.
  peer.answer = [](const std::string& cmd) { return cmd == "GET GAMESTATE" ? "Current State = menu" : "done"; };
  peer.start({loginAndServe});
  useServer("127.0.0.1", peer.port());
  ratConn conn{servedHere};
  const Answers got = conn.ratDo("secret", {"GET GAMESTATE", "MISSION LIST"});
  EXPECT_TRUE(sameErr(got.err, errMapChanging));
  conn.abort();
  ASSERT_TRUE(peer.waitScripts(1));
  // MISSION LIST never reaches the server, although the state question was the caller's own and
  // not an added probe.
  EXPECT_EQ(peer.seen(), (std::vector<std::string>{"GET GAMESTATE"}));
}

TEST(RatProbe, MenuStopsTheListAndKeepsTheConnection) {
  // The state is recognised by the word menu in any case, with other text or a line break around
  // it.
  for (const char* state : {"Current State = menu", "IN MENU", "Current State = MeNu\n"}) {
    Peer peer;
    peer.answer = [state](const std::string& cmd) { return cmd == "GET GAMESTATE" ? std::string(state) : "done"; };
    peer.start({loginAndServe});
    useServer("127.0.0.1", peer.port());
    ratConn conn{servedHere};
    const Answers got = conn.ratDo("secret", {"MISSION ADD A.bms", "MISSION ADD B.bms"});
    EXPECT_TRUE(sameErr(got.err, errMapChanging)) << state;
    EXPECT_EQ(got.err.text, "the server is changing map; try again in a moment");
    EXPECT_TRUE(conn.conn) << state;
    EXPECT_FALSE(conn.key.empty());

    // The map change ends; the same connection carries the next list.
    {
      // The server thread is already running and reads answer in serve(), so the swap needs the
      // lock.
      std::lock_guard<std::mutex> lock(peer.mu);
      peer.answer = [](const std::string& cmd) { return cmd == "GET GAMESTATE" ? "Current State = PLAYING" : "done"; };
    }
    const Answers next = conn.ratDo("secret", {"PLAYER LIST"});
    EXPECT_FALSE(next.err) << next.err.text;
    conn.abort();
    ASSERT_TRUE(peer.waitScripts(1));
    // The first question belongs to the stopped list, whose MISSION ADD commands were never sent;
    // the second is the new probe for PLAYER LIST. A single login shows that both used the same
    // connection.
    EXPECT_EQ(peer.seen(), (std::vector<std::string>{"GET GAMESTATE", "GET GAMESTATE", "PLAYER LIST"}));
    EXPECT_EQ(peer.loginCount(), 1);
  }
}

TEST(RatProbe, ProgressRunsUnderTheLockAfterEachCommand) {
  Peer peer;
  peer.start({loginAndServe});
  useServer("127.0.0.1", peer.port());
  ratConn conn{servedHere};
  std::vector<std::pair<size_t, size_t>> calls;
  bool lockHeld = true;
  const Answers got = conn.ratDo("secret", {"A", "B", "C"}, [&](size_t done, size_t total) {
    calls.emplace_back(done, total);
    if (conn.mu.try_lock()) {
      lockHeld = false;
      conn.mu.unlock();
    }
  });
  ASSERT_FALSE(got.err) << got.err.text;
  // The probe is left out of the count: four commands go over the wire, but the total is 3 and the
  // first report is 1.
  EXPECT_EQ(calls, (std::vector<std::pair<size_t, size_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_TRUE(lockHeld);
}

TEST(RatProbe, AFailingCommandEndsTheList) {
  Peer peer;
  peer.start({[](PeerConn& pc) {
    if (!pc.login()) return;
    // These two rounds answer the probe and "A". The command read after the loop is therefore "B",
    // and that one gets the broken frame.
    for (int i = 0; i < 2; ++i) {
      auto cmd = pc.command();
      if (!cmd) return;
      pc.frame("done");
    }
    pc.command();
    pc.write(std::string("\0\0\r\n\x07\0\0\0", 8));  // garbled: not retried
    pc.awaitClose();
  }});
  useServer("127.0.0.1", peer.port());
  ratConn conn{servedHere};
  const Answers got = conn.ratDo("secret", {"A", "B", "C", "D"});
  EXPECT_EQ(got.err.text, "lost the connection to Remote Admin (unexpected answer from the server (length 7))");
  // The answer to "A" did arrive, but a list that fails returns none of its answers.
  EXPECT_TRUE(got.value.empty());
  ASSERT_TRUE(peer.waitScripts(1));
  // "C" and "D" are not sent once "B" has failed.
  EXPECT_EQ(peer.seen(), (std::vector<std::string>{"GET GAMESTATE", "A", "B"}));
}

// --- frames ---

TEST(RatFrames, LengthFieldsAndNormalisation) {
  // The length is stored low byte first in bytes 4 to 7: 01 00 10 00 is 0x100001, or 1,048,577,
  // one above the limit. The largest payload, 0xFFFF8 or 1,048,568 bytes, plus the 8 header bytes
  // gives exactly 1,048,576. The explicit string sizes are needed because the literals contain
  // NULs.
  struct {
    const char* name;
    std::string raw;  // the answer bytes as sent, header included
    std::string answer, error;
  } cases[] = {
      {"length 7", std::string("\0\0\r\n\x07\0\0\0", 8), "",
       "lost the connection to Remote Admin (unexpected answer from the server (length 7))"},
      {"length 1,048,577", std::string("\0\0\r\n\x01\x00\x10\x00", 8), "",
       "lost the connection to Remote Admin (unexpected answer from the server (length 1048577))"},
      {"length 0", std::string("\0\0\r\n\0\0\0\0", 8), "",
       "lost the connection to Remote Admin (unexpected answer from the server (length 0))"},
      {"length exactly 8", std::string("\0\0\r\n\x08\0\0\0", 8), "", ""},
      {"header not checked", std::string("\xff\xff\xff\xff\x0a\0\0\0hi", 10), "hi", ""},
      {"CR LF and trailing NULs", encodeFrame(std::string("a\r\nb\r\n\0\0", 8)), "a\nb\n", ""},
      {"largest payload", encodeFrame(std::string(0xFFFF8, 'x')), std::string(0xFFFF8, 'x'), ""},
  };
  for (const auto& c : cases) {
    Peer peer;
    peer.start({[&](PeerConn& pc) {
      if (!pc.login() || !pc.command()) return;
      // Sent in pieces with pauses, so the reader must wait for the rest of the frame.
      const size_t cut = std::min<size_t>(5, c.raw.size());
      pc.write(c.raw.substr(0, cut));
      std::this_thread::sleep_for(20ms);
      pc.write(c.raw.substr(cut));
      // Keeps the connection open after the raw answer, so that an error cannot stem from the
      // server closing it.
      pc.serve();
    }});
    useServer("127.0.0.1", peer.port());
    ratConn conn{servedHere};
    const Answers got = conn.ratDo("secret", single);
    EXPECT_EQ(got.err.text, c.error) << c.name;
    if (c.error.empty()) {
      ASSERT_EQ(got.value.size(), 1u) << c.name;
      EXPECT_EQ(got.value[0], c.answer) << c.name;
      EXPECT_TRUE(conn.conn) << c.name;
    } else {
      EXPECT_FALSE(conn.conn) << c.name;
      EXPECT_EQ(peer.seen().size(), 1u) << c.name;  // not retried
    }
  }
}

// --- reconnect ---

TEST(RatReconnect, IdleConnectionClosedOrResetIsReopenedOnce) {
  for (bool reset : {false, true}) {
    Peer peer;
    // The first connection answers one command and is then dropped by the server; the second
    // script is there for the reconnect.
    peer.start({[reset](PeerConn& pc) {
                  if (!pc.login() || !pc.command()) return;
                  pc.frame("first");
                  if (reset) pc.reset();
                  else pc.close();
                },
                loginAndServe});
    useServer("127.0.0.1", peer.port());
    ratConn conn{servedHere};
    ASSERT_FALSE(conn.ratDo("secret", single).err);
    // Without this wait the second call could send its command before the drop, and the test would
    // no longer start from a dead idle connection.
    ASSERT_TRUE(peer.waitScripts(1));  // the server has dropped the idle connection

    const Answers got = conn.ratDo("secret", single);
    ASSERT_FALSE(got.err) << (reset ? "reset: " : "close: ") << got.err.text;
    EXPECT_EQ(got.value, std::vector<std::string>{"Current State = PLAYING"});
    EXPECT_EQ(peer.loginCount(), 2);
    // The command that met the dead connection went nowhere; the server saw it once.
    EXPECT_EQ(peer.seen(), (std::vector<std::string>{"GET GAMESTATE", "GET GAMESTATE"}));
  }
}

TEST(RatReconnect, SecondFailureIsReported) {
  for (bool reset : {false, true}) {
    Peer peer;
    // Takes the command but drops the connection without answering, so the client loses it in the
    // middle of an exchange.
    const Script dropAfterCommand = [reset](PeerConn& pc) {
      if (!pc.login() || !pc.command()) return;
      if (reset) pc.reset();
      else pc.close();
    };
    peer.start({dropAfterCommand, dropAfterCommand, loginAndServe});
    useServer("127.0.0.1", peer.port());
    ratConn conn{servedHere};
    const Answers got = conn.ratDo("secret", single);
    ASSERT_TRUE(got.err);
    EXPECT_TRUE(got.err.text.starts_with("lost the connection to Remote Admin (")) << got.err.text;
    EXPECT_FALSE(conn.conn);
    // One command on the first connection and one on its single replacement. A third attempt would
    // have used up the script kept for the next call.
    EXPECT_EQ(peer.seen().size(), 2u);
    EXPECT_EQ(peer.loginCount(), 2);

    // The next call starts afresh.
    EXPECT_FALSE(conn.ratDo("secret", single).err);
    EXPECT_EQ(peer.loginCount(), 3);
  }
}

TEST(RatReconnect, ReadTimeOutIsNotRetried) {
  Peer peer;
  std::string end;
  peer.start({[&](PeerConn& pc) {
                if (!pc.login() || !pc.command()) return;
                // Safe to read in the test only after waitScripts(1) below, which orders this
                // write before the comparison.
                end = pc.awaitEnd();  // never answers
              },
              loginAndServe});
  useServer("127.0.0.1", peer.port());
  ratConn conn{servedHere};
  conn.readLimit = 300ms;
  const Answers got = conn.ratDo("secret", single);
  EXPECT_EQ(got.err.text, "lost the connection to Remote Admin (no answer from the server within 0.3 seconds)");
  EXPECT_FALSE(conn.conn);
  EXPECT_EQ(conn.key, "");
  ASSERT_TRUE(peer.waitScripts(1));
  EXPECT_EQ(end, "reset");  // zero linger: the abort resets at once
  // A second command would mean a retry after the time-out, although the server may have carried
  // out the first.
  EXPECT_EQ(peer.seen().size(), 1u);

  // Back to a long limit so that the new login and its answer are not cut short.
  conn.readLimit = 8s;
  EXPECT_FALSE(conn.ratDo("secret", single).err);
  EXPECT_EQ(peer.loginCount(), 2);
}

TEST(RatReconnect, WriteTimeOut) {
  Peer peer;
  peer.start({[](PeerConn& pc) {
    // Holding keeps the socket open but unread, so the buffers fill up and the client's write
    // stalls instead of failing.
    if (pc.login()) pc.peer.hold();  // reads nothing of the command
  }});
  ratConn conn{servedHere};
  // With 64 MiB to send, the 0.3 seconds run out in the middle of the write.
  conn.writeLimit = 300ms;
  // connect and send are called directly here instead of through ratDo, so the test takes the lock
  // itself. Declared after conn, it is released before the mutex is destroyed.
  std::lock_guard<std::mutex> lock(conn.mu);
  ASSERT_FALSE(conn.connect("127.0.0.1", peer.port(), "admin", "secret"));
  // Far more than the socket buffers of both sides can take while the server reads nothing.
  const auto got = conn.send(std::string(64 << 20, 'x'));
  EXPECT_EQ(got.err.text, "could not write to the server within 0.3 seconds");
  // A time-out is kept apart from a closed connection, in line with the IsClosed table below.
  EXPECT_FALSE(isClosed(got.err));
  conn.abort();
  // Lets the script end now; otherwise the Peer's destructor would wait out the rest of the 10
  // seconds.
  peer.release();
}

TEST(RatReconnect, AlternatingPasswordsLogInEachTime) {
  Peer peer;
  peer.accounts = {{"admin", "one"}, {"admin", "two"}};
  peer.start({loginAndServe, loginAndServe, loginAndServe});
  useServer("127.0.0.1", peer.port());
  ratConn conn{servedHere};
  // Only one connection is kept at a time, so going back to "one" needs a third login, not a
  // return to the first connection.
  for (const char* password : {"one", "two", "one"}) {
    const Answers got = conn.ratDo(password, single);
    ASSERT_FALSE(got.err) << password << ": " << got.err.text;
    EXPECT_EQ(conn.key, "127.0.0.1|" + std::to_string(peer.port()) + "|admin|" + password);
  }
  EXPECT_FALSE(conn.ratDo("one", single).err);  // same parameters: the connection is reused
  EXPECT_EQ(peer.loginCount(), 3);
  conn.abort();
}

TEST(RatReconnect, ChangedSettingsLeadToANewLogin) {
  // Two servers with different ports: the changed setting alone must move the client, with no
  // error on the first connection.
  Peer first, second;
  first.start({loginAndServe});
  second.start({loginAndServe});
  ratConn conn{servedHere};
  useServer("127.0.0.1", first.port());
  EXPECT_FALSE(conn.ratDo("secret", single).err);
  useServer("127.0.0.1", second.port());
  EXPECT_FALSE(conn.ratDo("secret", single).err);
  EXPECT_EQ(first.loginCount(), 1);
  EXPECT_EQ(second.loginCount(), 1);
  ASSERT_TRUE(first.waitScripts(1));  // the old connection was closed first
  conn.abort();
}

// --- rat and the error helpers ---

TEST(Rat, RefusesWithoutGameFolderAndUsesTheSharedConnection) {
  // ratShared belongs to the whole process and looks for the real game by default, which this test
  // program is not. The last line of the test puts the default back for tests that run later.
  ratShared.gameProcesses = servedHere;
  Peer peer;
  peer.start({loginAndServe});
  // Everything else is set up and the server is running, so the refusal can only come from the
  // empty folder.
  useServer("127.0.0.1", peer.port(), "admin", "");
  const Answers refused = rat("secret", single);
  EXPECT_EQ(refused.err.text, "the JO folder is not set up yet");

  useServer("127.0.0.1", peer.port(), "admin", "/games/jo");
  const Answers got = rat("secret", {"MISSION LIST"});
  ASSERT_FALSE(got.err) << got.err.text;
  EXPECT_EQ(got.value, std::vector<std::string>{"done: MISSION LIST"});
  std::lock_guard<std::mutex> lock(ratShared.mu);
  EXPECT_TRUE(ratShared.conn);
  // ratShared outlives this Peer. Dropping the connection here lets serve() end at once, so the
  // Peer's destructor does not have to sit through the read limit.
  ratShared.abort();
  ratShared.gameProcesses = platform::gameProcesses;
}

TEST(Rat, IsClosed) {
  // Closed and reset count as closed, a time-out does not. A text that speaks of a reset, or a
  // system error for a broken pipe, changes nothing without the matching code.
  struct {
    Err err;
    bool closed;
  } cases[] = {
      {Err{}, false},
      // Only the code counts, never the text.
      {Err{"x", {}, ErrKind::unreachable, RatCode::closed}, true},
      {Err{"x", {}, ErrKind::unreachable, RatCode::reset}, true},
      {Err{"x", {}, ErrKind::unreachable, RatCode::timeOut}, false},
      {error("read tcp 127.0.0.1:1->127.0.0.1:2: connection reset by peer"), false},
      {systemError("Broken pipe", std::make_error_code(std::errc::broken_pipe)), false},
      {error("no answer from the server within 8 seconds"), false},
      {error("unexpected answer from the server (length 7)"), false},
      {errLoginRefused, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isClosed(c.err), c.closed) << c.err.text;
}

TEST(Rat, SpeedFactor) {
  // The whole text has to be a finite number above zero, otherwise the speed is 1. That covers an
  // unset or empty value, a leading space, trailing characters as in "1.5x", and overflow as in
  // "1e999".
  struct {
    const char* value;
    double speed;
  } cases[] = {{nullptr, 1.0}, {"", 1.0},     {"0.5", 0.5},   {"2", 2.0},    {"+1.5", 1.5}, {"1e-1", 0.1},
               {"0", 1.0},     {"-1", 1.0},   {"abc", 1.0},   {"1.5x", 1.0}, {" 2", 1.0},   {"inf", 1.0},
               {"nan", 1.0},   {"1e999", 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseRatSpeed(c.value), c.speed) << (c.value ? c.value : "(unset)");
  // Only the sign is checked, since the speed in force need not be 1.
  EXPECT_GT(ratSpeed(), 0.0);
}

}  // namespace
}  // namespace tvn
