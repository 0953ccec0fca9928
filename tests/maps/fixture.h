#pragma once
// A temporary game folder that the settings point at, with APPDATA inside the temporary folder,
// so nothing outside it is read or written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "config/config.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn::test {

namespace fs = std::filesystem;

struct MapFolder : ::testing::Test {
  TempDir tmp;
  fs::path dir = tmp.path / "game";
  EnvGuard appdata{"APPDATA", (tmp.path / "appdata").string()};

  void SetUp() override {
    fs::create_directories(tmp.path / "appdata");
    fs::create_directories(dir);
    ASSERT_FALSE(updateConf([&](Config& c) {
      c = Config{};
      c.JODir = platform::pathText(dir);
    }));
  }

  // Each file holds its own name, so a test can tell where a file came from.
  void put(std::initializer_list<std::string> files) const {
    for (const std::string& f : files) ASSERT_FALSE(harness::putFile(dir / platform::pathFromText(f), f));
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(platform::pathText(e.path().filename()));
    return out;
  }

  std::string text(const std::string& name) const { return harness::fileText(dir / platform::pathFromText(name)); }
};

}  // namespace tvn::test
