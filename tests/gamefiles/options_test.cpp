/*
 * Checks the options a user may edit: how optionSchema lists them from the two settings files and
 * how saveOptions checks and writes changes. An option is addressed as file and key joined by a
 * colon, such as cfg:game_name, both in the changes and in the refusals. The tests put sample
 * files into the temporary game folder, call one of the two functions, and compare the list, the
 * JSON or the files' bytes. A save is judged as a whole first and written afterwards, game.cfg
 * before NHQHeartbeat.ini.
 */
#include "gamefiles/options.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.h"
#include "core/pattern.h"
#include "fixture.h"

namespace tvn::test {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
struct Options : GameFolder {};

// The list as addresses in the form that saveOptions takes, in list order, so that one comparison
// covers both content and order.
std::vector<std::string> keysOf(const std::vector<Option>& list) {
  std::vector<std::string> out;
  for (const Option& o : list) out.push_back(o.File + ":" + o.Key);
  return out;
}

// The file lists its keys in another order than the one expected, so the order must come from the
// schema. Only keys present in the file appear, and the absent NHQHeartbeat.ini is not an error.
TEST_F(Options, FamiliesFollowTheFixedOptionsInTheirOrder) {
  put("game.cfg",
      "avail_wpn_M4 = 1\r\n"
      "avail_class_sniper = 2\r\n"
      "game_name = \"My server\"\r\n"
      "avail_wpn_knife = 3\r\n");
  Result<std::vector<Option>> r = optionSchema();
  ASSERT_FALSE(r.err) << r.err.text;
  ASSERT_EQ(r.value.size(), 4u);
  struct Want {
    const char* key;
    const char* group;
    const char* label;
    const char* value;
  } want[] = {
      {"game_name", "Server", "Server name", "My server"},
      {"avail_class_sniper", "Classes", "Sniper", "2"},
      {"avail_wpn_knife", "Weapons", "knife", "3"},
      {"avail_wpn_M4", "Weapons", "M4", "1"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.value[i].Key, want[i].key);
    EXPECT_EQ(r.value[i].Group, want[i].group);
    EXPECT_EQ(r.value[i].Label, want[i].label);
    EXPECT_EQ(r.value[i].Value, want[i].value);
    EXPECT_EQ(r.value[i].File, "cfg");
  }
  // A class has three choices and a weapon four, so the two families must not share one table.
  EXPECT_EQ(r.value[1].Kind, "choice");
  EXPECT_EQ(r.value[1].Choices.size(), 3u);
  EXPECT_EQ(r.value[3].Choices.size(), 4u);
}

// By bytes Medic comes before gunner, as capitals sort first. Ignoring case puts Ak47 before AT4,
// since k comes before t; by bytes it would be the other way round. Class labels get a capital
// first letter while weapon labels keep their spelling, and a key with nothing after the prefix is
// labelled with the whole key.
TEST_F(Options, ClassesSortByBytesAndWeaponsIgnoringCase) {
  put("game.cfg",
      "avail_class_sniper = 1\n"
      "avail_class_Medic = 1\n"
      "avail_class_gunner = 1\n"
      "avail_class_ = 1\n"
      "avail_wpn_m16 = 1\n"
      "avail_wpn_AT4 = 1\n"
      "avail_wpn_Ak47 = 1\n"
      "avail_wpn_claymore = 1\n");
  Result<std::vector<Option>> r = optionSchema();
  ASSERT_FALSE(r.err) << r.err.text;
  std::vector<std::string> labels;
  for (const Option& o : r.value) labels.push_back(o.Group + "/" + o.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Classes/avail_class_", "Classes/Medic", "Classes/Gunner",
                                              "Classes/Sniper", "Weapons/Ak47", "Weapons/AT4",
                                              "Weapons/claymore", "Weapons/m16"}));
}

// Both files are written in reverse, so a schema that followed the file would fail.
// remote_admin_port is in game.cfg too and must stay out of the list. A new option needs its place
// in these lists as well as in the schema.
TEST_F(Options, FixedOptionsInTableOrderWhateverTheFileOrder) {
  const std::vector<std::string> cfgKeys = {
      "game_name", "servermsg", "join_password", "mpmaxplayers", "numallowablefriendlykills", "startdelay",
      "mp_allowsniperscopezoom", "mp_NoScopeDrift", "mp_NoWeaponRecoil", "mp_NoCrossHairSpread",
      "mp_NoCharAbilities", "mp_wind", "oneshotonekill", "fatbullets", "mp_gpsicons", "mp_3rdperson_driver",
      "enable_ai", "mp_permanent_death", "max_team_lives", "mp_NoRespawnWithPrimary", "mp_NoDropWeapons",
      "mp_DroppedWeaponDisappear", "unlimited_vehicles", "choosespawnonbegin", "allowcustomskins",
      "armory_reuse_time", "farp_reuse_time", "spawnregulator_psp", "spawnregulator_lfp", "mp_lfp_takeoverspeed",
      "time_limit", "map_infrared", "map_iff", "map_AWAC"};
  const std::vector<std::string> iniKeys = {"SendRate",    "NetworkFixes", "ServerStats",     "SaveStats", "RequireAuth",
                                            "AntiSysDump", "ReserveSlots", "AiDismemberment", "CacheFix"};
  std::string cfg = "remote_admin_port = 40000\r\n";
  for (auto it = cfgKeys.rbegin(); it != cfgKeys.rend(); ++it) cfg += *it + " = 1\r\n";
  put("game.cfg", cfg);
  std::string ini = "[NovaHQ]\n";
  for (auto it = iniKeys.rbegin(); it != iniKeys.rend(); ++it) ini += *it + "=0\n";
  put("NHQHeartbeat.ini", ini);

  Result<std::vector<Option>> r = optionSchema();
  ASSERT_FALSE(r.err) << r.err.text;
  std::vector<std::string> want;
  for (const std::string& k : cfgKeys) want.push_back("cfg:" + k);
  for (const std::string& k : iniKeys) want.push_back("ini:" + k);
  EXPECT_EQ(keysOf(r.value), want);

  // Spot checks of the rows.
  auto find = [&](const std::string& address) {
    // Returns a copy of the option. The match is used without a test for the end, so the address
    // must be one of the keys listed above.
    return *std::find_if(r.value.begin(), r.value.end(), [&](const Option& o) { return o.File + ":" + o.Key == address; });
  };
  // Every cfg key was written as 1 and every ini key as 0, which explains the values. They stay
  // JSON strings for every kind, and max or choices appear only on options that have them.
  EXPECT_EQ(dumpJson(toJson(find("cfg:servermsg"))),
            R"j({"file":"cfg","group":"Server","key":"servermsg","label":"Welcome message","kind":"text","max":120,"value":"1"})j");
  // The j in the raw string's delimiter is needed: the label ends in a bracket followed by a
  // quote, which would close a plain raw string.
  EXPECT_EQ(dumpJson(toJson(find("cfg:time_limit"))),
            R"j({"file":"cfg","group":"Timers","key":"time_limit","label":"Time limit (min, not co-op)","kind":"int","value":"1"})j");
  EXPECT_EQ(dumpJson(toJson(find("ini:SendRate"))),
            R"j({"file":"ini","group":"NovaHQ Heartbeat","key":"SendRate","label":"Send rate (Hz)","kind":"choice",)j"
            R"j("choices":[["0","Game default"],["32","32 Hz"],["64","64 Hz (recommended)"],["125","125 Hz"]],"value":"0"})j");
  EXPECT_EQ(dumpJson(toJson(find("ini:AiDismemberment"))),
            R"j({"file":"ini","group":"NovaHQ Heartbeat","key":"AiDismemberment",)j"
            R"j("label":"AI dismemberment (can crash full servers)","kind":"bool","value":"0"})j");
  EXPECT_EQ(find("cfg:map_iff").Label, "Friend/foe markers on map");
  EXPECT_EQ(find("cfg:join_password").Max, 30);
}

// Choices are pairs of stored value and label, in an array so that their order is kept. An object
// would not promise that order to every reader.
TEST_F(Options, WeaponChoicesAsJson) {
  put("game.cfg", "avail_wpn_M4 = 3\n");
  Result<std::vector<Option>> r = optionSchema();
  ASSERT_FALSE(r.err) << r.err.text;
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(dumpJson(toJson(r.value[0])),
            R"j({"file":"cfg","group":"Weapons","key":"avail_wpn_M4","label":"M4","kind":"choice",)j"
            R"j("choices":[["0","Never"],["1","Always"],["2","Armory only"],["3","Mission default"]],"value":"3"})j");
}

// The folder exists but is empty. Saving fails with the same text as listing, so the user sees one
// message for one cause.
TEST_F(Options, UnreadableGameCfgIsAnError) {
  Result<std::vector<Option>> r = optionSchema();
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err.text.starts_with("cannot read game.cfg: ")) << r.err.text;
  Result<std::string> s = saveOptions({{"cfg:game_name", "x"}});
  EXPECT_EQ(s.err.text, r.err.text);
}

// One option of each kind that the refusals need, with a quoted value, a trailing comment and CRLF
// endings that a save has to keep. remote_admin_port is there to show that being in the file does
// not make a key editable.
const std::string sampleCfg =
    "// server\r\n"
    "game_name = \"Old name\"\r\n"
    "mpmaxplayers = 32 // max\r\n"
    "mp_wind = 0\r\n"
    "remote_admin_port = 40000\r\n"
    "avail_wpn_M4 = 1\r\n";
const std::string sampleIni = "[NovaHQ]\nSendRate=32\nCacheFix=1\n";

// A key must be both a known option and present in its file: servermsg is known but missing here,
// and game_name belongs to the cfg, not the ini. Messages about a bad value use the label, those
// about a bad key use the address.
TEST_F(Options, RefusalsNameTheOptionAndWriteNothing) {
  put("game.cfg", sampleCfg);
  put("NHQHeartbeat.ini", sampleIni);
  struct Case {
    std::map<std::string, std::string> changes;
    std::string want;
  } cases[] = {
      {{}, "no changes"},
      {{{"cfg:game_name", std::string(41, 'x')}}, "Server name: up to 40 characters, no quotes"},
      {{{"cfg:game_name", "say \"hi\""}}, "Server name: up to 40 characters, no quotes"},
      {{{"cfg:game_name", "back\\slash"}}, "Server name: up to 40 characters, no quotes"},
      {{{"cfg:game_name", "line\nbreak"}}, "Server name: up to 40 characters, no quotes"},
      {{{"cfg:mpmaxplayers", "123456"}}, "Max players: enter a whole number"},
      {{{"cfg:mpmaxplayers", "-1"}}, "Max players: enter a whole number"},
      {{{"cfg:mpmaxplayers", ""}}, "Max players: enter a whole number"},
      {{{"cfg:mp_wind", "true"}}, "Wind affects bullets: choose on or off"},
      {{{"ini:SendRate", "100"}}, "Send rate (Hz): invalid choice"},
      {{{"cfg:avail_wpn_M4", "4"}}, "M4: invalid choice"},
      {{{"cfg:remote_admin_port", "1"}}, "cfg:remote_admin_port cannot be changed here"},
      {{{"ini:game_name", "x"}}, "ini:game_name cannot be changed here"},
      {{{"cfg:servermsg", "x"}}, "cfg:servermsg cannot be changed here"},  // not in this file
      {{{"cfg:GAME_NAME", "x"}}, "cfg:GAME_NAME cannot be changed here"},
      // A valid change does not get written when another one fails.
      {{{"cfg:game_name", "Fine"}, {"cfg:mp_wind", "2"}}, "Wind affects bullets: choose on or off"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = saveOptions(c.changes);
    EXPECT_EQ(r.err.text, c.want);
  }
  // Checked after all cases: not even a backup may appear, so a refusal has to come before the
  // first write.
  EXPECT_EQ(names(), (std::set<std::string>{"game.cfg", "NHQHeartbeat.ini"}));
  EXPECT_EQ(get("game.cfg"), sampleCfg);
  EXPECT_EQ(get("NHQHeartbeat.ini"), sampleIni);
}

// The result names both backups in the order of writing, separated by a comma and a space.
const Pattern twoBackups(R"re(^game\.cfg\.\d{8}-\d{6}\.bak, NHQHeartbeat\.ini\.\d{8}-\d{6}\.bak$)re");

// White space around a value is removed before the check, so " 64 " matches the choice 64. The
// number is written as typed, 00064 with its zeros, while line endings, the comment and the other
// keys stay.
TEST_F(Options, SavingTrimsAndWritesBothFiles) {
  put("game.cfg", sampleCfg);
  put("NHQHeartbeat.ini", sampleIni);
  Result<std::string> r = saveOptions({{"cfg:game_name", "  New name\t"},
                                       {"cfg:mpmaxplayers", " 00064 "},
                                       {"ini:SendRate", " 64 "},
                                       {"cfg:avail_wpn_M4", "0"}});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_TRUE(patternMatches(twoBackups, r.value)) << r.value;
  EXPECT_EQ(get("game.cfg"),
            "// server\r\n"
            "game_name = \"New name\"\r\n"
            "mpmaxplayers = 00064 // max\r\n"
            "mp_wind = 0\r\n"
            "remote_admin_port = 40000\r\n"
            "avail_wpn_M4 = 0\r\n");
  EXPECT_EQ(get("NHQHeartbeat.ini"), "[NovaHQ]\nSendRate=64\nCacheFix=1\n");
}

TEST_F(Options, SavingOneFileLeavesTheOther) {
  put("game.cfg", sampleCfg);
  put("NHQHeartbeat.ini", sampleIni);
  Result<std::string> r = saveOptions({{"ini:CacheFix", "0"}});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_TRUE(r.value.starts_with("NHQHeartbeat.ini.")) << r.value;
  // With only one file written there is one backup name, hence no comma.
  EXPECT_EQ(r.value.find(','), std::string::npos);
  EXPECT_EQ(get("game.cfg"), sampleCfg);
  EXPECT_EQ(namesStarting("game.cfg.").size(), 0u);

  // An empty text and a text of exactly the limit are fine.
  r = saveOptions({{"cfg:game_name", std::string(40, 'y')}});
  ASSERT_FALSE(r.err) << r.err.text;
  r = saveOptions({{"cfg:game_name", ""}});
  ASSERT_FALSE(r.err) << r.err.text;
  // The line was quoted, so clearing the name leaves an empty pair of quotes.
  EXPECT_NE(get("game.cfg").find("game_name = \"\"\r\n"), std::string::npos);
}

// game.cfg is written first and is not put back when the ini fails. An error from saveOptions
// therefore does not mean that nothing changed, and a caller should read the options again before
// showing them.
TEST_F(Options, IniWriteFailureKeepsTheGameCfgChange) {
  put("game.cfg", sampleCfg);
  put("NHQHeartbeat.ini", sampleIni);
  fs::create_directory(dir / "NHQHeartbeat.ini.tmp");  // the ini's temporary file cannot be written
  Result<std::string> r = saveOptions({{"cfg:mp_wind", "1"}, {"ini:CacheFix", "0"}});
  ASSERT_TRUE(r.err);
  EXPECT_NE(get("game.cfg").find("mp_wind = 1\r\n"), std::string::npos);
  EXPECT_EQ(get("NHQHeartbeat.ini"), sampleIni);
}

}  // namespace
}  // namespace tvn::test
