#pragma once
// Failures are values: one short English sentence meant for the user, a kind that decides the
// HTTP status when a handler returns it, and a code for the Remote Admin failures callers test.
#include <string>
#include <system_error>
#include <utility>

namespace tvn {

// What kind of failure, and so the status a handler's error is answered with.
enum class ErrKind {
  failed,       // 500: something went wrong on our side (the default)
  badInput,     // 400: the request cannot be used as sent
  notLoggedIn,  // 401
  refused,      // 403
  conflict,     // 409: not now (the game runs, the setup is not done, ...)
  lockedOut,    // 429: too many attempts
  unreachable,  // 502: the game server did not answer or refused
};

// The HTTP status of a kind.
constexpr int httpStatus(ErrKind kind) {
  switch (kind) {
    case ErrKind::badInput: return 400;
    case ErrKind::notLoggedIn: return 401;
    case ErrKind::refused: return 403;
    case ErrKind::conflict: return 409;
    case ErrKind::lockedOut: return 429;
    case ErrKind::unreachable: return 502;
    case ErrKind::failed: break;
  }
  return 500;
}

// The Remote Admin failures that callers act on (rat/conn.cpp sets them; none elsewhere).
enum class RatCode {
  none,
  closed,        // the server ended the connection in order, or our socket was closed
  reset,         // the connection was reset, aborted or broke
  timeOut,       // no answer, or no room to write, in time
  loginRefused,  // the login block was answered with a refusal
  mapChanging,   // the server is between maps
};

struct Err {
  std::string text;      // empty means success
  std::error_code code;  // the system condition behind the failure, when there is one
  ErrKind kind = ErrKind::failed;
  RatCode rat = RatCode::none;

  explicit operator bool() const { return !text.empty(); }
};

inline Err error(std::string text) { return Err{std::move(text), {}}; }
inline Err systemError(std::string text, std::error_code code) { return Err{std::move(text), code}; }
inline Err errOf(ErrKind kind, std::string text) { return Err{std::move(text), {}, kind}; }
inline Err badInput(std::string text) { return errOf(ErrKind::badInput, std::move(text)); }
inline Err conflict(std::string text) { return errOf(ErrKind::conflict, std::move(text)); }
inline Err refused(std::string text) { return errOf(ErrKind::refused, std::move(text)); }

// The same failure with another kind (for example a file error answered as bad input).
inline Err withKind(Err e, ErrKind kind) {
  e.kind = kind;
  return e;
}

// True when both carry the same Remote Admin code (for example the refused login).
inline bool sameErr(const Err& a, const Err& b) { return a.rat != RatCode::none && a.rat == b.rat; }

// A value or an error. Built from either: `return value;` or `return error("...");`.
template <class T>
struct Result {
  T value{};
  Err err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  Result(Err e) : err(std::move(e)) {}  // NOLINT: implicit on purpose
  Result(T v, Err e) : value(std::move(v)), err(std::move(e)) {}

  explicit operator bool() const { return !err; }
};

}  // namespace tvn
