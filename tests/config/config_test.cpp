/*
 * Exercises the settings layer in stages: Config to JSON text and back as plain functions, then
 * the store that loads, changes, saves and announces a Config. The fixture tests work on the
 * process-wide record through calls without a store argument, with APPDATA pointed at a temporary
 * folder, so they first set the values they rely on. Later tests build their own store on a folder
 * and are independent of that record. An Err converts to true on failure, which is why a
 * successful save is asserted with ASSERT_FALSE.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "config/config.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

// Drops the result of decodeConfig, so a refused text simply gives the defaults. Tests that must
// tell refusal from an empty object call decodeConfig themselves.
Config decoded(std::string_view text) {
  Config c;
  decodeConfig(text, c);
  return c;
}

TEST(ConfigFormat, DefaultsAreWrittenByteForByte) {
  // Compared as one string, so key order, two-space indentation and the missing final newline are
  // all fixed. An unset list is written as null, as with rotation and words, while an empty
  // presets map has no key at all.
  const std::string want = R"json({
  "jo_dir": "",
  "rat_host": "",
  "rat_port": 40000,
  "rat_user": "admin",
  "lan_access": false,
  "web_port": 8787,
  "rotation": null,
  "shuffle_fill": true,
  "setup_done": false,
  "msg_enabled": false,
  "msg_interval": 5,
  "messages": [
    "Welcome! Play fair, have fun."
  ],
  "bot": {
    "welcome": false,
    "welcome_text": "Welcome {name}! Type !help in chat (T)",
    "commands": false,
    "rules": [
      "Play as a team. No team killing.",
      "Respect the admins and other players."
    ],
    "voting": false,
    "vote_percent": 60,
    "filter": false,
    "words": null,
    "filter_kick": 3,
    "streaks": false,
    "streak_steps": "10,20,30,50",
    "stats": true
  },
  "notify_url": "",
  "notify_events": [
    "game_ended",
    "chat_trigger"
  ],
  "notify_trigger": "!admin"
})json";
  EXPECT_EQ(serializeConfig(Config{}), want);
}

TEST(ConfigFormat, PresetsAreSortedEscapedAndLeftOutWhenEmpty) {
  Config c;
  c.Presets["zulu"] = std::vector<std::string>{"a<b>&c.bms"};
  // A preset can be present without a list. It must come back as null and not as an empty list,
  // which the comparison of the maps at the end would notice.
  c.Presets["Alpha"] = std::nullopt;
  c.Messages = std::vector<std::string>{};
  std::string text = serializeConfig(c);
  // The text searched for runs from messages to bot, so it also pins where presets stands in the
  // file. "Alpha" was inserted second but is written first.
  EXPECT_THAT(text, testing::HasSubstr("\"messages\": [],\n  \"presets\": {\n    \"Alpha\": null,\n    \"zulu\": [\n"
                                       "      \"a\\u003cb\\u003e\\u0026c.bms\"\n    ]\n  },\n  \"bot\""));
  EXPECT_EQ(decoded(text).Presets, c.Presets);
}

TEST(ConfigFormat, ReadsOverDefaultsSkippingWhatDoesNotFit) {
  struct Case {
    const char* what;
    const char* file;
    std::function<void(const Config&)> check;
  };
  // Each check looks at the member under test and usually at a neighbour too, because one unusable
  // value must not cost the rest of the file. The exceptions are texts that are not one whole
  // object, where nothing is taken: the cut-off case has a complete web_port of 9000 and still
  // reads as 8787.
  const Case cases[] = {
      {"only web_port", R"({"web_port": 9000})",
       [](const Config& c) {
         EXPECT_EQ(c.WebPort, 9000);
         EXPECT_EQ(c.RATPort, 40000);
         EXPECT_EQ(c.Messages, Config{}.Messages);
         EXPECT_EQ(c.Bot.Rules, BotConfig{}.Rules);
       }},
      {"text where a number belongs", R"({"rat_port": "41000", "rat_host": "10.0.0.2"})",
       [](const Config& c) {
         EXPECT_EQ(c.RATPort, 40000);
         EXPECT_EQ(c.RATHost, "10.0.0.2");
       }},
      {"names in any case", R"({"JO_DIR": "/games/jo", "Bot": {"Vote_Percent": 75}})",
       [](const Config& c) {
         EXPECT_EQ(c.JODir, "/games/jo");
         EXPECT_EQ(c.Bot.VotePercent, 75);
         EXPECT_EQ(c.Bot.StreakSteps, "10,20,30,50");
       }},
      {"cut off in the middle", R"({"web_port": 9000, "rat_user": "bo)",
       [](const Config& c) { EXPECT_EQ(c.WebPort, 8787); }},
      {"not an object", R"([1, 2])", [](const Config& c) { EXPECT_EQ(c.RATUser, "admin"); }},
      {"empty messages list", R"({"messages": []})",
       [](const Config& c) {
         // An empty list and a null list are different results of decoding: the first has a value
         // with no elements, the second has no value. The assertion comes first because the next
         // line dereferences the optional.
         ASSERT_TRUE(c.Messages.has_value());
         EXPECT_TRUE(c.Messages->empty());
       }},
      {"null list", R"({"messages": null, "rotation": ["a.bms"]})",
       [](const Config& c) {
         EXPECT_FALSE(c.Messages.has_value());
         EXPECT_EQ(c.Rotation, (std::vector<std::string>{"a.bms"}));
       }},
      {"list with a number in it", R"({"rotation": ["a.bms", 5]})",
       [](const Config& c) { EXPECT_FALSE(c.Rotation.has_value()); }},
      {"unknown keys", R"({"colour": "green", "web_port": 8800})", [](const Config& c) { EXPECT_EQ(c.WebPort, 8800); }},
      {"bytes that are not UTF-8 read as U+FFFD", "{\"messages\": [\"Spa\xdf\"], \"rat_user\": \"bob\"}",
       [](const Config& c) {
         // The lone byte DF starts a two-byte UTF-8 sequence that never continues, so it is
         // replaced by the three bytes EF BF BD. The key after it is still read.
         EXPECT_EQ(c.Messages, (std::vector<std::string>{"Spa\xEF\xBF\xBD"}));
         EXPECT_EQ(c.RATUser, "bob");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(decoded(c.file));
  }
}

TEST(ConfigFormat, WebPortOutsideItsRangeReadsAsTheDefault) {
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {{"70000", 8787},         {"9223372036854775807", 8787}, {"18446744073709551615", 8787},
               {"-5", 8787},            {"0", 8787},                   {"1023", 8787},
               {"1024", 1024},          {"65535", 65535},              {"65536", 8787},
               {"\"9000\"", 9100},      {"9000.5", 9100}};  // another type: skipped, the value before stays
  for (const Case& c : cases) {
    Config conf;
    // Starts from a port that is neither the default nor in the file, so the two outcomes can be
    // told apart: a whole number out of range such as 70000 gives 8787, while "9000" in quotes or
    // 9000.5 leaves 9100. In every case decodeConfig still reports success.
    conf.WebPort = 9100;
    EXPECT_TRUE(decodeConfig(std::string(R"({"web_port": )") + c.value + "}", conf)) << c.value;
    EXPECT_EQ(conf.WebPort, c.want) << c.value;
  }
}

TEST(ConfigFormat, HugeOrDeepTextsAreRefusedWholeAndQuickly) {
  // The first text is maxConfigBytes + 3 bytes long, a valid object behind too much blank space.
  // The third nests maxConfigDepth arrays inside the outer object, so it is one level too deep
  // even though its brackets match. The last two are small but hold no object.
  const std::string cases[] = {
      std::string(maxConfigBytes + 1, ' ') + "{}",
      std::string(100000, '['),
      std::string(R"({"messages": )") + std::string(maxConfigDepth, '[') + std::string(maxConfigDepth, ']') + "}",
      "[]",
      "",
  };
  for (const std::string& text : cases) {
    Config c;
    // A marker value: a refused text must leave the caller's Config untouched, not reset it to
    // defaults.
    c.RATUser = "kept";
    // The message shows 40 characters at most, since some of these texts are very long.
    EXPECT_FALSE(decodeConfig(text, c)) << text.substr(0, 40);
    EXPECT_EQ(c.RATUser, "kept");
  }
  Config c;
  // The blanks and the two braces add up to exactly maxConfigBytes, so the limit itself is still
  // accepted.
  EXPECT_TRUE(decodeConfig(std::string(maxConfigBytes - 2, ' ') + "{}", c)) << "1 MB is still read";
}

// The store itself: one process-wide record, so these tests share it and set what they need.
struct ConfigStore : testing::Test {
  // Members are initialised in the order they are declared, and both appdata and file are built
  // from dir, so dir has to stay first.
  test::TempDir dir;
  test::EnvGuard appdata{"APPDATA", dir.path.string()};
  fs::path file = dir.path / "Tolvane" / "config.json";

  // Puts the record back to its defaults, then loads text as the file.
  void loadFrom(const std::string& text) {
    // Besides clearing what an earlier test left in the shared record, this save creates the
    // settings folder. The stream below could not create it and would fail silently.
    ASSERT_FALSE(updateConf([](Config& c) { c = Config{}; }));
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before loadConfig reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    note = loadConfig();
  }
  std::string note;  // what the last load asked to log

  // The files set aside beside config.json.
  std::vector<fs::path> setAside() const {
    std::vector<fs::path> out;
    // Throws if the folder does not exist, so call this after loadFrom, whose save has created it.
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      if (e.path().filename().string().starts_with("config.json.bad-")) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(ConfigStore, LoadAppliesThePortAndBotResetRules) {
  // vote_percent, welcome_text and streak_steps are all zero or empty here, which makes the load
  // put the whole bot section back to its defaults. That is why voting reads false and words is
  // gone although the file sets both.
  loadFrom(R"({"web_port": 0, "bot": {"vote_percent": 0, "welcome_text": "", "streak_steps": "", "voting": true, "words": ["x"]}})");
  Config c = getConf();
  EXPECT_EQ(c.WebPort, 8787);
  EXPECT_FALSE(c.Bot.Voting);
  EXPECT_FALSE(c.Bot.Words.has_value());
  EXPECT_EQ(c.Bot.VotePercent, 60);

  // Only the welcome text differs from the trigger above, and that is enough to keep the section
  // as written, including the 0.
  loadFrom(R"({"bot": {"vote_percent": 0, "welcome_text": "Hi", "streak_steps": ""}})");
  EXPECT_EQ(getConf().Bot.VotePercent, 0);  // the reset needs all three
}

TEST_F(ConfigStore, LoadClampsTheMessageInterval) {
  // The interval is kept within 1 to 120: 121 becomes 120, 0 becomes 1 and 7 stays. The huge
  // values would go wrong if the number were narrowed to 32 bits before it was clamped.
  const std::pair<const char*, int64_t> cases[] = {
      {R"({"msg_interval": 1000000000000})", 120}, {R"({"msg_interval": 9223372036854775807})", 120},
      {R"({"msg_interval": 121})", 120},           {R"({"msg_interval": 0})", 1},
      {R"({"msg_interval": -9223372036854775807})", 1}, {R"({"msg_interval": 7})", 7},
  };
  for (const auto& [text, want] : cases) {
    loadFrom(text);
    EXPECT_EQ(getConf().MsgInterval, want) << text;
  }
}

TEST_F(ConfigStore, ABrokenFileIsSetAsideAndTheNextSaveWritesAWholeFile) {
  // The text stops inside a key. Its web_port is complete, yet the port must read as 8787 below,
  // because a broken file is not used in part.
  const std::string broken = R"({"web_port": 9000, "rat_)";
  loadFrom(broken);
  std::vector<fs::path> aside = setAside();
  // Has to be an assertion that ends the test, since the lines below index the first element.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(platform::readFile(aside[0]).value, broken) << "the user's file is kept";
  // The note for the log must name the file that was set aside, so the user can find it.
  EXPECT_NE(note.find(aside[0].filename().string()), std::string::npos) << note;
  Config c = getConf();
  EXPECT_EQ(c.WebPort, 8787);
  EXPECT_EQ(c.RATUser, "admin");
  EXPECT_EQ(c.RATPort, 40000);
  EXPECT_TRUE(c.Bot.Stats);
  EXPECT_FALSE(c.Bot.Welcome || c.Bot.Commands || c.Bot.Voting || c.Bot.Filter || c.Bot.Streaks);

  // After the failed load config.json has to be written anew from the record, and readConfig can
  // only find the port if the result is whole JSON.
  ASSERT_FALSE(updateConf([](Config& conf) { conf.WebPort = 9100; }));
  EXPECT_EQ(test::readConfig(dir.path)["web_port"], 9100);
#ifndef _WIN32  // permission bits are Linux's: on Windows a file takes its folder's access list
  // The word struct is needed because stat is also the name of the function called below.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
}

#ifndef _WIN32  // permission bits are Linux's
TEST_F(ConfigStore, ASaveMakesConfigJsonOwnerOnlyWhateverItWasBefore) {
  // A file made by hand or by an older copy may be readable by everyone; the settings hold the
  // Remote Admin user and the game folder, so every save makes it private again.
  for (unsigned before : {0644u, 0666u, 0604u, 0400u}) {
    SCOPED_TRACE(testing::Message() << std::oct << before);
    // Makes sure the file exists before its mode is changed. The second save uses another port, so
    // the check at the end proves that it really wrote.
    ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 9100; }));
    // Mode 0400 denies writing even to the owner, yet the next save must succeed and end at 0600.
    ASSERT_EQ(::chmod(file.c_str(), before), 0);
    ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 9200; }));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask 07777 takes in the set-user, set-group and sticky bits as well, so those must be
    // clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(test::readConfig(dir.path)["web_port"], 9200);
  }
}
#endif

TEST_F(ConfigStore, AFileOverOneMegabyteIsSetAsideUnparsed) {
  // The text is valid JSON with a usable web_port, so reading 8787 afterwards shows that size
  // alone rules it out.
  const std::string big = R"({"web_port": 9000, "pad": ")" + std::string(maxConfigBytes, 'x') + "\"}";
  loadFrom(big);
  EXPECT_EQ(getConf().WebPort, 8787);
  ASSERT_EQ(setAside().size(), 1u);
  // The same size as what was written means the file was kept in full, and the next check shows it
  // was moved and not copied.
  EXPECT_EQ(fs::file_size(setAside()[0]), big.size());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(note.find("larger than 1 MB"), std::string::npos) << note;
}

TEST_F(ConfigStore, AWindowsCodePageFileKeepsItsSettings) {
  // Four backslashes in this literal are two in the file, which JSON reads as one. The byte DF
  // becomes U+FFFD as in the decoding test, and that alone does not count as broken: no file is
  // set aside and nothing is noted.
  loadFrom("{\"jo_dir\": \"C:\\\\Games\\\\JO\", \"setup_done\": true, \"messages\": [\"Spa\xdf!\"]}");
  Config c = getConf();
  EXPECT_TRUE(c.SetupDone);
  EXPECT_EQ(c.JODir, "C:\\Games\\JO");
  EXPECT_EQ(c.Messages, (std::vector<std::string>{"Spa\xEF\xBF\xBD!"}));
  EXPECT_TRUE(setAside().empty());
  EXPECT_TRUE(note.empty()) << note;
}

TEST_F(ConfigStore, CopiesShareNothingWithTheRecord) {
  ASSERT_FALSE(updateConf([](Config& c) {
    c.Rotation = std::vector<std::string>{"a.bms"};
    c.Messages = std::vector<std::string>{};
    // The record outlives each test, so presets left by an earlier one are cleared before the map
    // is expected to be empty.
    c.Presets.clear();
  }));
  Config copy = getConf();
  EXPECT_TRUE(copy.Presets.empty());
  EXPECT_FALSE(copy.Messages.has_value());  // an empty list reads as absent
  // Changes the copy's list and map in place. If either were shared with the record, the fresh
  // getConf calls below would show two maps or a preset "x".
  copy.Rotation->push_back("b.bms");
  copy.Presets["x"] = std::nullopt;
  EXPECT_EQ(getConf().Rotation->size(), 1u);
  EXPECT_TRUE(getConf().Presets.empty());
}

TEST_F(ConfigStore, ConcurrentSavesLeaveOneWholeFile) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([i] {
      for (int k = 0; k < 20; ++k) {
        EXPECT_FALSE(updateConf([&](Config& c) {
          // Every save has its own value: writer 3 in round 5 stores 305, for example. The values
          // go up to 719, beyond the 120 that a load allows, which does not matter because this
          // test compares the raw file with the record and never loads it.
          c.MsgInterval = i * 100 + k;
          // The list length depends on the writer, from one to eight entries, so files differ in
          // size. Remains of a longer file under a shorter one would break the parse or the size
          // comparison.
          c.Rotation = std::vector<std::string>(static_cast<size_t>(i + 1), "map" + std::to_string(i) + ".bms");
        }));
      }
    });
  }
  for (auto& t : writers) t.join();
  Json onDisk = test::readConfig(dir.path);
  ASSERT_TRUE(onDisk.is_object());
  Config last = getConf();
  EXPECT_EQ(onDisk["msg_interval"], last.MsgInterval);  // the last save holds the newest state
  EXPECT_EQ(onDisk["rotation"].size(), last.Rotation->size());
}

TEST(ConfigPaths, FollowTheSettingsFolderRules) {
  test::TempDir dir;
  {
    // Lives in its own block so that this guard is gone before the next one sets APPDATA again.
    test::EnvGuard appdata{"APPDATA", dir.path.string()};
    EXPECT_EQ(configPath(), dir.path / "Tolvane" / "config.json");
  }
#ifndef _WIN32  // without APPDATA, Windows asks the system for the folder (see the backend's test)
  // An empty APPDATA counts as not set, so the lookup moves on to XDG_CONFIG_HOME, then to .config
  // under HOME.
  test::EnvGuard appdata{"APPDATA", ""};
  test::EnvGuard xdg{"XDG_CONFIG_HOME", (dir.path / "xdg").string()};
  EXPECT_EQ(appDataDir(), dir.path / "xdg" / "Tolvane");
  test::EnvGuard noXdg{"XDG_CONFIG_HOME", std::nullopt};
  test::EnvGuard home{"HOME", dir.path.string()};
  EXPECT_EQ(appDataDir(), dir.path / ".config" / "Tolvane");
  // With none of the variables left the result is a relative path, which depends on the working
  // directory.
  test::EnvGuard noHome{"HOME", std::nullopt};
  EXPECT_EQ(appDataDir(), fs::path("Tolvane"));
#endif
}

}  // namespace
}  // namespace tvn

namespace tvn {
namespace {

TEST(SettingsStore, SubscribersSeeBeforeAndAfterOfEachSuccessfulSave) {
  test::TempDir dir;
  // The qualifier is needed: inside this unnamed namespace the plain name finds the test fixture
  // above, while tvn::ConfigStore finds the store.
  tvn::ConfigStore store(dir.path / "settings");
  std::vector<std::pair<int64_t, int64_t>> seen;  // web port before, after
  subscribeConf(store, [&](const Config& before, const Config& after) { seen.emplace_back(before.WebPort, after.WebPort); });

  ASSERT_FALSE(updateConf(store, [](Config& c) { c.WebPort = 9000; }));
  // Leaves the port alone but still produces a notice, seen as 9000 before and after. Subscribers
  // hear of every successful save, not only of changes to one setting.
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.RATPort = 1; }));
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{8787, 9000}, {9000, 9000}}));
  EXPECT_EQ(getConf(store).WebPort, 9000);

  // The shared copy is one per change: readers keep theirs, the next change makes a new one.
  const std::shared_ptr<const Config> view = confView(store);
  EXPECT_EQ(view->WebPort, 9000);
  // Compares pointers, not contents: without a change in between, both calls must return the same
  // object.
  EXPECT_EQ(confView(store), view);
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.WebPort = 9001; }));
  EXPECT_EQ(view->WebPort, 9000);
  EXPECT_EQ(confView(store)->WebPort, 9001);
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.WebPort = 9000; }));

  // A fresh store on the same folder reads what the first one saved.
  tvn::ConfigStore again(dir.path / "settings");
  // The new store is loaded explicitly before it is read. 9000 is not the default, so the value
  // can only have come from the file.
  loadConfig(again);
  EXPECT_EQ(getConf(again).WebPort, 9000);

  // A save that fails (the folder is a file) calls nobody.
  std::ofstream(dir.path / "file") << "x";
  // The store's folder is a regular file here, so no config.json can be created inside it and the
  // save has to fail.
  tvn::ConfigStore broken(dir.path / "file");
  bool called = false;
  subscribeConf(broken, [&](const Config&, const Config&) { called = true; });
  EXPECT_TRUE(updateConf(broken, [](Config& c) { c.WebPort = 9999; }));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tvn

namespace tvn {
namespace {

namespace fs = std::filesystem;

// A record in which every setting differs from its default, with texts that need escaping.
Config everySettingChanged() {
  // A new setting needs a non-default value here. Otherwise expectEveryMemberDiffers fails, since
  // a reader that ignored the setting would go unnoticed in the round trip.
  Config c;
  c.JODir = "C:\\Games\\Joint Ops";
  c.RATHost = "192.168.1.20";
  c.RATPort = 41000;
  c.RATUser = "chief";
  c.LANAccess = true;
  c.WebPort = 9090;
  c.Rotation = std::vector<std::string>{"a.bms", "b<&>.bms"};
  c.ShuffleFill = false;
  c.SetupDone = true;
  c.MsgEnabled = true;
  c.MsgInterval = 12;
  c.Messages = std::vector<std::string>{"Say \"hi\"", "Zw\xC3\xB6lf\tTabs"};
  c.Presets["night"] = std::vector<std::string>{"n1.bms", "n2.bms"};
  // Together with the entries around it this covers the three states of a preset: a filled list,
  // an empty list and no list.
  c.Presets["empty"] = std::vector<std::string>{};
  c.Presets["unset"] = std::nullopt;
  c.Bot.Welcome = true;
  c.Bot.WelcomeText = "Hi {name}";
  c.Bot.Commands = true;
  c.Bot.Rules = std::vector<std::string>{"One rule"};
  c.Bot.Voting = true;
  c.Bot.VotePercent = 75;
  c.Bot.Filter = true;
  c.Bot.Words = std::vector<std::string>{"bad", "worse"};
  c.Bot.FilterKick = 5;
  c.Bot.Streaks = true;
  c.Bot.StreakSteps = "5,10";
  c.Bot.Stats = false;
  c.NotifyURL = "https://hooks.example.com/services/T0/B0/\"x\"";
  c.NotifyEvents = std::vector<std::string>{"kick_ban"};
  c.NotifyTrigger = "!help <me>";
  return c;
}

// Every member of got differs from the one of the same name in defaults, objects member by member.
void expectEveryMemberDiffers(const Json& got, const Json& defaults, const std::string& where) {
  // Walks only the members of got. One that defaults lacks, such as presets, is passed over
  // because there is nothing to compare it with.
  for (auto it = got.begin(); it != got.end(); ++it) {
    SCOPED_TRACE(where + it.key());
    const Json* base = defaults.contains(it.key()) ? &defaults[it.key()] : nullptr;
    // Objects are entered and not compared as a whole: one changed member would make the two bot
    // objects differ and hide another still at its default. The growing prefix gives traces such
    // as "bot.stats".
    if (base && it.value().is_object() && base->is_object()) {
      expectEveryMemberDiffers(it.value(), *base, where + it.key() + ".");
    } else if (base) {
      EXPECT_NE(it.value(), *base);
    }
  }
}

TEST(ConfigFormat, EverySettingIsWrittenByteForByteAndReadBack) {
  const Config c = everySettingChanged();
  const std::string want = R"json({
  "jo_dir": "C:\\Games\\Joint Ops",
  "rat_host": "192.168.1.20",
  "rat_port": 41000,
  "rat_user": "chief",
  "lan_access": true,
  "web_port": 9090,
  "rotation": [
    "a.bms",
    "b\u003c\u0026\u003e.bms"
  ],
  "shuffle_fill": false,
  "setup_done": true,
  "msg_enabled": true,
  "msg_interval": 12,
  "messages": [
    "Say \"hi\"",
    "Zwölf\tTabs"
  ],
  "presets": {
    "empty": [],
    "night": [
      "n1.bms",
      "n2.bms"
    ],
    "unset": null
  },
  "bot": {
    "welcome": true,
    "welcome_text": "Hi {name}",
    "commands": true,
    "rules": [
      "One rule"
    ],
    "voting": true,
    "vote_percent": 75,
    "filter": true,
    "words": [
      "bad",
      "worse"
    ],
    "filter_kick": 5,
    "streaks": true,
    "streak_steps": "5,10",
    "stats": false
  },
  "notify_url": "https://hooks.example.com/services/T0/B0/\"x\"",
  "notify_events": [
    "kick_ban"
  ],
  "notify_trigger": "!help \u003cme\u003e"
})json";
  const std::string text = serializeConfig(c);
  // The non-ASCII letter is written as its own UTF-8 bytes, while the angle brackets and the
  // ampersand are escaped.
  EXPECT_EQ(text, want);

  // The fixture leaves no setting at its default, so the round trip below covers each of them.
  const Json written = Json::parse(text);
  const Json defaults = Json::parse(serializeConfig(Config{}));
  expectEveryMemberDiffers(written, defaults, "");
  // Covers the other direction: a default key missing from the written text would never be visited
  // by the walk above.
  for (auto it = defaults.begin(); it != defaults.end(); ++it) EXPECT_TRUE(written.contains(it.key())) << it.key();

  Config back;
  ASSERT_TRUE(decodeConfig(text, back));
  EXPECT_TRUE(back == c);
  // Writing the decoded record again must give the same bytes, so loading and saving does not
  // slowly alter a file.
  EXPECT_EQ(serializeConfig(back), text);
}

// A settings folder whose place can be taken by a regular file, so that saves fail and work again.
struct FailingFolder {
  // The settings folder is only named here, not created. The store creates it on its first save.
  test::TempDir dir;
  fs::path folder = dir.path / "settings";

  void block() {
    std::error_code ec;
    // Deletes config.json along with the folder, so whatever is in the file after unblock was
    // written by a later save.
    fs::remove_all(folder, ec);
    std::ofstream(folder) << "x";
  }
  // Removes just the blocking file and leaves no folder, so the next save also has to create that
  // again.
  void unblock() { fs::remove(folder); }
  Json file() const {
    Result<std::string> text = platform::readFile(folder / "config.json");
    // An unreadable file gives a null Json, so a comparison with an expected value fails without
    // the parser throwing.
    return text.err ? Json() : Json::parse(text.value);
  }
};

TEST(ConfigFormat, TheApiViewsTakeTheirValuesFromTheFileTable) {
  const Config c = everySettingChanged();
  // The expected values come from the serialized text, which ties the view to the names and values
  // of the file format.
  const Json file = parseFirstJson(serializeConfig(c)).value;
  const Json view = configMembers(c, {"web_port", "jo_dir", "bot", "setup_done"});
  EXPECT_EQ(view, (Json{{"web_port", file["web_port"]}, {"jo_dir", file["jo_dir"]}, {"bot", file["bot"]}, {"setup_done", true}}));
  // "shuffle" is no key of the format, the real one being shuffle_fill. An unknown name throws and
  // is not left out quietly.
  EXPECT_THROW(configMembers(c, {"jo_dir", "shuffle"}), std::logic_error);
}

TEST(SettingsStore, AFailedSaveLeavesTheSettingsAsTheyWereAndTellsNobody) {
  FailingFolder place;
  tvn::ConfigStore store(place.folder);
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.RATUser = "first"; }));
  std::vector<std::pair<std::string, std::string>> seen;  // Remote Admin user before, after
  subscribeConf(store, [&](const Config& before, const Config& after) { seen.emplace_back(before.RATUser, after.RATUser); });
  const std::shared_ptr<const Config> viewBefore = confView(store);

  place.block();
  Err failed = updateConf(store, [](Config& c) {
    // Two members change, one of them from unset to a list, so a partial rollback would show.
    c.RATUser = "lost";
    c.Rotation = std::vector<std::string>{"lost.bms"};
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(getConf(store).RATUser, "first");
  EXPECT_FALSE(getConf(store).Rotation.has_value());
  // Pointer equality: a failed save must not even replace the shared copy with an equal one.
  EXPECT_EQ(confView(store), viewBefore) << "the shared copy stays";
  EXPECT_TRUE(seen.empty());

  // The next save writes only its own change, and its subscribers see the settings as saved.
  place.unblock();
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.MsgInterval = 7; }));
  // The first file was deleted by block, so this value comes from the record in memory. It shows
  // that a save writes all settings, and that "lost" did not stay behind for the next save to pick
  // up.
  EXPECT_EQ(place.file()["rat_user"], "first");
  EXPECT_EQ(place.file()["rotation"], nullptr);
  EXPECT_EQ(place.file()["msg_interval"], 7);
  // Exactly one notice, for the save that worked. Both sides read "first" because that save
  // changed only the interval.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"first", "first"}}));
}

TEST(SettingsStore, AChangeThatBreaksARuleIsRefusedAndNothingChanges) {
  test::TempDir dir;
  tvn::ConfigStore store(dir.path / "settings");
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.WebPort = 9000; }));
  const std::string fileBefore = platform::readFile(dir.path / "settings" / "config.json").value;
  int calls = 0;
  subscribeConf(store, [&](const Config&, const Config&) { ++calls; });

  // The same range a config.json is read with.
  for (int64_t port : {int64_t{0}, int64_t{80}, int64_t{1023}, int64_t{65536}, int64_t{-1}}) {
    SCOPED_TRACE(port);
    Err e = updateConf(store, [&](Config& c) {
      // A valid change made together with the bad port. It must be dropped as well, because a
      // change is accepted or refused as a whole.
      c.RATUser = "changed";
      c.WebPort = port;
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e.kind, ErrKind::badInput);
    EXPECT_EQ(e.text, "Web page port: choose a number between 1024 and 65535 (default 8787).");
    EXPECT_EQ(getConf(store).WebPort, 9000);
    EXPECT_EQ(getConf(store).RATUser, "admin");
    EXPECT_EQ(platform::readFile(dir.path / "settings" / "config.json").value, fileBefore);
    EXPECT_EQ(calls, 0);
  }
  for (int64_t port : {int64_t{1024}, int64_t{65535}}) {
    EXPECT_FALSE(updateConf(store, [&](Config& c) { c.WebPort = port; })) << port;
    EXPECT_EQ(getConf(store).WebPort, port);
  }
  // One call for each of the two accepted ports and none for the refused ones.
  EXPECT_EQ(calls, 2);
}

TEST(SettingsStore, SubscribersAreToldOfConcurrentSavesInSaveOrder) {
  test::TempDir dir;
  tvn::ConfigStore store(dir.path / "settings");
  std::mutex mu;  // guards the two sequences
  std::vector<int64_t> changed;  // the values in the order the changes were made
  std::vector<std::pair<int64_t, int64_t>> told;  // before, after, in the order the subscriber heard
  std::atomic<bool> first{true};
  subscribeConf(store, [&](const Config& before, const Config& after) {
    // The first notice is slow, so a save that is not held back overtakes it.
    if (first.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mu);
    told.emplace_back(before.MsgInterval, after.MsgInterval);
  });

  constexpr int threads = 2, saves = 15;
  std::vector<std::thread> writers;
  for (int i = 0; i < threads; ++i) {
    writers.emplace_back([&, i] {
      for (int k = 0; k < saves; ++k) {
        EXPECT_FALSE(updateConf(store, [&](Config& c) {
          // Writer 0 stores 1 to 15 and writer 1 stores 51 to 65, all below the upper limit of
          // 120, so the reload at the end gives back the same number.
          c.MsgInterval = 50 * i + k + 1;  // distinct, and inside the range a load keeps
          // Held only until the change function returns. The subscriber takes the same mutex,
          // which is not recursive, so holding it across the whole updateConf call could block the
          // notice.
          std::lock_guard lock(mu);
          changed.push_back(c.MsgInterval);
        }));
      }
    });
  }
  for (auto& t : writers) t.join();

  std::lock_guard lock(mu);
  // Thirty entries are expected on each side. The test must stop here if they differ, since the
  // loop and the call to back depend on what was heard.
  ASSERT_EQ(told.size(), changed.size());
  std::vector<int64_t> afters;
  for (size_t n = 0; n < told.size(); ++n) {
    afters.push_back(told[n].second);
    if (n > 0) {
      // Each notice has to take up where the one before it ended: after 3 to 51, the next must
      // start at 51. A skipped or swapped notice breaks the chain.
      EXPECT_EQ(told[n].first, told[n - 1].second) << "notice " << n << " starts where the one before ended";
    }
  }
  EXPECT_EQ(afters, changed);
  EXPECT_EQ(told.back().second, getConf(store).MsgInterval);
  tvn::ConfigStore reread(dir.path / "settings");
  loadConfig(reread);
  EXPECT_EQ(getConf(reread).MsgInterval, told.back().second);
}

TEST(SettingsStore, AChangeOrSubscriberThatSavesAgainIsRefusedNotDeadlocked) {
  test::TempDir dir;
  tvn::ConfigStore store(dir.path / "settings");
  std::vector<Err> inner;
  subscribeConf(store, [&](const Config&, const Config& after) {
    // The condition keeps the test finite: the inner save would set 2, so even if it were accepted
    // the subscriber would not try again.
    if (after.MsgInterval == 1) inner.push_back(updateConf(store, [](Config& c) { c.MsgInterval = 2; }));
    EXPECT_EQ(getConf(store).MsgInterval, after.MsgInterval) << "a subscriber may read the settings";
  });
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.MsgInterval = 1; }));
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_TRUE(inner[0]);
  EXPECT_EQ(getConf(store).MsgInterval, 1);

  Err nested;
  ASSERT_FALSE(updateConf(store, [&](Config& c) {
    // The inner save is refused with an error, but the change around it goes on and is saved, so
    // the record and the file end at 4 and not 3.
    nested = updateConf(store, [](Config& n) { n.MsgInterval = 3; });
    c.MsgInterval = 4;
  }));
  EXPECT_TRUE(nested);
  EXPECT_EQ(getConf(store).MsgInterval, 4);
  EXPECT_EQ(Json::parse(platform::readFile(dir.path / "settings" / "config.json").value)["msg_interval"], 4);
}

}  // namespace
}  // namespace tvn
