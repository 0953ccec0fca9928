#pragma once
// Version texts such as "1.2.10" or "v1.3.0-beta": the first "a.b", "a.b.c" or "a.b.c.d" in a
// text is its version.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvn {

// The first version in text, as written there; empty when it holds none.
std::string versionIn(std::string_view text);

// The four numbers of the first version in text, missing parts 0; four zeros without one. A
// number too large for int64_t saturates at its greatest value.
std::array<int64_t, 4> verParts(std::string_view text);

// True when version a is newer than b: the first place where their numbers differ decides.
// Equal versions are not newer ("1.2" and "1.2.0" are equal).
bool newer(std::string_view a, std::string_view b);

}  // namespace tvn
