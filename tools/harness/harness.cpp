// Temporary folders, environment guards and fixture files. Free of sockets and child programs:
// the Windows unit tests build it too.
#include "tools/harness/harness.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "platform/platform.h"

namespace tvn::harness {

namespace fs = std::filesystem;

// ---- folders, environment, files ---------------------------------------------------------

TempDir::TempDir(std::string_view prefix) {
  // A random name that nobody has taken: create_directory makes it only when it is new.
  std::mt19937_64 rng(std::random_device{}());
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(prefix) + "-";
    for (int i = 0; i < 10; ++i) name += letters[rng() % (sizeof letters - 1)];
    std::error_code ec;
    if (fs::create_directory(base / name, ec)) {
      path = base / name;
      fs::permissions(path, fs::perms::owner_all, ec);  // this user's alone, as mkdtemp makes it
      return;
    }
  }
  throw std::runtime_error("could not make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");  // an empty value removes it there
#else
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
#endif
}

}  // namespace

EnvGuard::EnvGuard(std::string varName, std::optional<std::string> value) : name(std::move(varName)) {
  if (const char* v = std::getenv(name.c_str())) old = v;
  setVariable(name, value);
}

EnvGuard::~EnvGuard() { setVariable(name, old); }

Err putFile(const fs::path& file, std::string_view bytes) {
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return systemError("could not create " + file.parent_path().string(), ec);
  }
  return platform::writeFile(file, bytes, 0644);
}

std::string fileText(const fs::path& file) { return platform::readFile(file).value; }

}  // namespace tvn::harness
