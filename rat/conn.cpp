#include "rat/conn.h"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "config/config.h"
#include "platform/platform.h"
#include "core/pattern.h"
#include "core/text.h"
#include "rat/wire.h"

namespace tvn {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Each connection drives its own io_context from the calling thread (always under ratConn::mu),
// so a blocking-looking exchange can still end at a real deadline.
struct ratSocket {
  asio::io_context io;
  tcp::socket sock{io};
  tcp::resolver resolver{io};
};

namespace {

// Every Remote Admin failure is answered as the game server being unreachable.
Err ratErr(std::string text, std::error_code code, RatCode rat) { return Err{std::move(text), code, ErrKind::unreachable, rat}; }

const double ratSpeedValue = parseRatSpeed(std::getenv("TVN_RAT_SPEED"));

std::string seconds(std::chrono::milliseconds limit) {
  return fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0);
}

Err useOfClosed() {
  return ratErr("use of closed network connection", std::make_error_code(std::errc::bad_file_descriptor), RatCode::closed);
}

// The Err for a failed socket operation. The peer closing, resetting or aborting the connection
// becomes a value that isClosed recognises.
Err netErr(const error_code& ec, bool midway) {
  namespace e = asio::error;
  if (ec == e::eof) {
    return Err{midway ? "the server closed the connection in the middle of an answer" : "the server closed the connection",
               {}, ErrKind::unreachable, RatCode::closed};
  }
  if (ec == e::connection_reset) return ratErr("connection reset by peer", std::make_error_code(std::errc::connection_reset), RatCode::reset);
  if (ec == e::broken_pipe) return ratErr("broken pipe", std::make_error_code(std::errc::broken_pipe), RatCode::reset);
  if (ec == e::connection_aborted) {
    return ratErr("connection aborted", std::make_error_code(std::errc::connection_aborted), RatCode::reset);
  }
  // Our own socket was closed under the operation.
  if (ec == e::operation_aborted || ec == e::bad_descriptor || ec == e::not_connected) return useOfClosed();
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (ec.category() == boost::system::system_category()) return systemError(text, std::error_code(ec.value(), std::system_category()));
  return error(text);
}

// Runs the operations started on s until they finish or the deadline passes. On time-out it
// stops them and lets their handlers run (they see operation_aborted) and returns false. A read
// or write is cancelled, so that abort can still reset the connection; a dial closes the socket,
// which also keeps it from trying the next resolved address.
bool runUntil(ratSocket& s, Clock::time_point deadline, const bool& done, bool closeOnTimeOut = false) {
  s.io.restart();
  s.io.run_until(deadline);
  if (done) return true;
  error_code ignored;
  s.resolver.cancel();
  if (closeOnTimeOut) s.sock.close(ignored);
  else s.sock.cancel(ignored);
  s.io.restart();
  s.io.run();
  return false;
}

// Reads or writes what the socket takes right now without waiting (the socket is in
// non-blocking mode). Returns the bytes moved; ec is set on a failure other than would_block.
template <class Op>
size_t moveNow(size_t n, error_code& ec, Op op) {
  size_t moved = 0;
  while (moved < n) {
    error_code e;
    const size_t k = op(moved, e);
    moved += k;
    if (e == asio::error::would_block || e == asio::error::try_again) break;
    if (e) {
      ec = e;
      break;
    }
    if (k == 0) break;
  }
  return moved;
}

// Most reads and writes complete at once; only when the socket has to wait does the context
// (and its deadline) come in. The result is that of one asynchronous operation over all bytes.
Err readExact(ratSocket& s, char* out, size_t n, Clock::time_point deadline, std::chrono::milliseconds limit) {
  bool done = false;
  error_code ec;
  size_t got = 0;
  if (Clock::now() < deadline) {
    got = moveNow(n, ec, [&](size_t at, error_code& e) { return s.sock.read_some(asio::buffer(out + at, n - at), e); });
    if (got == n) return {};
    if (ec) return netErr(ec, got > 0);
  }
  const size_t before = got;
  asio::async_read(s.sock, asio::buffer(out + before, n - before), [&](const error_code& e, size_t k) {
    ec = e;
    got = before + k;
    done = true;
  });
  const bool inTime = runUntil(s, deadline, done);
  if (!ec) return {};
  if (!inTime && ec == asio::error::operation_aborted) {
    return ratErr(fmt::format("no answer from the server within {} seconds", seconds(limit)),
                  std::make_error_code(std::errc::timed_out), RatCode::timeOut);
  }
  return netErr(ec, got > 0);
}

Err writeAll(ratSocket& s, std::string_view bytes, std::chrono::milliseconds limit) {
  bool done = false;
  error_code ec;
  const size_t sent = moveNow(bytes.size(), ec, [&](size_t at, error_code& e) {
    return s.sock.write_some(asio::buffer(bytes.data() + at, bytes.size() - at), e);
  });
  if (ec) return netErr(ec, false);
  if (sent == bytes.size()) return {};
  bytes.remove_prefix(sent);
  asio::async_write(s.sock, asio::buffer(bytes.data(), bytes.size()), [&](const error_code& e, size_t) {
    ec = e;
    done = true;
  });
  const bool inTime = runUntil(s, Clock::now() + limit, done);
  if (!ec) return {};
  if (!inTime && ec == asio::error::operation_aborted) {
    return ratErr(fmt::format("could not write to the server within {} seconds", seconds(limit)),
                  std::make_error_code(std::errc::timed_out), RatCode::timeOut);
  }
  return netErr(ec, false);
}

// Dials "host:port" or "[v6-host]:port" within the limit. Addresses are used as they are; a host
// name goes through the system resolver, which cannot be interrupted once it has begun, so a
// stalled name lookup may outlast the limit (the default host is an address).
Err dial(ratSocket& s, const std::string& address, std::chrono::milliseconds limit) {
  std::string host, port;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find("]:");
    if (close == std::string::npos) return error("bad address");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return error("bad address");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  unsigned portNumber = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
  if (ec != std::errc() || end != port.data() + port.size() || portNumber > 65535) return error("bad port");

  bool done = false;
  error_code result;
  auto connected = [&](const error_code& e, const tcp::endpoint&) {
    result = e;
    done = true;
  };
  error_code parseErr;
  const auto ip = asio::ip::make_address(host, parseErr);
  if (!parseErr) {
    // Opened here so that it is close-on-exec before it connects; a started game must not
    // inherit the Remote Admin connection.
    error_code openErr;
    s.sock.open(ip.is_v4() ? tcp::v4() : tcp::v6(), openErr);
    if (openErr) return error(openErr.message());
    platform::setCloseOnExec(s.sock.native_handle());
    s.sock.async_connect(tcp::endpoint(ip, static_cast<uint16_t>(portNumber)), [&](const error_code& e) {
      result = e;
      done = true;
    });
  } else {
    s.resolver.async_resolve(host, port, [&](const error_code& e, const tcp::resolver::results_type& results) {
      if (e) {
        result = e;
        done = true;
        return;
      }
      asio::async_connect(s.sock, results, connected);
    });
  }
  const bool inTime = runUntil(s, Clock::now() + limit, done, true);
  if (!inTime) return error("dial timed out");
  if (result) return error(result.message());
  platform::setCloseOnExec(s.sock.native_handle());  // a name's addresses are opened by the library
  error_code ignored;
  s.sock.non_blocking(true, ignored);  // reads and writes first try without waiting
  return {};
}

// An address as the socket tables show it: IPv4 as ::ffff:a.b.c.d.
platform::TcpEnd tcpEnd(const tcp::endpoint& ep) {
  platform::TcpEnd end;
  const auto a = ep.address();
  end.address = a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes() : a.to_v6().to_bytes();
  end.port = ep.port();
  return end;
}

// Whether the address is one that only this PC answers: loopback or unspecified (which reaches
// this PC too), in either family.
bool onlyThisPC(asio::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.is_loopback() || a.is_unspecified();
}

// Before the password goes out: a connection to this PC must have reached the game itself, not
// a program of another account that took the port (while the game was not listening yet). A
// connection goes to this PC when the far end is a loopback address or our own end's address
// (the system answers an address of its own from that same address). Anything that cannot be
// established counts as not the game.
Err checkPeerIsGame(ratSocket& s, const std::function<std::vector<int>()>& gameProcesses, int64_t port) {
  error_code e1, e2;
  const tcp::endpoint local = s.sock.local_endpoint(e1);
  const tcp::endpoint remote = s.sock.remote_endpoint(e2);
  const Err refused = error(fmt::format("The Remote Admin port {} is held by another program, not the game.", port));
  if (e1 || e2) return refused;
  const platform::TcpEnd ourEnd = tcpEnd(local), farEnd = tcpEnd(remote);
  if (!onlyThisPC(remote.address()) && ourEnd.address != farEnd.address) return {};  // another computer
  if (!gameProcesses || !platform::peerHeldBy(gameProcesses(), ourEnd, farEnd)) return refused;
  return {};
}

std::string connKey(const std::string& host, int64_t port, const std::string& user, const std::string& password) {
  return fmt::format("{}|{}|{}|{}", host, port, user, password);
}

// One command, at most two attempts: a connection that the server closed or reset (typically
// while idle) is reopened once; anything else, a time-out included, is reported at once.
Result<std::string> exchange(ratConn& c, const std::string& host, int64_t port, const std::string& user,
                             const std::string& password, const std::string& wantKey, const std::string& command) {
  Err last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!c.conn || c.key != wantKey) {
      if (Err e = c.connect(host, port, user, password)) return {{}, e};
    }
    auto answer = c.send(command);
    if (answer) return answer;
    last = answer.err;
    const bool closed = isClosed(last);
    c.abort();
    if (!closed) break;
  }
  return Err{fmt::format("lost the connection to Remote Admin ({})", last.text), last.code, ErrKind::unreachable, last.rat};
}

}  // namespace

const Err errLoginRefused{
    "Remote Admin refused the login: wrong user or password, this PC's address is not allowed in admin.cfg, or the map "
    "is changing",
    {}, ErrKind::unreachable, RatCode::loginRefused};
const Err errMapChanging{"the server is changing map; try again in a moment", {}, ErrKind::unreachable, RatCode::mapChanging};

// Never destroyed, so a late caller at process exit cannot meet a dead connection record.
ratConn& ratShared = *new ratConn;

ratConn::ratConn(std::function<std::vector<int>()> games) : gameProcesses(std::move(games)) {}
ratConn::~ratConn() = default;

double parseRatSpeed(const char* value) {
  if (value == nullptr) return 1.0;
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A factor that is not finite would make the pauses endless.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v <= 0) return 1.0;
  return v;
}

double ratSpeed() { return ratSpeedValue; }

bool isRatAddress(const std::string& text) {
  static const Pattern interfaceName(R"re(^[A-Za-z0-9_.-]{1,15}$)re");
  boost::system::error_code ec;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(text, ec);
  if (ec || parsed.to_string() != text) return false;
  const size_t zone = text.find('%');
  return zone == std::string::npos || patternMatches(interfaceName, std::string_view(text).substr(zone + 1));
}

std::string ratDialAddress(std::string_view host, int64_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

bool isClosed(const Err& e) { return e.rat == RatCode::closed || e.rat == RatCode::reset; }

void ratConn::abort() {
  if (conn) {
    error_code ignored;
    // Zero linger: closing resets the connection at once instead of an orderly close.
    conn->sock.set_option(tcp::socket::linger(true, 0), ignored);
    conn->sock.close(ignored);
  }
  conn.reset();
  key.clear();
}

Result<std::string> ratConn::readFrame() {
  if (!conn) return {{}, useOfClosed()};
  const auto deadline = Clock::now() + readLimit;
  std::array<uint8_t, ratFrameHeaderSize> header{};
  if (Err e = readExact(*conn, reinterpret_cast<char*>(header.data()), header.size(), deadline, readLimit)) return {{}, e};
  const uint32_t length = frameLength(header);
  if (!frameLengthOk(length)) return {{}, error(fmt::format("unexpected answer from the server (length {})", length))};
  std::string payload(length - ratFrameHeaderSize, '\0');
  if (Err e = readExact(*conn, payload.data(), payload.size(), deadline, readLimit)) return {{}, e};
  return {std::move(payload), {}};
}

Result<std::string> ratConn::send(std::string_view command) {
  if (!conn) return {{}, useOfClosed()};
  if (Err e = writeAll(*conn, commandFrame(command), writeLimit)) return {{}, e};
  auto payload = readFrame();
  if (!payload) return {{}, payload.err};
  return {answerText(payload.value), {}};
}

Err ratConn::connect(const std::string& host, int64_t port, const std::string& user, const std::string& password) {
  abort();
  auto fresh = std::make_unique<ratSocket>();
  if (dial(*fresh, ratDialAddress(host, port), dialLimit)) {
    return error(fmt::format("Remote Admin does not answer on {}:{}. Is the server hosted?", host, port));
  }
  conn = std::move(fresh);

  auto challenge = readFrame();
  if (!challenge || challenge.value.size() < ratChallengeSize) {
    abort();
    return error("no login challenge from Remote Admin. Is the server hosted?");
  }
  if (Err e = checkPeerIsGame(*conn, gameProcesses, port)) {
    abort();
    return e;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(challenge.value.data());
  const auto block = loginPacket(std::span<const uint8_t>(bytes, ratChallengeSize), user, password);
  const std::string frame = encodeFrame(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  if (Err e = writeAll(*conn, frame, writeLimit)) {
    abort();
    return e;
  }

  auto answer = readFrame();
  if (answer && (answer.value.starts_with("OK") || answer.value.starts_with("User"))) {
    key = connKey(host, port, user, password);
    return {};
  }
  abort();
  return errLoginRefused;
}

Err ratConn::hold(const std::string& password, const RatHoldBody& body) {
  const Config conf = getConf();
  const std::string host = conf.RATHost.empty() ? std::string("127.0.0.1") : conf.RATHost;
  const int64_t port = conf.RATPort;
  const std::string& user = conf.RATUser;
  const std::string wantKey = connKey(host, port, user, password);

  std::lock_guard<std::mutex> lock(mu);
  bool probed = false;
  const HeldExchange exchangeList = [&](const std::vector<std::string>& commands,
                                       const RatProgress& progress) -> Result<std::vector<std::string>> {
    // The probe: a list is only sent while no map change is under way. A list that begins with
    // the state question is its own probe; a list that is just that question is not checked.
    const bool asksState = !commands.empty() && equalFold(commands[0], "GET GAMESTATE");
    if (!probed && !asksState) {
      auto probe = exchange(*this, host, port, user, password, wantKey, "GET GAMESTATE");
      if (!probe) return {{}, probe.err};
      if (toLower(probe.value).find("menu") != std::string::npos) return {{}, errMapChanging};
    }
    std::vector<std::string> answers;
    answers.reserve(commands.size());
    for (const auto& command : commands) {
      auto answer = exchange(*this, host, port, user, password, wantKey, command);
      if (!answer) return {{}, answer.err};
      if (answers.empty() && asksState && commands.size() > 1 &&
          toLower(answer.value).find("menu") != std::string::npos)
        return {{}, errMapChanging};
      answers.push_back(std::move(answer.value));
      if (progress) progress(answers.size(), commands.size());
    }
    probed = true;
    return {std::move(answers), {}};
  };
  return body(exchangeList);
}

Result<std::vector<std::string>> ratConn::ratDo(const std::string& password, const std::vector<std::string>& commands,
                                                const RatProgress& progress) {
  Result<std::vector<std::string>> out;
  out.err = hold(password, [&](const HeldExchange& exchangeList) {
    out = exchangeList(commands, progress);
    return out.err;
  });
  return out;
}

Result<std::vector<std::string>> rat(const std::string& password, const std::vector<std::string>& commands,
                                     const RatProgress& progress) {
  if (confView()->JODir.empty()) return errOf(ErrKind::unreachable, "the JO folder is not set up yet");
  Result<std::vector<std::string>> r = ratShared.ratDo(password, commands, progress);
  if (r.err) r.err.kind = ErrKind::unreachable;
  return r;
}

Err ratHold(const std::string& password, const RatHoldBody& body) {
  if (confView()->JODir.empty()) return errOf(ErrKind::unreachable, "the JO folder is not set up yet");
  Err e = ratShared.hold(password, body);
  if (e) e.kind = ErrKind::unreachable;
  return e;
}

}  // namespace tvn
