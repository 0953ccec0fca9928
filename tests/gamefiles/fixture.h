#pragma once
// A temporary game folder that the settings point at, with APPDATA inside it, so that nothing
// outside the temporary folder is read or written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "config/config.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn::test {

namespace fs = std::filesystem;

// A clock that stops at 2024-03-05 07:08:09, local time: every write within the same second.
inline std::tm stoppedAt() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  return t;
}

struct GameFolder : ::testing::Test {
  TempDir tmp;
  fs::path root = tmp.path;
  fs::path dir = root / "game";  // the game folder
  EnvGuard appdata{"APPDATA", (root / "appdata").string()};

  void SetUp() override {
    fs::create_directories(root / "appdata");
    fs::create_directories(dir);
    ASSERT_FALSE(updateConf([&](Config& c) {
      c.JODir = dir.string();
      c.RATUser = "admin";
    }));
  }

  void put(const std::string& name, const std::string& bytes) const {
    ASSERT_FALSE(platform::writeFile(dir / name, bytes, 0644));
  }

  std::string get(const std::string& name) const {
    Result<std::string> r = platform::readFile(dir / name);
    EXPECT_FALSE(r.err) << r.err.text;
    return r.value;
  }

  bool has(const std::string& name) const { return fs::exists(dir / name); }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  // File names in the folder that begin with prefix.
  std::set<std::string> namesStarting(const std::string& prefix) const {
    std::set<std::string> out;
    for (const std::string& n : names()) {
      if (n.starts_with(prefix)) out.insert(n);
    }
    return out;
  }

#ifndef _WIN32
  // Permission bits are Linux's: on Windows a file takes its folder's access list.
  unsigned mode(const std::string& name) const {
    struct stat st {};
    if (::stat((dir / name).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
#endif
};

}  // namespace tvn::test
