// Map names: the fixed-name rule, the folder scan and the fixing run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fixture.h"
#include "maps/names.h"

namespace tvn::test {
namespace {

TEST(FixedName, Table) {
  struct {
    std::string base, fixed;
  } cases[] = {
      {"My Map!", "My_Map"},
      {"__Desert  Storm__", "Desert_Storm"},
      {"Good_Map", "Good_Map"},
      {"Capture (v2) final!!", "Capture_(v2)_final"},
      // Letters with accents keep their plain letters, composed or decomposed.
      {"Road to Hu\xc3\xa9", "Road_to_Hue"},
      {"Road to Hue\xcc\x81", "Road_to_Hue"},
      {"\xc3\x85sa \xc3\x84ngen", "Asa_Angen"},
      {"Stra\xc3\x9f" "e \xc3\x86gir \xc3\x98st \xc5\x81\xc3\xb3" "d\xc5\xba", "Strasse_AEgir_Ost_Lodz"},
      {"Caf\xc3\xa9 (Na\xc3\xafve)!", "Cafe_(Naive)"},
      {"\xce\x9a\xcf\x8c\xcf\x83\xce\xbc\xce\xbf\xcf\x82 map", "map"},  // other scripts still go
      {"a!b", "ab"},  // "!" goes without a trace
      {"a - b", "a_-_b"},
      {"v1.2 [beta]", "v1.2_beta"},
      {"a\xff\xfe" "b", "a_b"},  // bytes that are not UTF-8 are one run
      {"!!!", ""},
      {"*&^%$ #@", ""},
      {"\xe6\x97\xa5\xe6\x9c\xac", ""},
      {"\xff", ""},
      {std::string(125, 'a') + " + " + std::string(127, 'b'), std::string(125, 'a') + "_" + std::string(127, 'b')},
      {std::string(255, ' '), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fixedName(c.base), c.fixed) << c.base;
}

TEST(MapName, Rule) {
  for (const char* ok : {"Vex_CQB_TR.bms", "#Desert_Storm.bms", "a.BMS", "Cap_(v2)-x.y.bms"}) {
    EXPECT_TRUE(isMapName(ok)) << ok;
  }
  for (const char* bad : {"Good Map.bms", "Good_Map.Bms", ".bms", "##a.bms", "a.bms ", "a.bmsx", "dir/a.bms",
                          "Hu\xc3\xa9.bms", "a\xff.bms"}) {
    EXPECT_FALSE(isMapName(bad)) << bad;
  }
}

using Scan = MapFolder;

TEST_F(Scan, ListsMapFilesWithTheirFixes) {
  put({"My Map!.bms", "__Desert  Storm__.BMS", "Good_Map.bms", "Odd.Bms", "!!!.bms", "notes.txt", "a b.bms",
       "A_B.txt"});
  fs::create_directories(dir / "Folder.bms");
  Result<std::vector<MapFile>> r = scanMaps();
  ASSERT_FALSE(r.err) << r.err.text;
  std::vector<Json> got;
  for (const MapFile& m : r.value) got.push_back(toJson(m));
  std::vector<Json> want = {
      {{"base", "!!!"}, {"file", "!!!.bms"}, {"fixed", ""}, {"need_fix", true}, {"clash", false}},
      {{"base", "__Desert  Storm__"}, {"file", "__Desert  Storm__.BMS"}, {"fixed", "Desert_Storm.BMS"},
       {"need_fix", true}, {"clash", false}},
      // another entry has the new name, in another letter case
      {{"base", "a b"}, {"file", "a b.bms"}, {"fixed", "a_b.bms"}, {"need_fix", true}, {"clash", false}},
      {{"base", "Good_Map"}, {"file", "Good_Map.bms"}, {"fixed", "Good_Map.bms"}, {"need_fix", false},
       {"clash", false}},
      {{"base", "My Map!"}, {"file", "My Map!.bms"}, {"fixed", "My_Map.bms"}, {"need_fix", true}, {"clash", false}},
      // an extension the rotation refuses; the name itself is fine
      {{"base", "Odd"}, {"file", "Odd.Bms"}, {"fixed", "Odd.bms"}, {"need_fix", true}, {"clash", false}},
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(dumpJson(got[i]), dumpJson(Json(want[i])));
}

TEST_F(Scan, ClashIsAnyOtherEntryWithTheNewNameInAnyCase) {
  put({"My Map.bms", "my_map.BMS", "Odd.Bms"});
#ifndef _WIN32  // a name twice in two letter cases: only where file names tell case apart
  put({"odd.bms"});
#endif
  fs::create_directories(dir / "Next_One.bms");
  put({"Next One.bms"});
  Result<std::vector<MapFile>> r = scanMaps();
  ASSERT_FALSE(r.err);
  std::map<std::string, bool> clash;
  for (const MapFile& m : r.value) clash[m.File] = m.Clash;
#ifdef _WIN32
  EXPECT_EQ(clash, (std::map<std::string, bool>{
                       {"My Map.bms", true}, {"my_map.BMS", false}, {"Next One.bms", true}, {"Odd.Bms", false}}));
#else
  EXPECT_EQ(clash, (std::map<std::string, bool>{
                       {"My Map.bms", true}, {"my_map.BMS", false}, {"Next One.bms", true}, {"Odd.Bms", true},
                       {"odd.bms", false}}));
#endif
}

TEST_F(Scan, UnreadableFolderIsAnError) {
  ASSERT_FALSE(updateConf([&](Config& c) { c.JODir = (dir / "missing").string(); }));
  EXPECT_TRUE(scanMaps().err);
  ASSERT_FALSE(updateConf([&](Config& c) { c.JODir.clear(); }));
  EXPECT_TRUE(scanMaps().err);
}

struct Fix : MapFolder {
  FixReport run() {
    Result<FixReport> r = fixMapNames();
    EXPECT_FALSE(r.err) << r.err.text;
    return r.value;
  }
  // The lines of the rename log after its header lines, which are checked on the way.
  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    std::string log = text(renameLogName);
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find("\r\n", at);
      EXPECT_NE(end, std::string::npos) << "line without CRLF: " << log.substr(at);
      if (end == std::string::npos) break;
      std::string line = log.substr(at, end - at);
      if (line.starts_with("--- ")) {
        EXPECT_EQ(line.size(), 20u) << line;  // "--- YYYY-MM-DD HH:MM"
      }
      out.push_back(line.starts_with("--- ") ? "---" : line);
      at = end + 2;
    }
    return out;
  }
};

TEST_F(Fix, CompanionsFollowTheirMapUnderOneHeader) {
  put({"My Map.bms", "My Map.txt", "my map.jpg", "My Map Two.txt", "Good_Map.bms"});
  FixReport r = run();
  EXPECT_EQ(r.renamed, 1);
  EXPECT_EQ(names(), (std::set<std::string>{"My_Map.bms", "My_Map.txt", "My_Map.jpg", "My Map Two.txt",
                                            "Good_Map.bms", renameLogName}));
  EXPECT_EQ(text("My_Map.jpg"), "my map.jpg");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"---", "My Map.bms -> My_Map.bms", "My Map.txt -> My_Map.txt",
                                                  "my map.jpg -> My_Map.jpg"}));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat((dir / renameLogName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  EXPECT_EQ(fixMessage(r), "Renamed 1 map(s). A list is saved in renamed-maps.txt in your JO folder");

  // The log is only appended to: a second run adds its own header.
  put({"x y.bms"});
  EXPECT_EQ(run().renamed, 1);
  EXPECT_EQ(logLines().size(), 6u);
  EXPECT_EQ(logLines()[4], "---");
}

TEST_F(Fix, ClashIsSkippedAndNamed) {
  put({"My Map.bms", "My Map.txt", "My_Map.bms", "a b.bms"});
  FixReport r = run();
  EXPECT_EQ(names(), (std::set<std::string>{"My Map.bms", "My Map.txt", "My_Map.bms", "a_b.bms", renameLogName}));
  EXPECT_EQ(text("My_Map.bms"), "My_Map.bms");
  EXPECT_EQ(fixMessage(r),
            "Renamed 1 map(s). A list is saved in renamed-maps.txt in your JO folder. Skipped 1 because a file with "
            "the new name already exists: My Map");
}

TEST_F(Fix, TwoNamesWithOneFixNeverReplaceEachOther) {
  // Both fix to a_b; the first in scan order wins, the other keeps its name and its companion.
  put({"a  b.bms", "a b.bms", "a b.txt", "a!b.bms"});
  ASSERT_FALSE(updateConf([](Config& c) { c.Rotation = std::vector<std::string>{"a b.bms", "a  b.bms"}; }));
  FixReport r = run();
  EXPECT_EQ(r.renamed, 2);
  EXPECT_EQ(names(), (std::set<std::string>{"a_b.bms", "a b.bms", "a b.txt", "ab.bms", renameLogName}));
  EXPECT_EQ(text("a_b.bms"), "a  b.bms");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"---", "a  b.bms -> a_b.bms", "a!b.bms -> ab.bms"}));
  EXPECT_EQ(fixMessage(r),
            "Renamed 2 map(s). A list is saved in renamed-maps.txt in your JO folder. Kept the name of 1 file(s) "
            "because the new name was taken while renaming: a b.bms");
  // The kept map's rotation entry still names its file; invalid ones are left for the user.
  EXPECT_EQ(*getConf().Rotation, (std::vector<std::string>{"a b.bms", "a_b.bms"}));
}

TEST_F(Fix, RotationEntriesFollowTheirFilesButSkippedOnesStay) {
  put({"a__b.bms", "#x.bms", "Odd.Bms"});
  ASSERT_FALSE(updateConf([](Config& c) {
    c.Rotation = std::vector<std::string>{"a__b.bms", "#a__b.bms", "  A__B.BMS ", "#x.bms", "Other.bms", "odd.bms"};
  }));
  FixReport r = run();
  EXPECT_EQ(r.renamed, 3);
  EXPECT_EQ(names(), (std::set<std::string>{"a_b.bms", "x.bms", "Odd.bms", renameLogName}));
  EXPECT_EQ(*getConf().Rotation,
            (std::vector<std::string>{"a_b.bms", "#a__b.bms", "a_b.bms", "#x.bms", "Other.bms", "Odd.bms"}));
}

// Companions and rotation entries are matched by ASCII letter case only: the Kelvin sign (U+212A)
// lower-cases to "k" by Unicode's rules, but "\u212Ailo" is no other spelling of "Kilo".
TEST_F(Fix, ANameThatOnlyUnicodeFoldsToAnotherIsNoCompanion) {
  const std::string kelvin = "\xe2\x84\xaa";  // U+212A KELVIN SIGN
  // A Kelvin map beside an ordinary one (which needs no fix), and an ordinary map that needs a fix
  // beside a Kelvin file with its name.
  put({kelvin + "ilo.bms", "Kilo.bms", "Kilo.txt", "Tango 2.bms", "tango 2.txt", "T" + kelvin + "ango 2.txt"});
  ASSERT_FALSE(updateConf([&](Config& c) { c.Rotation = std::vector<std::string>{"Kilo.bms", "kilo.bms"}; }));
  FixReport r = run();
  EXPECT_EQ(r.renamed, 2);
  EXPECT_EQ(names(), (std::set<std::string>{"ilo.bms", "Kilo.bms", "Kilo.txt", "Tango_2.bms", "Tango_2.txt",
                                            "T" + kelvin + "ango 2.txt", renameLogName}));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"---", kelvin + "ilo.bms -> ilo.bms", "Tango 2.bms -> Tango_2.bms",
                                                  "tango 2.txt -> Tango_2.txt"}));
  EXPECT_EQ(*getConf().Rotation, (std::vector<std::string>{"Kilo.bms", "kilo.bms"}));
  EXPECT_TRUE(r.kept.empty()) << r.kept.front();
}

TEST_F(Fix, NamesWithoutASafeFormAreLeftAndNamed) {
  put({"!!!.bms", "!!!.txt", "\xe6\x97\xa5.bms", ".bms"});
  FixReport r = run();
  EXPECT_EQ(r.renamed, 0);
  EXPECT_EQ(names(),
            (std::set<std::string>{"!!!.bms", "!!!.txt", "\xe6\x97\xa5.bms", ".bms", renameLogName}));
  EXPECT_EQ(fixMessage(r),
            "Renamed 0 map(s). A list is saved in renamed-maps.txt in your JO folder. No safe name can be made for 3 "
            "map(s); rename them by hand: .bms, !!!.bms, \xe6\x97\xa5.bms");
}

// A name with accents gets its plain letters; every name left as it was is listed with its reason
// (the page shows the list under the button until the next run).
TEST_F(Fix, AccentsBecomePlainLettersAndEverySkipHasItsReason) {
  put({"Road to Hu\xc3\xa9.bms", "My Map.bms", "My_Map.bms", "a  b.bms", "a b.bms", "!!!.bms"});
  FixReport r = run();
  EXPECT_EQ(names(), (std::set<std::string>{"Road_to_Hue.bms", "My Map.bms", "My_Map.bms", "a_b.bms", "a b.bms",
                                            "!!!.bms", renameLogName}));
  const Json want = Json::array({
      Json{{"name", "My Map"}, {"reason", "a file with the new name already exists"}},
      Json{{"name", "a b.bms"}, {"reason", "the new name was taken while renaming"}},
      Json{{"name", "!!!.bms"}, {"reason", "no safe name can be made; rename it by hand"}},
  });
  EXPECT_EQ(fixSkips(r), want);
}

TEST_F(Fix, ALogThatCannotBeWrittenDoesNotStopTheRun) {
  fs::create_directories(dir / renameLogName);
  put({"My Map.bms"});
  EXPECT_EQ(run().renamed, 1);
  EXPECT_TRUE(fs::exists(dir / "My_Map.bms"));
}

#ifndef _WIN32
// (Links and pipes in the game folder are Linux's concern: on Windows they need rights a user
// rarely has.)
TEST_F(Fix, TheLogIsWrittenOnlyAsARegularFileOfItsOwn) {
  // A map pack may ship renamed-maps.txt as a link to a file elsewhere, beside a map whose name
  // is shell code: the run renames the map and writes nothing through the link.
  const fs::path outside = tmp.path / "bashrc";
  const fs::path log = dir / renameLogName;
  const std::string kept = "# the user's own file\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool outsideExists;  // whether the file outside is there to begin with
  } cases[] = {
      {"a link to a file outside the folder", [&] { fs::create_symlink(outside, log); }, true},
      {"a link to a file that does not exist yet", [&] { fs::create_symlink(outside, log); }, false},
      {"a second name (hard link) of a file outside the folder", [&] { fs::create_hard_link(outside, log); }, true},
      {"a folder", [&] { fs::create_directory(log); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::remove(outside);
    if (c.outsideExists) {
      ASSERT_FALSE(harness::putFile(outside, kept));
    }
    c.plant();
    put({"$(echo pwned >&2).bms"});
    FixReport r = run();
    EXPECT_EQ(r.renamed, 1);
    EXPECT_FALSE(fs::exists(dir / "$(echo pwned >&2).bms"));
    if (c.outsideExists) {
      EXPECT_EQ(harness::fileText(outside), kept);
    } else {
      EXPECT_FALSE(fs::exists(outside)) << "the link's target was created";
    }
    EXPECT_FALSE(r.logError.empty());
    EXPECT_TRUE(fixMessage(r).starts_with("Renamed 1 map(s). The list could not be saved in renamed-maps.txt ("))
        << fixMessage(r);
    EXPECT_EQ(fixMessage(r).find("A list is saved"), std::string::npos) << fixMessage(r);
  }
}

TEST_F(Fix, APipeInPlaceOfTheLogIsRefusedWithoutWaiting) {
  const fs::path log = dir / renameLogName;
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  // With a reader on the other end an open for writing would succeed: the run must still refuse
  // to write. The reader never blocks, so nothing here can wait.
  int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  put({"My Map.bms"});
  FixReport r = run();
  char buf[256];
  ssize_t got = ::read(reader, buf, sizeof buf);
  ::close(reader);
  EXPECT_LE(got, 0) << "the run wrote into the pipe: " << std::string(buf, got > 0 ? size_t(got) : 0);
  EXPECT_EQ(r.renamed, 1);
  EXPECT_FALSE(r.logError.empty());

  // No reader at all: refused at once as well. Should the open wait for a reader after all, a
  // watchdog opens one after a few seconds, so the test ends (and fails) instead of hanging.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int late = -1;  // the watchdog's reader, closed once the run is over
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
      late = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
  });
  put({"x y.bms"});
  const auto started = std::chrono::steady_clock::now();
  r = run();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  if (late >= 0) ::close(late);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the open waited for a reader";
  EXPECT_EQ(r.renamed, 1);
  EXPECT_FALSE(r.logError.empty());
}

// (Control characters and bytes that are not UTF-8 cannot be in a Windows file name.)
TEST_F(Fix, NamesThatCouldBreakALogLineAreWrittenWithQuestionMarks) {
  // A line break, a carriage return, an escape sequence, DEL, the C1 control NEL and the Unicode
  // line separator; bytes that are not UTF-8 are names as they are and stay.
  put({"a\r\nb.bms", "a\r\nb.t\rx", "x\x1b[31m\xc2\x85y\xe2\x80\xa8z\x7f.bms", "caf\xe9 1.bms"});
  FixReport r = run();
  EXPECT_EQ(r.renamed, 3);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"---", "a??b.bms -> a_b.bms", "a??b.t?x -> a_b.t?x",
                                                  "caf\xe9 1.bms -> caf_1.bms", "x?[31m?y?z?.bms -> x_31m_y_z.bms"}));
  EXPECT_TRUE(r.logError.empty()) << r.logError;
}
#endif

TEST_F(Fix, UnreadableFolderIsAnError) {
  ASSERT_FALSE(updateConf([&](Config& c) { c.JODir = (dir / "missing").string(); }));
  EXPECT_TRUE(fixMapNames().err);
}

}  // namespace
}  // namespace tvn::test
