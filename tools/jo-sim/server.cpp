// The simulator on the network: the listener, one coroutine per client (challenge, login,
// command loop), the clock of the automatic life and the end on SIGTERM or SIGINT (on Windows
// also a close request to its window). Everything runs on the one thread that runs the
// io_context, so the world needs no lock.
#include <utility>  // before Asio: its awaitable header needs std::exchange

#include <boost/asio.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "platform/platform.h"
#include "rat/wire.h"
#include "tools/jo-sim/sim.h"

namespace tvn::sim {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto loginLimit = std::chrono::seconds(10);  // from accept to the login block
constexpr auto writeLimit = std::chrono::seconds(10);  // one answer written
constexpr auto frameLimit = std::chrono::seconds(30);  // the rest of a frame once its header came

struct Server {
  asio::io_context& io;
  World& world;
  const SimAccess& access;
  tcp::acceptor acceptor;
  int64_t open = 0;  // connections being served
};

// One client. The watchdog closes the socket when the deadline passes, which ends whatever
// read or write is waiting.
struct Conn {
  explicit Conn(tcp::socket s) : sock(std::move(s)), timer(sock.get_executor()) {}
  tcp::socket sock;
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();

  void expireIn(Clock::duration d) {
    deadline = Clock::now() + d;
    timer.cancel();  // the watchdog re-arms for the new deadline
  }
  void noDeadline() {
    deadline = Clock::time_point::max();
    timer.cancel();
  }
  void close() {
    error_code ignored;
    sock.close(ignored);
    timer.cancel();
  }
};

awaitable<void> watchdog(std::shared_ptr<Conn> c) {
  while (c->sock.is_open()) {
    c->timer.expires_at(c->deadline);
    error_code ec;
    co_await c->timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (c->sock.is_open() && Clock::now() >= c->deadline) c->close();
  }
}

void note(const Server& s, std::string_view text) {
  if (s.world.options.verbose) fmt::print(stderr, "jo-sim: {}\n", text);
}

std::string peerAddress(const tcp::socket& sock) {
  error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) return {};
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

// Reads one frame; nothing when the peer went away, the time ran out or the length field is
// outside what the protocol allows (a client that sends garbage is dropped).
awaitable<std::optional<std::string>> readFrame(Conn& c, Clock::duration headerLimit) {
  std::array<uint8_t, ratFrameHeaderSize> header{};
  error_code ec;
  if (headerLimit == Clock::duration::max()) {
    c.noDeadline();
  } else {
    c.expireIn(headerLimit);
  }
  co_await asio::async_read(c.sock, asio::buffer(header), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::nullopt;
  const uint32_t length = frameLength(header);
  if (!frameLengthOk(length)) co_return std::nullopt;
  std::string payload(length - ratFrameHeaderSize, '\0');
  c.expireIn(frameLimit);
  co_await asio::async_read(c.sock, asio::buffer(payload), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return payload;
}

// Answers go out with "\r\n" line ends and a terminating NUL, as the game sends them.
std::string answerFrame(std::string_view text) {
  std::string payload;
  payload.reserve(text.size() + text.size() / 16 + 1);
  for (char ch : text) {
    if (ch == '\n') payload += '\r';
    payload += ch;
  }
  payload += '\0';
  return encodeFrame(payload);
}

awaitable<bool> writeAll(Conn& c, std::string bytes) {
  error_code ec;
  c.expireIn(writeLimit);
  co_await asio::async_write(c.sock, asio::buffer(bytes), asio::redirect_error(use_awaitable, ec));
  co_return !ec;
}

std::vector<uint8_t> makeChallenge(World& w) {
  std::vector<uint8_t> out(static_cast<size_t>(w.options.challengeBytes));
  if (!out.empty() && !platform::strongRandom(out.data(), out.size())) {
    for (auto& b : out) b = static_cast<uint8_t>(w.rng());
  }
  return out;
}

awaitable<void> serveClient(Server& s, std::shared_ptr<Conn> c, int64_t id) {
  World& w = s.world;
  const std::string peer = peerAddress(c->sock);
  note(s, fmt::format("connection {} from {}", id, peer));

  // Challenge, then the login block.
  const std::vector<uint8_t> challenge = makeChallenge(w);
  std::string challengeBytes(challenge.begin(), challenge.end());
  if (!co_await writeAll(*c, encodeFrame(challengeBytes))) co_return;
  auto login = co_await readFrame(*c, loginLimit);
  if (!login) co_return;

  Session session;
  session.id = id;
  const std::span<const uint8_t> used(challenge.data(), std::min<size_t>(challenge.size(), ratChallengeSize));
  const std::span<const uint8_t> block(reinterpret_cast<const uint8_t*>(login->data()), login->size());
  std::optional<SimAccount> account;
  if (addressAllowed(s.access, peer)) account = checkLogin(s.access, used, block);
  if (!account) {
    ++w.refused;
    note(s, fmt::format("connection {}: login refused", id));
    co_await writeAll(*c, answerFrame("Login Failed"));
    co_return;
  }
  ++w.logins;
  session.mayChat = account->mayChat;
  note(s, fmt::format("connection {}: {} logged in", id, account->name));
  if (!co_await writeAll(*c, answerFrame("OK"))) co_return;

  const Clock::duration idle = w.options.idleCloseSeconds > 0 ? Clock::duration(std::chrono::seconds(w.options.idleCloseSeconds))
                                                              : Clock::duration::max();
  asio::steady_timer pause(c->sock.get_executor());
  for (;;) {
    auto frame = co_await readFrame(*c, idle);
    if (!frame) break;
    // The delay set by SIM DELAY applies to the answers of later commands.
    int64_t delayMs = 0;
    if (session.delayMs > 0 && session.delayCount != 0) {
      delayMs = session.delayMs;
      if (session.delayCount > 0) --session.delayCount;
    }
    std::string answer = handleCommand(w, session, *frame, Clock::now());
    if (delayMs > 0) {
      c->noDeadline();
      pause.expires_after(std::chrono::milliseconds(delayMs));
      error_code ec;
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      if (!c->sock.is_open()) break;
    }
    if (!co_await writeAll(*c, answerFrame(answer))) break;
    if (session.closeAfter) break;
  }
  note(s, fmt::format("connection {} closed", id));
}

awaitable<void> runClient(Server& s, tcp::socket sock, int64_t id) {
  auto c = std::make_shared<Conn>(std::move(sock));
  asio::co_spawn(s.io, watchdog(c), asio::detached);
  ++s.open;
  co_await serveClient(s, c, id);
  --s.open;
  c->close();
}

awaitable<void> acceptLoop(Server& s) {
  for (;;) {
    error_code ec;
    tcp::socket sock = co_await s.acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!s.acceptor.is_open()) co_return;
      continue;  // a client that vanished before it was accepted
    }
    const int64_t id = ++s.world.connections;
    if (s.open >= s.world.options.maxConnections) {
      note(s, fmt::format("connection {} refused: too many connections", id));
      sock.close(ec);
      continue;
    }
    asio::co_spawn(s.io, runClient(s, std::move(sock), id), asio::detached);
  }
}

awaitable<void> lifeLoop(Server& s) {
  asio::steady_timer timer(s.io);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(std::max<int64_t>(50, s.world.options.paceMs)));
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec || !s.acceptor.is_open()) co_return;
    if (s.world.life) lifeStep(s.world, Clock::now());
  }
}

}  // namespace

int runSimulator(World& world, const SimAccess& access, int64_t port) {
  asio::io_context io(1);
  error_code ec;
  const auto address = asio::ip::make_address(world.options.listen, ec);
  if (ec) {
    fmt::print(stderr, "jo-sim: {} is not an address\n", world.options.listen);
    return 1;
  }
  Server s{io, world, access, tcp::acceptor(io), 0};
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    fmt::print(stderr, "jo-sim: cannot listen on {}:{}: {}\n", world.options.listen, port, ec.message());
    return 1;
  }
  // Ready to end cleanly before anyone can learn the port and send a signal.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const error_code& e, int) {
    if (e) return;
    error_code ignored;
    s.acceptor.close(ignored);
    io.stop();
  });
  // On Windows the polite stop is a close request to the game's window instead.
  platform::watchCloseRequest([&io] { asio::post(io, [&io] { io.stop(); }); });
  const auto bound = s.acceptor.local_endpoint(ec).port();
  if (!world.options.portFile.empty()) {
    if (Err err = platform::writeFile(world.options.portFile, std::to_string(bound) + "\n", 0644)) {
      fmt::print(stderr, "jo-sim: {}\n", err.text);
      return 1;
    }
  }
  std::error_code pathErr;
  fmt::print("jo-sim listening on {}:{} (game folder {})\n", world.options.listen, bound,
             std::filesystem::absolute(world.dir, pathErr).lexically_normal().string());
  std::fflush(stdout);

  asio::co_spawn(io, acceptLoop(s), asio::detached);
  asio::co_spawn(io, lifeLoop(s), asio::detached);
  io.run();
  return 0;
}

}  // namespace tvn::sim
