// The rotation list and the presets in the settings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "maps/rotation.h"

namespace tvn::test {
namespace {

// Exercises the rotation and preset rules at two levels. The checks for entries and preset names
// run on values in memory, while the saving tests go through the settings in a temporary folder
// and read them back with getConf. MapFolder resets the settings before each test, so the preset
// counts start at zero. The list built here repeats one entry to reach the limits of 400 and 401,
// which also shows that duplicates are accepted.
std::vector<std::string> copies(size_t n, const std::string& entry) { return std::vector<std::string>(n, entry); }

TEST(CheckRotation, TrimsDropsEmptyAndRefuses) {
  // Blank entries go after trimming, so four entries become two. The leading "#" stays part of the
  // entry.
  Result<std::vector<std::string>> ok = checkRotation({"#Desert_Storm.bms", "  Good_Map.bms \t", "", "   "});
  ASSERT_FALSE(ok.err) << ok.err.text;
  EXPECT_EQ(ok.value, (std::vector<std::string>{"#Desert_Storm.bms", "Good_Map.bms"}));

  struct {
    std::vector<std::string> entries;
    std::string error;
  } refused[] = {
      {{"a.bms", "Good Map.bms", "Bad Map.bms"},
       "\"Good Map.bms\" is not a valid map file name. Use names like Vex_CQB_TR.bms, without spaces."},
      {{"Good_Map.Bms"}, "\"Good_Map.Bms\" is not a valid map file name. Use names like Vex_CQB_TR.bms, without spaces."},
      {{"a\"b\\c.bms"}, "\"a\\\"b\\\\c.bms\" is not a valid map file name. Use names like Vex_CQB_TR.bms, without spaces."},
      {copies(401, "a.bms"), "The rotation can hold up to 400 maps."},
  };
  // The first bad entry is the one reported: with two bad names, the message has "Good Map.bms".
  // Quotes and backslashes inside a name come back escaped.
  for (const auto& c : refused) EXPECT_EQ(checkRotation(c.entries).err.text, c.error);
  EXPECT_FALSE(checkRotation(copies(400, "a.bms")).err);
  EXPECT_FALSE(checkRotation({}).err);  // an empty rotation is a valid choice
}

TEST_F(MapFolder, RotationIsStoredInOrder) {
  ASSERT_FALSE(saveRotation({"b.bms", "#a.bms"}));
  EXPECT_EQ(*getConf().Rotation, (std::vector<std::string>{"b.bms", "#a.bms"}));
}

TEST(PresetName, Rule) {
  // The limit of 40 counts what is left after cleaning: a space, 40 letters and "<>" are 43
  // characters but pass, while 41 letters are refused.
  struct {
    std::string raw, name;  // an empty name: refused
  } cases[] = {
      {"My <Best> Rotation!", "My Best Rotation!"},
      {"  [CQB] (v2) - a.b_c  ", "[CQB] (v2) - a.b_c"},
      {"caf\xc3\xa9\t", "caf"},
      {"<>{}", ""},
      {"   ", ""},
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'x'), ""},
      {" " + std::string(40, 'x') + "<>", std::string(40, 'x')},
  };
  for (const auto& c : cases) {
    Result<std::string> r = presetName(c.raw);
    if (c.name.empty()) {
      EXPECT_EQ(r.err.text, "Give the preset a name (up to 40 letters)") << c.raw;
    } else {
      EXPECT_FALSE(r.err) << c.raw;
      EXPECT_EQ(r.value, c.name);
    }
  }
}

TEST(PresetMaps, Refusals) {
  // The name in this message is already trimmed and has no quotes around it, unlike the one from
  // checkRotation.
  EXPECT_EQ(checkPresetMaps({"a.bms", " Bad Map.bms "}).err.text, "Bad Map.bms is not a valid map file name");
  // Blank entries are dropped before counting, so this list holds 0 maps.
  EXPECT_EQ(checkPresetMaps({"", "  "}).err.text, "A preset holds 1 to 400 maps");
  EXPECT_EQ(checkPresetMaps(copies(401, "a.bms")).err.text, "A preset holds 1 to 400 maps");
  Result<std::vector<std::string>> ok = checkPresetMaps(copies(400, " #a.bms"));
  EXPECT_FALSE(ok.err);
  EXPECT_EQ(ok.value.front(), "#a.bms");
}

TEST_F(MapFolder, ThirtyPresetsAtMost) {
  // p00 to p29 fill all 30 places, so the next new name must be refused.
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(savePreset(fmt::format("p{:02}", i), {"a.bms"}));
  // An old name replaces its list; a new name is refused and nothing changes.
  EXPECT_FALSE(savePreset("p07", {"b.bms", "#c.bms"}));
  Err full = savePreset("new", {"a.bms"});
  EXPECT_EQ(full.text, "You can keep up to 30 presets. Delete one first.");
  EXPECT_EQ(full.kind, ErrKind::badInput);
  Config c = getConf();
  EXPECT_EQ(c.Presets.size(), 30u);
  EXPECT_EQ(c.Presets.count("new"), 0u);
  // operator[] adds a missing key, so this comes after the count checks and works on the copy in
  // c.
  EXPECT_EQ(*c.Presets["p07"], (std::vector<std::string>{"b.bms", "#c.bms"}));

  // Deleting a name that does not exist is no error. Only p00 frees a place, and "new" takes it:
  // 30, 29, 30.
  EXPECT_FALSE(deletePreset("p00"));
  EXPECT_FALSE(deletePreset("not there"));
  EXPECT_FALSE(savePreset("new", {"a.bms"}));
  EXPECT_EQ(getConf().Presets.size(), 30u);
}

TEST_F(MapFolder, PresetListIsSortedByBytes) {
  EXPECT_EQ(dumpJson(presetList()), "[]");
  ASSERT_FALSE(savePreset("b", {"b.bms"}));
  ASSERT_FALSE(savePreset("B", {"x.bms", "#y.bms"}));
  ASSERT_FALSE(savePreset("a", {"a.bms"}));
  // "B" is byte 0x42 and "a" is 0x61, so the capital comes first.
  EXPECT_EQ(dumpJson(presetList()),
            R"([{"name":"B","maps":["x.bms","#y.bms"]},{"name":"a","maps":["a.bms"]},{"name":"b","maps":["b.bms"]}])");
}

}  // namespace
}  // namespace tvn::test
