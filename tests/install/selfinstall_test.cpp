// The Windows program's own install and uninstall, step by step, against a recording host: the
// questions and their answers, the order of the steps, what a failed step tells, and that the
// uninstall removes the install folder and nothing else. Needs no Windows: the steps' effects on
// the system are the host's.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/version.h"
#include "install/installer.h"
#include "install/selfinstall.h"
#include "platform/platform.h"
#include "support/support.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

// A host that records each step as a line, answers from a list and fails the steps it is told
// to. Folders and files are real (in a test folder), so the uninstall's removal can be checked.
struct Recorder {
  std::vector<std::string> steps;
  // Handed out in order, one for each call of ask; once they run out, ask returns 0, so a test can
  // leave out the answer to a closing message.
  std::vector<int> answers;
  // Must go back to 0 whenever answers is replaced on the same Recorder, or the new list is read
  // from the middle.
  size_t nextAnswer = 0;
  std::vector<std::string> asked;  // "FLAGS|CAPTION|TEXT" of every question
  // Looked up by result() under these names: mkdir, copy, shortcuts, entry, remove entry,
  // autostart on, autostart off, start. Other steps ignore the set.
  std::set<std::string> failing;   // names of the steps that fail

  // The text is made from the step's name, so a failing "mkdir" gives "mkdir failed", which the
  // tests then look for in the message shown to the user.
  Err result(const std::string& step) { return failing.count(step) ? error(step + " failed") : Err{}; }

  // Every callback holds this Recorder's address, so the Recorder must outlive the host and stay
  // where it is. The three folders are only paths here; nothing is created until a step or a test
  // does it.
  InstallHost host(const fs::path& root) {
    InstallHost h;
    h.installDir = root / "local" / "Programs" / "Tolvane";
    h.tempDir = root / "temp";
    h.settingsDir = root / "appdata" / "Tolvane";
    // The step list keeps only the flags, so the order of steps can be compared without the long
    // texts; the wording is checked through asked.
    h.ask = [this](const std::string& caption, const std::string& text, unsigned flags) {
      asked.push_back(std::to_string(flags) + "|" + caption + "|" + text);
      steps.push_back("ask " + std::to_string(flags));
      return nextAnswer < answers.size() ? answers[nextAnswer++] : 0;
    };
    // Only notes the length, so the tests do not really wait.
    h.pause = [this](std::chrono::milliseconds d) { steps.push_back("pause " + std::to_string(d.count())); };
    h.endOtherCopies = [this] { steps.push_back("end others"); };
    // The step is noted before the failure is looked up, here as in the other steps that can fail,
    // so a failed attempt still shows in the list.
    h.makeDirs = [this](const fs::path& dir) {
      steps.push_back("mkdir " + platform::pathText(dir.filename()));
      if (Err e = result("mkdir")) return e;
      fs::create_directories(dir);
      return Err{};
    };
    // The source is never read: the target gets a fixed text, so the tests need no real program to
    // copy. The target's folder name is recorded too, which tells a copy into the install folder
    // from one into the temporary folder.
    h.copyFile = [this](const fs::path& from, const fs::path& to) {
      steps.push_back("copy " + platform::pathText(from.filename()) + " > " + platform::pathText(to.parent_path().filename()) +
                      "/" + platform::pathText(to.filename()));
      if (Err e = result("copy")) return e;
      fs::create_directories(to.parent_path());
      return harness::putFile(to, "program");
    };
    h.makeShortcuts = [this](const fs::path& target, const fs::path& workDir) {
      steps.push_back("shortcuts " + platform::pathText(target.filename()) + " in " + platform::pathText(workDir.filename()));
      return result("shortcuts");
    };
    h.removeShortcuts = [this] { steps.push_back("remove shortcuts"); };
    // Notes only how many values came; their names and contents have a test of their own below.
    h.writeUninstallEntry = [this](const std::vector<platform::RegValue>& values) {
      steps.push_back("entry " + std::to_string(values.size()));
      return result("entry");
    };
    h.removeUninstallEntry = [this] {
      steps.push_back("remove entry");
      return result("remove entry");
    };
    // On and off fail under separate names, so a test can break the one and leave the other
    // working.
    h.setAutostart = [this](const fs::path& program, bool on) {
      steps.push_back(std::string("autostart ") + (on ? "on " : "off ") + platform::pathText(program.filename()));
      return result(on ? "autostart on" : "autostart off");
    };
    h.start = [this](const fs::path& program, const std::vector<std::string>& args) {
      std::string line = "start " + platform::pathText(program.filename());
      for (const std::string& a : args) line += " " + a;
      steps.push_back(line);
      return result("start");
    };
    // Really deletes, so the tests can look at what is left on disk. The error code keeps
    // remove_all from throwing, and the step reports success either way.
    h.removeFolder = [this](const fs::path& dir) {
      steps.push_back("rmdir " + platform::pathText(dir.filename()));
      std::error_code ec;
      fs::remove_all(dir, ec);
      return Err{};
    };
    return h;
  }
};

// googletest builds a new fixture for each test, so folder and records start empty. The member
// order matters: host is initialised from tmp and rec, and must come after both.
struct SelfInstall : testing::Test {
  test::TempDir tmp;
  Recorder rec;
  InstallHost host = rec.host(tmp.path);
  fs::path download = tmp.path / "Downloads" / "Tolvane.exe";
};

// The three answers go to the install question, the autostart question and the closing message, in
// that order.
TEST_F(SelfInstall, InstallsAsksAboutAutostartAndStartsTheInstalledCopy) {
  rec.answers = {platform::answerOk, platform::answerYes, platform::answerOk};
  EXPECT_EQ(installProgram(download, host), 0);
  // The whole list is compared, so a missing, extra or swapped step fails. Other copies are ended
  // before the copy because Windows does not let a running program's file be overwritten, and the
  // new copy starts only after the closing message.
  EXPECT_EQ(rec.steps, (std::vector<std::string>{"ask 65", "end others", "pause 700", "mkdir Tolvane",
                                                 "copy Tolvane.exe > Tolvane/Tolvane.exe", "shortcuts Tolvane.exe in Tolvane",
                                                 "entry 8", "ask 36", "autostart on Tolvane.exe", "ask 64", "start Tolvane.exe"}));
  // An assertion, not an expectation: the lines below index into the list and must not run on a
  // shorter one.
  ASSERT_EQ(rec.asked.size(), 3u);
  EXPECT_EQ(rec.asked[0], "65|Tolvane setup|Install Tolvane " + std::string(appVersion) +
                              "?\n\nIt will be installed for your Windows user in:\n" + platform::pathText(host.installDir) +
                              "\n\nAfter installing, the admin page opens in your browser.");
  EXPECT_EQ(rec.asked[2],
            "64|Tolvane setup|Tolvane is installed.\n\nYou can open it later from the Start menu or the desktop shortcut.\n\n"
            "The admin page opens in your browser now.");
  EXPECT_TRUE(fs::exists(host.installDir / "Tolvane.exe"));
}

TEST_F(SelfInstall, AnythingButOkInstallsNothing) {
  // 0 is also what ask gives without an answer, and answerYes agrees to a different kind of
  // question; neither may count as OK. Declining is no failure, so the exit code stays 0.
  for (int answer : {0, 2, platform::answerYes}) {
    rec.steps.clear();
    rec.answers = {answer};
    // Without this the second round would start at index 1 of a one-item list and get 0 instead of
    // 2.
    rec.nextAnswer = 0;
    EXPECT_EQ(installProgram(download, host), 0);
    EXPECT_EQ(rec.steps, std::vector<std::string>{"ask 65"}) << answer;
  }
  EXPECT_FALSE(fs::exists(host.installDir));
}

// Before the copy a failure ends the install with its message; after it, every step that did
// not work is named in the last message and the installed copy still starts.
TEST_F(SelfInstall, FailedStepsAreToldNotHidden) {
  rec.failing = {"mkdir"};
  rec.answers = {platform::answerOk};
  EXPECT_EQ(installProgram(download, host), 1);
  EXPECT_EQ(rec.asked.back(), "16|Tolvane setup|Could not create the folder:\nmkdir failed");
  // The error message is the last step, so neither the copy nor anything after it was tried.
  EXPECT_EQ(rec.steps.back(), "ask 16");

  // A new Recorder clears the steps, the questions and the failures, and rewinds the answers in
  // one go.
  rec = Recorder{};
  rec.failing = {"copy"};
  rec.answers = {platform::answerOk};
  host = rec.host(tmp.path);
  EXPECT_EQ(installProgram(download, host), 1);
  EXPECT_EQ(rec.asked.back(), "16|Tolvane setup|Could not copy the program:\ncopy failed");

  rec = Recorder{};
  rec.failing = {"shortcuts", "entry", "autostart off"};
  // The 7 is not answerYes, so the autostart question leads to the "off" step, which is the one
  // set to fail here.
  rec.answers = {platform::answerOk, 7, platform::answerOk};
  host = rec.host(tmp.path);
  EXPECT_EQ(installProgram(download, host), 0);
  EXPECT_EQ(rec.steps.back(), "start Tolvane.exe");
  // Failed shortcuts replace the Start menu sentence with the program's full path. The other
  // failures are listed in the order they ran, each with its own error text in brackets.
  EXPECT_EQ(rec.asked.back(), "64|Tolvane setup|Tolvane is installed.\n\nThe shortcuts could not be created. Start the program "
                              "from:\n" + platform::pathText(host.installDir / "Tolvane.exe") +
                              "\n\nThese steps did not work:\n- the uninstall entry (entry failed)\n- removing the old start "
                              "at log-in (autostart off failed)\n\nThe admin page opens in your browser now.");
}

TEST(SelfInstallEntry, TheUninstallEntryHoldsItsEightValuesInOrder) {
  // The quote, the space and the dollar sign must reach the values unchanged.
  const fs::path dir = platform::pathFromText("C:/Users/O'Brien $x/AppData/Local/Programs/Tolvane");
  const std::string program = platform::pathText(dir / "Tolvane.exe");
  const std::vector<platform::RegValue> values = uninstallValues(dir);
  ASSERT_EQ(values.size(), 8u);
  // The uninstall command puts the program in quotes, since the space in this path would otherwise
  // split it. Its switch is the one chooseInstallerAction maps to the uninstall.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"DisplayName", "Tolvane"},           {"DisplayVersion", appVersion}, {"Publisher", "Tolvane developers"},
      {"DisplayIcon", program},             {"InstallLocation", platform::pathText(dir)},
      {"UninstallString", "\"" + program + "\" --uninstall"}};
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(values[i].name, texts[i].first);
    EXPECT_EQ(values[i].text, texts[i].second);
    EXPECT_FALSE(values[i].number) << values[i].name;
  }
  EXPECT_EQ(values[6].name, "NoModify");
  EXPECT_EQ(values[7].name, "NoRepair");
  EXPECT_EQ(values[6].number, 1u);
  EXPECT_EQ(values[7].number, 1u);
}

// A running Windows program cannot delete its own file, so this half only copies the program to
// the temporary folder and starts it there with the folder to remove. The removal itself is
// finishUninstall's work.
TEST_F(SelfInstall, TheUninstallAsksThenHandsOverToATemporaryCopy) {
  const fs::path installed = host.installDir / "Tolvane.exe";
  rec.answers = {7};
  EXPECT_EQ(startUninstall(installed, host), 0);
  // Any answer but yes ends it after the question, with exit code 0 and nothing copied.
  EXPECT_EQ(rec.steps, std::vector<std::string>{"ask 52"});

  rec.steps.clear();
  rec.answers = {platform::answerYes};
  rec.nextAnswer = 0;
  EXPECT_EQ(startUninstall(installed, host), 0);
  EXPECT_EQ(rec.steps, (std::vector<std::string>{"ask 52", "copy Tolvane.exe > temp/tvn-uninstall.exe",
                                                 "start tvn-uninstall.exe --uninstall-from " + platform::pathText(host.installDir)}));
}

// Only the install folder itself, with the program in it, is ever removed; files next door and
// every other folder named on the command line survive.
TEST_F(SelfInstall, TheUninstallRemovesExactlyTheInstallFolder) {
  const fs::path next = host.installDir.parent_path() / "Other";
  ASSERT_FALSE(harness::putFile(next / "keep.txt", "keep"));
  ASSERT_FALSE(harness::putFile(host.installDir.parent_path() / "keep.txt", "keep"));
  ASSERT_FALSE(harness::putFile(host.settingsDir / "config.json", "{}"));
  // Same folder name and same program name as the real one, but in another place: the location has
  // to decide, not the look of the folder.
  const fs::path lookalike = tmp.path / "Downloads" / "Tolvane";
  ASSERT_FALSE(harness::putFile(lookalike / "Tolvane.exe", "a copy"));

  // The install folder without its program, then other folders: refused, nothing removed.
  fs::create_directories(host.installDir);
  for (const fs::path& folder : {host.installDir, lookalike, host.installDir.parent_path(), host.settingsDir,
                                 tmp.path.root_path(), fs::path()}) {
    rec.steps.clear();
    EXPECT_EQ(finishUninstall(folder, host), 1) << folder;
    // The refusal is the only step, so the folder is checked before other copies are ended or
    // anything is touched.
    EXPECT_EQ(rec.steps, std::vector<std::string>{"ask 16"}) << folder;
    // rfind with position 0 tests for a beginning; the reason that follows is left open.
    EXPECT_EQ(rec.asked.back().rfind("16|Tolvane|Nothing was removed: ", 0), 0u) << rec.asked.back();
  }
  EXPECT_TRUE(fs::exists(lookalike / "Tolvane.exe"));

  ASSERT_FALSE(harness::putFile(host.installDir / "Tolvane.exe", "program"));
  ASSERT_FALSE(harness::putFile(host.installDir / "extra.log", "log"));
  rec.steps.clear();
  rec.answers = {7};  // keep the settings
  rec.nextAnswer = 0;
  // The added slash changes the text but not the folder. The step is still recorded as "rmdir
  // Tolvane", although filename() of a path ending in a slash is empty, so the folder reaches the
  // removal without it.
  const fs::path spelled = platform::pathFromText(platform::pathText(host.installDir) + "/");  // another spelling of it
  EXPECT_EQ(finishUninstall(spelled, host), 0);
  // Other copies are ended before the folder goes, and the settings question comes last, when the
  // program is already removed.
  EXPECT_EQ(rec.steps, (std::vector<std::string>{"pause 1000", "end others", "pause 1000", "rmdir Tolvane", "remove shortcuts",
                                                 "remove entry", "autostart off Tolvane.exe", "ask 36"}));
  EXPECT_EQ(rec.asked.back(), "36|Tolvane|Tolvane is removed.\n\nAlso delete its settings (JO folder choice, rotation list)?");
  EXPECT_FALSE(fs::exists(host.installDir));
  EXPECT_TRUE(fs::exists(next / "keep.txt"));
  EXPECT_TRUE(fs::exists(host.installDir.parent_path() / "keep.txt"));
  EXPECT_TRUE(fs::exists(lookalike / "Tolvane.exe"));
  EXPECT_TRUE(fs::exists(host.settingsDir / "config.json"));

  // Again, answering yes to the settings question.
  ASSERT_FALSE(harness::putFile(host.installDir / "Tolvane.exe", "program"));
  // The program file was put back first, because without it the folder would be refused as in the
  // loop above. Only the disk is checked this time, so the steps are not cleared.
  rec.answers = {platform::answerYes};
  rec.nextAnswer = 0;
  EXPECT_EQ(finishUninstall(host.installDir, host), 0);
  EXPECT_FALSE(fs::exists(host.settingsDir));
  EXPECT_TRUE(fs::exists(next / "keep.txt"));
}

}  // namespace
}  // namespace tvn

namespace tvn {
namespace {

// Words that are no switch are passed over, and the first switch found wins: "x --background"
// runs, and "--portable --uninstall" runs too. Spelling is case-sensitive, so "--UNINSTALL" counts
// as no switch.
TEST(InstallerSwitches, TheFirstSwitchDecides) {
  using Action = InstallerChoice::Action;
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string folder;
    // Tells a folder that was given from one left out: "--uninstall-from" alone still picks its
    // action, but with false here.
    bool hasFolder;
  } cases[] = {
      {{}, Action::none, "", false},
      {{"extra", "words"}, Action::none, "", false},
      {{"--portable", "--uninstall"}, Action::run, "", false},
      {{"x", "--background"}, Action::run, "", false},
      {{"--uninstall", "--portable"}, Action::uninstall, "", false},
      {{"--uninstall-from", "C:\\Users\\a\\AppData\\Local\\Programs\\Tolvane", "--portable"}, Action::uninstallFrom,
       "C:\\Users\\a\\AppData\\Local\\Programs\\Tolvane", true},
      {{"--uninstall-from"}, Action::uninstallFrom, "", false},  // ends, removing nothing
      {{"--UNINSTALL"}, Action::none, "", false},
  };
  for (const Case& c : cases) {
    const InstallerChoice got = chooseInstallerAction(c.args);
    EXPECT_EQ(got.action, c.action) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.folder, c.folder) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.hasFolder, c.hasFolder) << ::testing::PrintToString(c.args);
  }
}

// Help or version wins over an action switch even when it stands later, as in "--uninstall
// --help". Between the two, the earlier one counts.
TEST(InstallerSwitches, HelpVersionAndUnknownArgumentsComeFirst) {
  using Action = InstallerChoice::Action;
  struct Case {
    std::vector<std::string> args;
    // The same arguments can end differently: "x --background" runs when this is false and is
    // refused, naming "x", when it is true. An unknown word after "--help" no longer matters, and
    // the word after "--uninstall-from" is taken as its folder, even "--help".
    bool unknownRefused;
    Action action;
    std::string unknown;
  } cases[] = {
      {{"--uninstall", "--help"}, false, Action::help, ""},
      {{"x", "--version", "--help"}, false, Action::version, ""},
      {{"x", "--background"}, false, Action::run, ""},  // Windows: a file handed over is skipped
      {{"x", "--background"}, true, Action::unknown, "x"},
      {{"--background", "--Help"}, true, Action::unknown, "--Help"},
      {{"--bogus", "--help"}, true, Action::unknown, "--bogus"},
      {{"--help", "--bogus"}, true, Action::help, ""},
      {{"--uninstall-from", "--bogus", "--portable"}, true, Action::uninstallFrom, ""},  // the folder
      {{"--uninstall-from", "--help"}, true, Action::uninstallFrom, ""},
      {{"--portable", "--uninstall"}, true, Action::run, ""},
      {{}, true, Action::none, ""},
  };
  for (const Case& c : cases) {
    const InstallerChoice got = chooseInstallerAction(c.args, c.unknownRefused);
    // The flag is printed as well, since the same arguments stand in the table once with it and
    // once without.
    EXPECT_EQ(got.action, c.action) << ::testing::PrintToString(c.args) << c.unknownRefused;
    EXPECT_EQ(got.unknown, c.unknown) << ::testing::PrintToString(c.args) << c.unknownRefused;
  }
  const std::string help = switchesHelp();
  // The space after "--uninstall" keeps the "--uninstall-from" line from satisfying the search for
  // the shorter switch.
  for (const char* sw : {"--background", "--portable", "--uninstall ", "--uninstall-from DIR", "--help", "--version"}) {
    EXPECT_NE(help.find(std::string("  ") + sw), std::string::npos) << sw;
  }
}

}  // namespace
}  // namespace tvn
