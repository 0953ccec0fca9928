#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "config/config.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

Config decoded(std::string_view text) {
  Config c;
  decodeConfig(text, c);
  return c;
}

TEST(ConfigFormat, DefaultsAreWrittenByteForByte) {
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
  }
})json";
  EXPECT_EQ(serializeConfig(Config{}), want);
}

TEST(ConfigFormat, PresetsAreSortedEscapedAndLeftOutWhenEmpty) {
  Config c;
  c.Presets["zulu"] = std::vector<std::string>{"a<b>&c.bms"};
  c.Presets["Alpha"] = std::nullopt;
  c.Messages = std::vector<std::string>{};
  std::string text = serializeConfig(c);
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
    conf.WebPort = 9100;
    EXPECT_TRUE(decodeConfig(std::string(R"({"web_port": )") + c.value + "}", conf)) << c.value;
    EXPECT_EQ(conf.WebPort, c.want) << c.value;
  }
}

TEST(ConfigFormat, HugeOrDeepTextsAreRefusedWholeAndQuickly) {
  const std::string cases[] = {
      std::string(maxConfigBytes + 1, ' ') + "{}",
      std::string(100000, '['),
      std::string(R"({"messages": )") + std::string(maxConfigDepth, '[') + std::string(maxConfigDepth, ']') + "}",
      "[]",
      "",
  };
  for (const std::string& text : cases) {
    Config c;
    c.RATUser = "kept";
    EXPECT_FALSE(decodeConfig(text, c)) << text.substr(0, 40);
    EXPECT_EQ(c.RATUser, "kept");
  }
  Config c;
  EXPECT_TRUE(decodeConfig(std::string(maxConfigBytes - 2, ' ') + "{}", c)) << "1 MB is still read";
}

// The store itself: one process-wide record, so these tests share it and set what they need.
struct ConfigStore : testing::Test {
  test::TempDir dir;
  test::EnvGuard appdata{"APPDATA", dir.path.string()};
  fs::path file = dir.path / "Tolvane" / "config.json";

  // Puts the record back to its defaults, then loads text as the file.
  void loadFrom(const std::string& text) {
    ASSERT_FALSE(updateConf([](Config& c) { c = Config{}; }));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    note = loadConfig();
  }
  std::string note;  // what the last load asked to log

  // The files set aside beside config.json.
  std::vector<fs::path> setAside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      if (e.path().filename().string().starts_with("config.json.bad-")) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(ConfigStore, LoadAppliesThePortAndBotResetRules) {
  loadFrom(R"({"web_port": 0, "bot": {"vote_percent": 0, "welcome_text": "", "streak_steps": "", "voting": true, "words": ["x"]}})");
  Config c = getConf();
  EXPECT_EQ(c.WebPort, 8787);
  EXPECT_FALSE(c.Bot.Voting);
  EXPECT_FALSE(c.Bot.Words.has_value());
  EXPECT_EQ(c.Bot.VotePercent, 60);

  loadFrom(R"({"bot": {"vote_percent": 0, "welcome_text": "Hi", "streak_steps": ""}})");
  EXPECT_EQ(getConf().Bot.VotePercent, 0);  // the reset needs all three
}

TEST_F(ConfigStore, ABrokenFileIsSetAsideAndTheNextSaveWritesAWholeFile) {
  const std::string broken = R"({"web_port": 9000, "rat_)";
  loadFrom(broken);
  std::vector<fs::path> aside = setAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(platform::readFile(aside[0]).value, broken) << "the user's file is kept";
  EXPECT_NE(note.find(aside[0].filename().string()), std::string::npos) << note;
  Config c = getConf();
  EXPECT_EQ(c.WebPort, 8787);
  EXPECT_EQ(c.RATUser, "admin");
  EXPECT_EQ(c.RATPort, 40000);
  EXPECT_TRUE(c.Bot.Stats);
  EXPECT_FALSE(c.Bot.Welcome || c.Bot.Commands || c.Bot.Voting || c.Bot.Filter || c.Bot.Streaks);

  ASSERT_FALSE(updateConf([](Config& conf) { conf.WebPort = 9100; }));
  EXPECT_EQ(test::readConfig(dir.path)["web_port"], 9100);
#ifndef _WIN32  // permission bits are Linux's: on Windows a file takes its folder's access list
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
    ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 9100; }));
    ASSERT_EQ(::chmod(file.c_str(), before), 0);
    ASSERT_FALSE(updateConf([](Config& c) { c.WebPort = 9200; }));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(test::readConfig(dir.path)["web_port"], 9200);
  }
}
#endif

TEST_F(ConfigStore, AFileOverOneMegabyteIsSetAsideUnparsed) {
  const std::string big = R"({"web_port": 9000, "pad": ")" + std::string(maxConfigBytes, 'x') + "\"}";
  loadFrom(big);
  EXPECT_EQ(getConf().WebPort, 8787);
  ASSERT_EQ(setAside().size(), 1u);
  EXPECT_EQ(fs::file_size(setAside()[0]), big.size());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(note.find("larger than 1 MB"), std::string::npos) << note;
}

TEST_F(ConfigStore, AWindowsCodePageFileKeepsItsSettings) {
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
    c.Presets.clear();
  }));
  Config copy = getConf();
  EXPECT_TRUE(copy.Presets.empty());
  EXPECT_FALSE(copy.Messages.has_value());  // an empty list reads as absent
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
          c.MsgInterval = i * 100 + k;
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
    test::EnvGuard appdata{"APPDATA", dir.path.string()};
    EXPECT_EQ(configPath(), dir.path / "Tolvane" / "config.json");
  }
#ifndef _WIN32  // without APPDATA, Windows asks the system for the folder (see the backend's test)
  test::EnvGuard appdata{"APPDATA", ""};
  test::EnvGuard xdg{"XDG_CONFIG_HOME", (dir.path / "xdg").string()};
  EXPECT_EQ(appDataDir(), dir.path / "xdg" / "Tolvane");
  test::EnvGuard noXdg{"XDG_CONFIG_HOME", std::nullopt};
  test::EnvGuard home{"HOME", dir.path.string()};
  EXPECT_EQ(appDataDir(), dir.path / ".config" / "Tolvane");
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
  tvn::ConfigStore store(dir.path / "settings");
  std::vector<std::pair<int64_t, int64_t>> seen;  // web port before, after
  subscribeConf(store, [&](const Config& before, const Config& after) { seen.emplace_back(before.WebPort, after.WebPort); });

  ASSERT_FALSE(updateConf(store, [](Config& c) { c.WebPort = 9000; }));
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.RATPort = 1; }));
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{8787, 9000}, {9000, 9000}}));
  EXPECT_EQ(getConf(store).WebPort, 9000);

  // The shared copy is one per change: readers keep theirs, the next change makes a new one.
  const std::shared_ptr<const Config> view = confView(store);
  EXPECT_EQ(view->WebPort, 9000);
  EXPECT_EQ(confView(store), view);
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.WebPort = 9001; }));
  EXPECT_EQ(view->WebPort, 9000);
  EXPECT_EQ(confView(store)->WebPort, 9001);
  ASSERT_FALSE(updateConf(store, [](Config& c) { c.WebPort = 9000; }));

  // A fresh store on the same folder reads what the first one saved.
  tvn::ConfigStore again(dir.path / "settings");
  loadConfig(again);
  EXPECT_EQ(getConf(again).WebPort, 9000);

  // A save that fails (the folder is a file) calls nobody.
  std::ofstream(dir.path / "file") << "x";
  tvn::ConfigStore broken(dir.path / "file");
  bool called = false;
  subscribeConf(broken, [&](const Config&, const Config&) { called = true; });
  EXPECT_TRUE(updateConf(broken, [](Config& c) { c.WebPort = 1; }));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tvn
