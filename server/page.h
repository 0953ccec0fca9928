#pragma once
// The page, web/index.html, compiled into the program at build time.
#include <string_view>

namespace tvn {

std::string_view pageBytes();

}  // namespace tvn
