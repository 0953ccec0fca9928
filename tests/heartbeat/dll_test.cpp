// The installed add-on version read from generated dinput8.dll files.
#include "heartbeat/dll.h"

#include <gtest/gtest.h>

#include <fstream>

#include "addon_dll.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using test::heartbeatDll;
using test::novaMarker;
using test::versionBlock;

TEST(Utf16Bytes, LittleEndianWithSurrogatePairs) {
  EXPECT_EQ(utf16Bytes("NovaHQ"), novaMarker);
  EXPECT_EQ(utf16Bytes(""), "");
  EXPECT_EQ(utf16Bytes("\xC3\xA9"), std::string("\xE9\x00", 2));                 // é
  EXPECT_EQ(utf16Bytes("\xE2\x82\xAC"), std::string("\xAC\x20", 2));             // €
  EXPECT_EQ(utf16Bytes("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));  // U+1F600
  EXPECT_EQ(utf16Bytes("a\xFF"), std::string("a\x00\xFD\xFF", 4));                // not UTF-8
  EXPECT_EQ(utf16Bytes("\xF0\x9F"), std::string("\xFD\xFF\xFD\xFF", 4));          // cut short
}

TEST(HeartbeatVersion, FilesOfEveryShape) {
  const std::string sig("\xBD\x04\xEF\xFE", 4);
  const std::string block123 = versionBlock(1, 2, 3, 0);
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  };
  const Case cases[] = {
      {"three parts when the fourth is 0", heartbeatDll(1, 2, 3, 0), "1.2.3"},
      {"four parts", heartbeatDll(1, 2, 3, 4), "1.2.3.4"},
      {"largest parts", heartbeatDll(65535, 65535, 65535, 65535), "65535.65535.65535.65535"},
      {"zero version", heartbeatDll(0, 0, 0, 0), "0.0.0"},
      {"empty file", "", ""},
      {"another program's DLL", "MZ" + std::string(100, '\0') + block123, ""},
      {"ASCII marker only", "MZ NovaHQ " + block123, ""},
      {"marker, no block", "MZ" + novaMarker + std::string(64, '\0'), "unknown"},
      {"cut right after the signature", "MZ" + novaMarker + sig, "unknown"},
      {"15 bytes of the block", "MZ" + novaMarker + block123.substr(0, 15), "unknown"},
      {"exactly the 16 bytes needed", "MZ" + novaMarker + block123.substr(0, 16), "1.2.3"},
      {"marker after the block", "MZ" + block123 + novaMarker, "1.2.3"},
      {"first signature counts", novaMarker + versionBlock(2, 0, 0, 0) + versionBlock(3, 0, 0, 0), "2.0.0"},
      {"only the marker", novaMarker, "unknown"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    ASSERT_FALSE(harness::putFile(dir.path / "dinput8.dll", c.bytes)) << c.name;
    EXPECT_EQ(heartbeatVersion(dir.path), c.want) << c.name;
  }
  fs::remove(dir.path / "dinput8.dll");
  EXPECT_EQ(heartbeatVersion(dir.path), "") << "no file";
  fs::create_directory(dir.path / "dinput8.dll");
  EXPECT_EQ(heartbeatVersion(dir.path), "") << "a folder of that name";
}

// The file is read in pieces of 1 MiB: a marker or a block that spans two pieces is still found,
// and a large file with the marker at its very end is read through.
TEST(HeartbeatVersion, PieceBoundariesAndLargeFiles) {
  test::TempDir dir;
  const fs::path dll = dir.path / "dinput8.dll";
  const size_t piece = 1 << 20;
  for (const size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{11}, size_t{15}}) {
    std::string bytes(piece - 200, '\0');
    bytes += novaMarker;
    bytes.resize(piece - cut, '\0');
    bytes += versionBlock(4, 5, 6, 7);
    ASSERT_FALSE(harness::putFile(dll, bytes));
    EXPECT_EQ(heartbeatVersion(dir.path), "4.5.6.7") << "block cut at " << cut;

    std::string marked = versionBlock(4, 5, 6, 0);
    marked.resize(piece - cut, 'x');
    marked += novaMarker;
    ASSERT_FALSE(harness::putFile(dll, marked));
    EXPECT_EQ(heartbeatVersion(dir.path), "4.5.6") << "marker cut at " << cut;
  }

  // 100 MB, mostly a hole in the file: the block near the start, the marker at the end.
  {
    std::ofstream out(dll, std::ios::binary | std::ios::trunc);
    out << "MZ" << versionBlock(9, 8, 7, 0);
    out.seekp(100'000'000);
    out << novaMarker;
  }
  EXPECT_EQ(heartbeatVersion(dir.path), "9.8.7");
}

TEST(InstalledHeartbeat, ReadsAgainOnlyWhenTheFileChanged) {
  test::TempDir dir;
  const fs::path dll = dir.path / "dinput8.dll";
  InstalledCache cache;
  EXPECT_EQ(installedHeartbeat(cache, dir.path), "");

  ASSERT_FALSE(harness::putFile(dll, heartbeatDll(1, 2, 3, 0)));
  const auto stamp = fs::last_write_time(dll) - std::chrono::hours(1);
  fs::last_write_time(dll, stamp);
  EXPECT_EQ(installedHeartbeat(cache, dir.path), "1.2.3");

  // Same size and time stamp: the cached answer stands, the file is not read.
  ASSERT_FALSE(harness::putFile(dll, heartbeatDll(1, 2, 4, 0)));
  fs::last_write_time(dll, stamp);
  EXPECT_EQ(installedHeartbeat(cache, dir.path), "1.2.3");

  fs::last_write_time(dll, stamp + std::chrono::seconds(5));
  EXPECT_EQ(installedHeartbeat(cache, dir.path), "1.2.4");

  ASSERT_FALSE(harness::putFile(dll, "MZ" + novaMarker));
  EXPECT_EQ(installedHeartbeat(cache, dir.path), "unknown");

  // Another folder with an identical file is another key.
  test::TempDir other;
  ASSERT_FALSE(harness::putFile(other.path / "dinput8.dll", heartbeatDll(2, 0, 0, 0)));
  EXPECT_EQ(installedHeartbeat(cache, other.path), "2.0.0");

  fs::remove(dll);
  EXPECT_EQ(installedHeartbeat(cache, dir.path), "");
}

}  // namespace
}  // namespace tvn

namespace tvn {
namespace {

// The demo's sandbox gets its add-on file from this script.
TEST(HeartbeatVersion, ReadsTheDemoGeneratorsFiles) {
  test::TempDir dir;
  const std::pair<const char*, const char*> cases[] = {{"1.2.3", "1.2.3"}, {"2.10.65535.7", "2.10.65535.7"}, {"4.5.6.0", "4.5.6"}};
  for (const auto& [version, want] : cases) {
    harness::Child gen;
    ASSERT_FALSE(gen.start({{std::string(TVN_SOURCE_DIR) + "/tools/make-heartbeat-dll.sh", version,
                             (dir.path / "dinput8.dll").string()}}));
    ASSERT_EQ(gen.waitExit(std::chrono::seconds(10)), 0) << gen.err();
    EXPECT_EQ(heartbeatVersion(dir.path), want);
  }
}

}  // namespace
}  // namespace tvn
