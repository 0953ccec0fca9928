// Linux backend of the OS layer: the per-user install is the Windows program's; here the Debian
// package installs the program, so these only answer that there is nothing of the kind.
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

fs::path installDir() { return {}; }

namespace {

// The canonical form as far as the path exists, without a trailing '/'; empty on failure.
fs::path comparable(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec).lexically_normal();
  if (ec) return {};
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace

bool sameFolder(const fs::path& a, const fs::path& b) {
  const fs::path x = comparable(a);
  return !x.empty() && x == comparable(b);
}

int askUser(std::string_view caption, std::string_view text, unsigned /*flags*/) {
  const std::string line = std::string(caption) + ": " + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
  return 0;
}

Err makeShortcuts(const fs::path& /*target*/, const fs::path& /*workDir*/, std::string_view /*description*/) {
  return error("shortcuts are made by the desktop's menu entry here");
}

void removeShortcuts() {}

Err writeRegistryValues(const fs::path& /*key*/, const std::vector<RegValue>& /*values*/) {
  return error("there is no registry on this system");
}

Err removeRegistryKey(const fs::path& /*key*/) { return {}; }

void endOtherCopies(std::string_view /*name*/) {}

}  // namespace tvn::platform
