/*
 * Carries out the install and both halves of the uninstall as straight sequences of host calls, in
 * which message boxes ask the questions and report the outcome. systemHost binds those calls to
 * the platform layer, or swaps just the questions for scripted answers. installProgram stops at a
 * failed folder or copy, but gathers later failures and goes on. startUninstall passes its own
 * folder on the command line to a temporary copy; that second process runs finishUninstall, which
 * compares the folder with the host's before it removes anything. The returned numbers are exit
 * statuses: 0 for done or cancelled, 1 for a failure.
 */
#include "install/selfinstall.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/version.h"
#include "install/autostart.h"

#ifndef TVN_PUBLISHER
// Guarded so that a build can define another name; it ends up in the uninstall entry.
#define TVN_PUBLISHER "Tolvane developers"
#endif

namespace tvn {

namespace fs = std::filesystem;

namespace {

constexpr const char* setupCaption = "Tolvane setup";
constexpr const char* uninstallCaption = "Tolvane";

// Answers from TVN_DIALOG_ANSWERS, in order; each question is printed instead of shown.
struct ScriptedAnswers {
  std::mutex mu;  // guards next
  // Filled before the question function is made and only read afterwards, so it needs no lock.
  std::vector<int> answers;
  size_t next = 0;
};

// An item that is not wholly a number becomes 0 instead of being dropped, so later answers keep
// their place: "1,x,6" gives 1, 0, 6. Blanks are not skipped, so " 6" gives 0 too. An empty text
// gives no answers, and a comma at the end adds none.
std::vector<int> parseAnswers(std::string_view text) {
  std::vector<int> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    // Without a comma the length is npos, and substr takes all the rest as the last item.
    const std::string_view item = text.substr(0, comma);
    int v = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    // The parse must reach the item's end: "6a" yields a 6 but stops at the a, so it counts as 0.
    out.push_back(ec == std::errc() && end == item.data() + item.size() ? v : 0);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Keeps each printed question on one line of output, so that a test can read it line by line.
std::string oneLine(std::string text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Holds the whole file in memory between reading and writing; a failed read returns before the
// destination is touched.
Err copyWhole(const fs::path& from, const fs::path& to) {
  Result<std::string> bytes = platform::readFile(from);
  if (bytes.err) return bytes.err;
  return platform::writeFileAtomic(to, bytes.value, 0755, platform::ExistingMode::force);
}

}  // namespace

InstallHost systemHost() {
  InstallHost h;
  h.installDir = platform::installDir();
  std::error_code ec;
  // With an error_code the lookup does not throw; when it fails the path is empty.
  h.tempDir = fs::temp_directory_path(ec);
  h.settingsDir = platform::settingsDir();
  // Set but empty still selects the scripted mode; each question then gets 0.
  if (const char* scripted = std::getenv("TVN_DIALOG_ANSWERS")) {
    // Shared, because std::function needs a callable that can be copied and a mutex cannot be.
    // Copies of the host therefore go on through one list of answers.
    auto answers = std::make_shared<ScriptedAnswers>();
    answers->answers = parseAnswers(scripted);
    h.ask = [answers](const std::string& caption, const std::string& text, unsigned flags) {
      // Held over the printing too, so questions appear in the order in which they took their
      // answers.
      std::lock_guard lock(answers->mu);
      const int answer = answers->next < answers->answers.size() ? answers->answers[answers->next++] : 0;
      std::fputs(fmt::format("dialog {}: {}: {}\n", flags, caption, oneLine(text)).c_str(), stdout);
      // Output to a pipe is buffered, and a test waiting for this question would otherwise not see
      // it yet.
      std::fflush(stdout);
      return answer;
    };
  } else {
    h.ask = [](const std::string& caption, const std::string& text, unsigned flags) {
      return platform::askUser(caption, text, flags);
    };
  }
  h.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  h.endOtherCopies = [] { platform::endOtherCopies(installedProgramName); };
  h.makeDirs = [](const fs::path& dir) { return platform::makeDirs(dir, 0755); };
  h.copyFile = copyWhole;
  h.makeShortcuts = [](const fs::path& target, const fs::path& workDir) {
    return platform::makeShortcuts(target, workDir, "Manage your Joint Operations server");
  };
  h.removeShortcuts = [] { platform::removeShortcuts(); };
  h.writeUninstallEntry = [](const std::vector<platform::RegValue>& values) {
    return platform::writeRegistryValues(platform::pathFromText(uninstallKey), values);
  };
  h.removeUninstallEntry = [] { return platform::removeRegistryKey(platform::pathFromText(uninstallKey)); };
  h.setAutostart = [](const fs::path& program, bool on) { return setAutostartPath(program, on, systemdUserDir(), true); };
  h.start = [](const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{platform::pathText(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::spawnDetached(argv, program.parent_path());
  };
  h.removeFolder = [](const fs::path& dir) {
    std::error_code removeErr;
    // A folder that is already gone is no error here, so it counts as removed.
    fs::remove_all(dir, removeErr);
    if (removeErr) return systemError("could not remove " + platform::pathText(dir), removeErr);
    return Err{};
  };
  return h;
}

std::vector<platform::RegValue> uninstallValues(const fs::path& dir) {
  const std::string program = platform::pathText(dir / installedProgramName);
  return {
      {"DisplayName", "Tolvane", {}},
      {"DisplayVersion", appVersion, {}},
      {"Publisher", TVN_PUBLISHER, {}},
      {"DisplayIcon", program, {}},
      {"InstallLocation", platform::pathText(dir), {}},
      {"UninstallString", "\"" + program + "\" --uninstall", {}},
      {"NoModify", "", 1u},
      {"NoRepair", "", 1u},
  };
}

// The copy comes before the shortcuts and entries because they all point at it; when the folder or
// the copy fails, none of them has been made.
int installProgram(const fs::path& running, const InstallHost& host) {
  const fs::path dir = host.installDir;
  const fs::path program = dir / installedProgramName;
  const std::string offer = fmt::format(
      "Install Tolvane {}?\n\nIt will be installed for your Windows user in:\n{}\n\nAfter installing, the admin page opens "
      "in your browser.",
      appVersion, platform::pathText(dir));
  // Any answer other than OK leaves before the system is touched.
  if (host.ask(setupCaption, offer, platform::askOkCancel) != platform::answerOk) return 0;

  // A running installed copy holds its file: end it, and give the system a moment to let go.
  host.endOtherCopies();
  host.pause(std::chrono::milliseconds(700));
  if (Err e = host.makeDirs(dir)) {
    host.ask(setupCaption, "Could not create the folder:\n" + e.text, platform::askError);
    return 1;
  }
  if (Err e = host.copyFile(running, program)) {
    host.ask(setupCaption, "Could not copy the program:\n" + e.text, platform::askError);
    return 1;
  }

  // Kept apart from the failed list, as its failure changes the closing text: the user is told the
  // program's path instead of the Start menu.
  const Err shortcuts = host.makeShortcuts(program, dir);
  std::vector<std::string> failed;  // the steps after the copy that did not work
  if (Err e = host.writeUninstallEntry(uninstallValues(dir))) failed.push_back("the uninstall entry (" + e.text + ")");
  const bool autostart =
      host.ask(setupCaption,
               "Start Tolvane automatically when you log in to Windows?\n\nIt runs quietly in the background, so the admin "
               "page is always available.\nYou can change this later in Settings.",
               platform::askYesNo) == platform::answerYes;
  // Called after a No as well, so that a start at log-in left by an earlier install is taken away.
  if (Err e = host.setAutostart(program, autostart)) {
    failed.push_back(std::string(autostart ? "start at log-in" : "removing the old start at log-in") + " (" + e.text + ")");
  }

  std::string done = "Tolvane is installed.";
  if (shortcuts) {
    done += "\n\nThe shortcuts could not be created. Start the program from:\n" + platform::pathText(program);
  } else {
    done += "\n\nYou can open it later from the Start menu or the desktop shortcut.";
  }
  if (!failed.empty()) {
    done += "\n\nThese steps did not work:";
    for (const std::string& f : failed) done += "\n- " + f;
  }
  done += "\n\nThe admin page opens in your browser now.";
  host.ask(setupCaption, done, platform::askInfo);

  // Comes after the closing message has been answered. A failure gives 1, but the installed files
  // and entries stay.
  if (Err e = host.start(program, {})) {
    host.ask(setupCaption, "Could not start the installed program:\n" + e.text, platform::askError);
    return 1;
  }
  return 0;
}

// Windows does not let the file of a running program be deleted, so another process has to remove
// the folder.
int startUninstall(const fs::path& running, const InstallHost& host) {
  if (host.ask(uninstallCaption, "Remove Tolvane from this PC?\n\nJoint Operations and its files are not changed.",
               platform::askYesNoWarning) != platform::answerYes) {
    return 0;
  }
  // The fixed name means that a copy left by an earlier uninstall is overwritten.
  const fs::path copy = host.tempDir / "tvn-uninstall.exe";
  if (Err e = host.copyFile(running, copy)) {
    host.ask(uninstallCaption, "Could not start the uninstall:\n" + e.text, platform::askError);
    return 1;
  }
  // Hands over the folder this program really runs from, not host.installDir, so that
  // finishUninstall can refuse when the two differ.
  if (Err e = host.start(copy, {"--uninstall-from", platform::pathText(running.parent_path())})) {
    host.ask(uninstallCaption, "Could not start the uninstall:\n" + e.text, platform::askError);
    return 1;
  }
  // Returns without waiting for the copy: this process must end before its own file can be
  // deleted.
  return 0;
}

int finishUninstall(const fs::path& folder, const InstallHost& host) {
  // Only the install folder itself, with the program in it: a folder given on the command line
  // could be any folder at all.
  std::error_code ec;
  const bool isInstall = !folder.empty() && platform::sameFolder(folder, host.installDir) &&
                         fs::is_regular_file(host.installDir / installedProgramName, ec);
  if (!isInstall) {
    host.ask(uninstallCaption,
             "Nothing was removed: " + platform::pathText(folder) + " is not the folder Tolvane is installed in (" +
                 platform::pathText(host.installDir) + ").",
             platform::askError);
    return 1;
  }
  host.pause(std::chrono::seconds(1));  // the copy that started this one ends meanwhile
  host.endOtherCopies();                // a copy started at log-in, too
  // Gives the copies just ended time to let go of their files.
  host.pause(std::chrono::seconds(1));
  // Deletes the host's own path, not the text from the command line. A failure is kept for the
  // report, and the steps below still run.
  const Err removed = host.removeFolder(host.installDir);
  host.removeShortcuts();
  const Err entry = host.removeUninstallEntry();
  const Err autostart = host.setAutostart(host.installDir / installedProgramName, false);

  std::string text = "Tolvane is removed.";
  std::vector<std::string> left;
  if (removed) left.push_back(removed.text);
  if (entry) left.push_back("the uninstall entry (" + entry.text + ")");
  if (autostart) left.push_back("start at log-in (" + autostart.text + ")");
  if (!left.empty()) {
    text = "Tolvane is removed, but not everything could be:";
    for (const std::string& l : left) text += "\n- " + l;
  }
  // Report and last question share one box, and the question is asked even when something was left
  // behind.
  if (host.ask(uninstallCaption, text + "\n\nAlso delete its settings (JO folder choice, rotation list)?", platform::askYesNo) ==
      platform::answerYes) {
    host.removeFolder(host.settingsDir);
  }
  return left.empty() ? 0 : 1;
}

}  // namespace tvn
