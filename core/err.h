#pragma once
// Failures are values: one short English sentence meant for the user.
#include <string>
#include <system_error>
#include <utility>

namespace tvn {

struct Err {
  std::string text;        // empty means success
  std::error_code code;    // the system condition behind the failure, when there is one
  const char* id = nullptr;  // set on distinct error values that callers compare (see sameErr)

  explicit operator bool() const { return !text.empty(); }
};

inline Err error(std::string text) { return Err{std::move(text), {}, nullptr}; }
inline Err systemError(std::string text, std::error_code code) { return Err{std::move(text), code, nullptr}; }

// True when both are the same distinct error value (for example the refused Remote Admin login).
inline bool sameErr(const Err& a, const Err& b) { return a.id != nullptr && a.id == b.id; }

// A value or an error.
template <class T>
struct Result {
  T value{};
  Err err;
  explicit operator bool() const { return !err; }
};

}  // namespace tvn
