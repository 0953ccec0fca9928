// The Windows backend of platform/ (built only in the Windows build, run under Wine: ctest
// --test-dir build-win). The program is also its own child: "--child ..." makes it a stand-in for
// the game or a tool, so every process a test starts is one of its own.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/base64url.h"
#include "platform/crypto.h"
#include "platform/https.h"
#include "platform/platform.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;
using platform::pathFromText;
using platform::pathText;

// Gives two lowercase digits for each byte, high half first: 0xba becomes "ba" from digits[11] and
// digits[10]. The loop variable is unsigned so that bytes from 0x80 up index the table as 8 to 15
// and never as a negative number.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A folder of the test's own under the system's temporary folder, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    // The counter is shared by all TempDirs of the process and the process id is part of the name,
    // so two folders in one test, or two runs at the same time, do not meet.
    static std::atomic<int> n{0};
    path = fs::temp_directory_path() / (L"tvn-win-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(n++));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The overload with an error code does not throw for a file that cannot be removed; an
    // exception leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A failed read comes back as its error text in angle brackets, so a comparison with the expected
// content fails and shows the reason instead of looking like an empty file.
std::string slurp(const fs::path& file) {
  Result<std::string> r = platform::readFile(file);
  return r.err ? "<" + r.err.text + ">" : r.value;
}

// Waits until check() holds, at most limit; whether it held.
template <class F>
bool waitFor(F check, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The check comes before the look at the clock, so it runs at least once even with a limit of
  // zero, and once more after the last sleep. The steady clock keeps a change of the system time
  // from stretching or cutting the wait.
  while (!check()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

fs::path ownProgram() { return platform::runningProgram(); }

// Sets an environment variable for the test's life and puts the old value back.
struct EnvSet {
  std::wstring name;
  // Holds nothing when the variable was unset or empty before; the destructor then passes a null
  // value, which removes the variable.
  std::optional<std::wstring> old;
  EnvSet(std::wstring n, const std::wstring& value) : name(std::move(n)) {
    // Room for the longest value Windows allows, 32767 characters, and its end mark. The call
    // returns the length without the end mark when the value fits and the needed size when it does
    // not, hence the test against the buffer size below.
    std::wstring buf(32768, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (got > 0 && got < buf.size()) old = buf.substr(0, got);
    ::SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  ~EnvSet() { ::SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr); }
};

// Compares code unit by code unit without regard to letter case or locale. It looks at text only:
// a short 8.3 name and the long name of the same file count as different.
bool samePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The ids of the processes whose program file is exactly image (the ones this test started).
std::vector<DWORD> processesOf(const fs::path& image) {
  std::vector<DWORD> out;
  // The snapshot gives ids and bare file names, not full paths, so each process is opened and
  // asked for its image path. That is what tells a copy in a test's folder from this program or
  // from a real game of the same name.
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the structure's size is filled in first.
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
    // Processes that may not be opened, or that ended after the snapshot, are passed over; the
    // children a test starts run under the same account and can be opened.
    if (!p) continue;
    wchar_t path[1024];
    DWORD size = 1024;
    if (::QueryFullProcessImageNameW(p, 0, path, &size) && samePath(std::wstring(path, size), image.native())) {
      DWORD code = 0;
      // An ended process can still be opened while somebody holds a handle to it. Its exit code is
      // then no longer STILL_ACTIVE, so it does not count.
      if (::GetExitCodeProcess(p, &code) && code == STILL_ACTIVE) out.push_back(e.th32ProcessID);
    }
    ::CloseHandle(p);
  }
  ::CloseHandle(snap);
  return out;
}

// ---- files ---------------------------------------------------------------------------------

TEST(WindowsFiles, AtomicWritesReplaceAnExistingFileAndClearAStaleTemporary) {
  TempDir dir;
  const fs::path file = dir.path / "config.json";
  // An Err is true when it holds an error, so ASSERT_FALSE on such a call, here and in the tests
  // below, means that the call succeeded.
  ASSERT_FALSE(platform::writeFileAtomic(file, "first", 0600));
  // A C rename fails over an existing file on Windows: the second save must replace it.
  ASSERT_FALSE(platform::writeFileAtomic(file, "second, longer", 0600));
  EXPECT_EQ(slurp(file), "second, longer");
  // Puts a file where a save that was cut short would have left one. The next save must neither
  // fail on it nor leave it behind.
  ASSERT_FALSE(platform::writeFile(dir.path / "config.json.tmp", "left by a killed save", 0600));
  ASSERT_FALSE(platform::writeFileAtomic(file, "third", 0600));
  EXPECT_EQ(slurp(file), "third");
  EXPECT_FALSE(fs::exists(dir.path / "config.json.tmp"));
  // replaceFile itself replaces too.
  ASSERT_FALSE(platform::writeFile(dir.path / "other", "other", 0600));
  // The first path is moved over the second, so the old content "third" is gone and "other" stands
  // under the name config.json.
  ASSERT_FALSE(platform::replaceFile(dir.path / "other", file));
  EXPECT_EQ(slurp(file), "other");
}

TEST(WindowsFiles, WritesWorkWhileTheGameHoldsTheFileOpen) {
  TempDir dir;
  const fs::path file = dir.path / "admin.cfg";
  ASSERT_FALSE(platform::writeFile(file, "a fairly long first content\r\n", 0644));
  // The game keeps its files open for reading and writing, sharing both.
  HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  // The handle stays open through all the writes below. It does not share deletion, so a write
  // that put a new file in the old one's place would be refused; the bytes have to go into the
  // existing file.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case {
    std::string bytes;
  };
  // The lengths go from 29 bytes to 7, then 200000, 0 and 7 again. Going down shows that the old
  // tail is cut off, going up that the file grows, and the empty case that nothing at all is a
  // valid content.
  for (const Case& c : {Case{"short\r\n"}, Case{std::string(200000, 'x')}, Case{""}, Case{"again\r\n"}}) {
    ASSERT_FALSE(platform::rewriteFile(file, c.bytes, 0644));
    EXPECT_EQ(slurp(file), c.bytes);
  }
  ASSERT_FALSE(platform::writeFile(file, "whole", 0644));
  EXPECT_EQ(slurp(file), "whole");
  ASSERT_FALSE(platform::appendFile(file, " and more", 0644));
  EXPECT_EQ(slurp(file), "whole and more");
  ::CloseHandle(held);
}

TEST(WindowsFiles, MissingFilesAndTakenNames) {
  TempDir dir;
  struct Case {
    const char* what;
    fs::path file;
  };
  // Windows has one error code for a missing file and another for a missing folder on the way to
  // it; isMissing has to accept both, and the error text has to name the path.
  for (const Case& c : {Case{"missing file", dir.path / "none.cfg"}, Case{"missing folder", dir.path / "no" / "none.cfg"}}) {
    Result<std::string> r = platform::readFile(c.file);
    EXPECT_TRUE(platform::isMissing(r.err)) << c.what << ": " << r.err.text;
    EXPECT_NE(r.err.text.find(pathText(c.file)), std::string::npos) << r.err.text;
    EXPECT_FALSE(platform::fileStamp(c.file)) << c.what;
  }
  EXPECT_FALSE(platform::isMissing(error("something else")));

  ASSERT_FALSE(platform::writeFile(dir.path / "a.bms", "a", 0644));
  ASSERT_FALSE(platform::writeFile(dir.path / "b.bms", "b", 0644));
  // The target exists, so the rename must fail with file_exists and leave both files as they were;
  // the check of b.bms shows that it was not overwritten.
  Err taken = platform::renameNoReplace(dir.path / "a.bms", dir.path / "b.bms");
  EXPECT_EQ(taken.code, std::errc::file_exists) << taken.text;
  EXPECT_EQ(slurp(dir.path / "b.bms"), "b");
  // A change of letter case is a rename of the same file.
  ASSERT_FALSE(platform::renameNoReplace(dir.path / "a.bms", dir.path / "A.BMS"));
  // The listing gives names as they are stored, so it shows whether the change of case really
  // happened: a rename that did nothing would still list "a.bms".
  Result<std::vector<platform::DirEntry>> list = platform::listDir(dir.path);
  ASSERT_FALSE(list.err);
  std::vector<std::string> names;
  for (const auto& e : list.value) names.push_back(e.name);
  // No order of the listing is relied on. Capitals sort before small letters by byte value, so
  // "A.BMS" comes first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.BMS", "b.bms"}));
}

// The program's own files (the instance key, the setup token) must read back as private, or every
// start would replace the key and no second start could recognise the running one.
TEST(WindowsFiles, OwnFilesReadAsPrivateNewFilesNeverReplaceAndAppendsRefuseFolders) {
  TempDir dir;
  const fs::path key = dir.path / "instance-key";
  ASSERT_FALSE(platform::writeFile(key, "secret\n", 0600, platform::ExistingMode::force));
  Result<unsigned> mode = platform::fileMode(key);
  ASSERT_FALSE(mode.err) << mode.err.text;
  // The mask keeps the bits of group and others: 0600 & 077 is 0, while 0644 & 077 would be 044.
  EXPECT_EQ(mode.value & 077, 0u);
  // Leaves the file read-only for the next step: the plain write after it must still get through
  // and bring the mode back to 0600.
  ASSERT_FALSE(platform::writeFileAtomic(key, "read only\n", 0400, platform::ExistingMode::force));
  EXPECT_EQ(platform::fileMode(key).value, 0400u);
  ASSERT_FALSE(platform::writeFile(key, "again\n", 0600, platform::ExistingMode::force));
  EXPECT_EQ(platform::fileMode(key).value, 0600u);
  EXPECT_EQ(slurp(key), "again\n");

  const fs::path token = dir.path / "setup-token";
  // createFile succeeds only for a name not yet taken. The second call must report file_exists and
  // leave "first" in place, so of two callers only one gets its content into the file.
  ASSERT_FALSE(platform::createFile(token, "first", 0600));
  Err taken = platform::createFile(token, "second", 0600);
  EXPECT_EQ(taken.code, std::errc::file_exists) << taken.text;
  EXPECT_EQ(slurp(token), "first");

  // The first append makes the file, the second adds to its end.
  ASSERT_FALSE(platform::appendFile(dir.path / "rename.log", "one\n", 0644));
  ASSERT_FALSE(platform::appendFile(dir.path / "rename.log", "two\n", 0644));
  EXPECT_EQ(slurp(dir.path / "rename.log"), "one\ntwo\n");
  fs::create_directories(dir.path / "folder.log");
  EXPECT_TRUE(platform::appendFile(dir.path / "folder.log", "x", 0644));
}

TEST(WindowsFiles, Utf8NamesRoundTripThroughEveryCall) {
  TempDir dir;
  // The characters take two, three and four bytes in UTF-8. The last one needs two UTF-16 units on
  // Windows, so a conversion that handles one unit at a time would break it.
  const std::string name = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae";  // "été € 🎮"
  const fs::path folder = dir.path / pathFromText(name);
  // Three levels are missing here, the folder itself, "deeper" and "still", and one call has to
  // make them all.
  ASSERT_FALSE(platform::makeDirs(folder / "deeper" / "still", 0755));
  ASSERT_FALSE(platform::writeFileAtomic(folder / pathFromText(name + ".cfg"), "x=1", 0600));
  EXPECT_EQ(slurp(folder / pathFromText(name + ".cfg")), "x=1");
  EXPECT_EQ(pathText(pathFromText(name)), name);

  Result<std::vector<platform::DirEntry>> list = platform::listDir(folder);
  ASSERT_FALSE(list.err) << list.err.text;
  // Only the direct children are listed: "deeper" and the .cfg file. "still" lies one level
  // further down and must not appear.
  ASSERT_EQ(list.value.size(), 2u);
  for (const auto& e : list.value) {
    if (e.isDir) EXPECT_EQ(e.name, "deeper");
    else EXPECT_EQ(e.name, name + ".cfg");
    EXPECT_FALSE(e.isLink);
  }
  // The same folder spelled another way is the same folder; another folder is not.
  auto a = platform::folderId(folder), b = platform::folderId(folder / "deeper" / ".."), c = platform::folderId(folder / "deeper");
  // All three ids must be there before they are dereferenced below.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_FALSE(platform::folderId(folder / pathFromText(name + ".cfg")));  // a file is no folder

  // A file where a folder should be made is an error.
  Err e = platform::makeDirs(folder / pathFromText(name + ".cfg") / "sub", 0755);
  EXPECT_TRUE(e) << "makeDirs through a file";
}

TEST(WindowsFiles, ReadingInPiecesAndStamps) {
  TempDir dir;
  const fs::path file = dir.path / "dinput8.dll";
  std::string bytes;
  // The pattern repeats every 251 bytes, which does not divide 1024, so each piece starts with
  // another byte (0, then 20, then 40). Pieces lost, repeated or out of order would change the
  // text.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i % 251);
  ASSERT_FALSE(platform::writeFile(file, bytes, 0644));
  std::string got;
  int calls = 0;
  ASSERT_FALSE(platform::readFilePieces(file, 1024, [&](std::string_view p) {
    got += p;
    // The third call answers false, which ends the reading after 3 * 1024 = 3072 of the 5000
    // bytes. Stopping early is not an error, so the call as a whole still succeeds.
    return ++calls < 3;
  }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(got, bytes.substr(0, 3072));
  auto stamp = platform::fileStamp(file);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 5000u);
  // An hour is far more than the coarsest time step of a file system, so the stamp must differ
  // although the size stays the same.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
  auto later = platform::fileStamp(file);
  ASSERT_TRUE(later);
  EXPECT_NE(later->modified, stamp->modified);
  EXPECT_FALSE(platform::fileStamp(dir.path));
}

// ---- system --------------------------------------------------------------------------------

TEST(WindowsSystem, SettingsFolderNamesRandomAndHashes) {
  TempDir dir;
  {
    // The inner block ends the change of APPDATA before the other checks run.
    EnvSet appdata(L"APPDATA", dir.path.native());
    EXPECT_EQ(platform::settingsDir(), dir.path / "Tolvane");
  }

  // The user's profile first, then the drive roots from C: on.
  EnvSet profile(L"USERPROFILE", dir.path.native());
  // Must come after USERPROFILE is set, since the first entry is taken from it. The number of
  // drives depends on the machine, so only the first two places are fixed.
  const std::vector<platform::SearchStart> starts = platform::gameSearchStarts();
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0].dir, dir.path);
  EXPECT_EQ(starts[1].dir, fs::path(L"C:\\"));
  for (const auto& st : starts) EXPECT_EQ(st.depth, 3);

  EXPECT_STREQ(platform::osName(), "windows");
  EXPECT_FALSE(platform::hostName().empty());
  const std::string domain = platform::dnsDomain();
  // The domain may be empty on a machine without one. If there is one, it must be in small letters
  // and without the closing dot of a full DNS name.
  for (char ch : domain) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << domain;
  EXPECT_FALSE(!domain.empty() && domain.back() == '.') << domain;
  EXPECT_FALSE(platform::lanAddress().empty());

  unsigned char a[64] = {}, b[64] = {};
  // Two draws of 64 bytes are practically never equal, so equal buffers mean that they were not
  // filled, for instance both left at their zeros.
  ASSERT_TRUE(platform::strongRandom(a, sizeof a));
  ASSERT_TRUE(platform::strongRandom(b, sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 64), std::string(reinterpret_cast<char*>(b), 64));

  // FIPS 180-2 and RFC 4231 (test case 2) vectors.
  EXPECT_EQ(hex(platform::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(platform::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(platform::hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(platform::hmacSha256("", "x").size(), 32u);
  EXPECT_TRUE(platform::equalSecret("abc", "abc"));
  EXPECT_FALSE(platform::equalSecret("abc", "abd"));
  // A different length is a difference, even when one text is the start of the other.
  EXPECT_FALSE(platform::equalSecret("abc", "ab"));
  // The bits 11111011 11111111 split into 62, 63 and, filled up with two zero bits, 60: "-", "_"
  // and "8". Ordinary base64 would write "+/8=", with other signs and padding.
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
}

TEST(WindowsSystem, StartAtLogInIsARunValueOfItsOwn) {
  // A registry path under HKEY_CURRENT_USER, carried in an fs::path. The process id keeps runs
  // apart, and the user's real start-at-log-in entry is not touched.
  const fs::path key = L"Software\\Tolvane-test-" + std::to_wstring(::GetCurrentProcessId());
  EXPECT_FALSE(platform::autostartEnabledIn(key));
  EXPECT_FALSE(platform::setAutostartIn(L"C:\\x\\Tolvane.exe", false, key, false));  // off when off: fine
  ASSERT_FALSE(platform::setAutostartIn(pathFromText("C:\\Program Files\\\xc3\xa9\\Tolvane.exe"), true, key, false));
  EXPECT_TRUE(platform::autostartEnabledIn(key));
  wchar_t data[512];
  // RegGetValueW counts in bytes, not characters, and the type filter makes it fail if the value
  // is anything but a plain string.
  DWORD size = sizeof data;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Tolvane", RRF_RT_REG_SZ, nullptr, data, &size), ERROR_SUCCESS);
  // The path must stand in quotes: without them the space in "Program Files" would end the
  // program's name and the rest would be read as arguments.
  EXPECT_EQ(pathText(std::wstring(data)), "\"C:\\Program Files\\\xc3\xa9\\Tolvane.exe\" --background");
  ASSERT_FALSE(platform::setAutostartIn(L"C:\\x\\Tolvane.exe", false, key, false));
  EXPECT_FALSE(platform::autostartEnabledIn(key));
  // A quote inside the path would end the quoted part too early, so such a path must give an error
  // instead of an entry.
  EXPECT_TRUE(platform::autostartEntry(L"C:\\a\"b\\Tolvane.exe").err);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

// ---- processes -----------------------------------------------------------------------------

TEST(WindowsProcess, ArgumentsAndTheWorkingFolderReachTheChildUnchanged) {
  TempDir dir;
  const fs::path out = dir.path / "args.txt";
  const fs::path work = dir.path / pathFromText("work \xc3\xa9");
  fs::create_directories(work);
  // Windows hands a child one command line, not a list, so the arguments are quoted here and split
  // again in childMain. Each entry tests one rule: a space, a quote inside, a backslash that would
  // otherwise escape the closing quote, backslashes before a quote, an empty argument that must
  // not vanish, letters outside ASCII, and a switch with a slash.
  const std::vector<std::string> tricky = {"plain", "two words", "quote\"inside", "trailing\\", "back\\\\slashes\\\"q", "",
                                           "\xc3\xa9\xe2\x82\xac", "/serveonly"};
  // The child sees these without the program's name: "--child" is 0, "args" 1, the output file 2,
  // and the tricky arguments start at 3.
  std::vector<std::string> argv = {pathText(ownProgram()), "--child", "args", pathText(out)};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  ASSERT_FALSE(platform::spawnDetached(argv, work));
  // Waits for the second file, which the child makes only after args.txt is written and closed;
  // waiting for args.txt itself could read it half done.
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir.path / "args.txt.done"); }));
  std::string want;
  for (const std::string& a : tricky) want += a + "\n";
  want += "cwd " + pathText(work) + "\n";
  EXPECT_EQ(slurp(out), want);

  // A program that does not exist must be reported by the call itself, since nobody watches a
  // detached child afterwards.
  EXPECT_TRUE(platform::spawnDetached({pathText(dir.path / "missing.exe")}, dir.path));
}

TEST(WindowsProcess, RunQuietGivesTheOutcomeAndEndsAChildThatTakesTooLong) {
  const std::string self = pathText(ownProgram());
  EXPECT_TRUE(platform::runQuiet({self, "--child", "exit", "0"}, std::chrono::seconds(30)));
  // Any exit status other than 0 counts as a failure, though the program started and ended by
  // itself.
  EXPECT_FALSE(platform::runQuiet({self, "--child", "exit", "3"}, std::chrono::seconds(30)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::runQuiet({self, "--child", "linger"}, std::chrono::milliseconds(1500)));
  // The child would sleep for 60 seconds. Returning within 20 shows that the limit of 1.5 seconds
  // ended the wait, with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The child that took too long was ended: only this test program itself is left.
  EXPECT_TRUE(waitFor([] { return processesOf(ownProgram()).size() == 1; }));
  EXPECT_FALSE(platform::runQuiet({"no-such-program-tvn"}, std::chrono::seconds(1)));
}

TEST(WindowsProcess, TheGameIsFoundByItsImageNameAndEndedByForce) {
  TempDir dir;
  const fs::path game = dir.path / "JOINTOPS.EXE";  // any letter case counts
  fs::copy_file(ownProgram(), game);
  ASSERT_FALSE(platform::spawnDetached({pathText(game), "--child", "linger"}, dir.path));
  // Waits until the copy shows in the process list, because the spawn does not wait for it and the
  // checks below need its id.
  ASSERT_TRUE(waitFor([&] { return processesOf(game).size() == 1; }));
  const DWORD pid = processesOf(game).front();
  EXPECT_TRUE(platform::gameRunning());
  // The next number up serves only as an account that is not this one; it need not exist.
  const unsigned me = platform::currentUser(), other = me + 1;
  const std::vector<int> found = platform::gameProcesses();
  EXPECT_NE(std::find(found.begin(), found.end(), static_cast<int>(pid)), found.end());
  EXPECT_EQ(platform::gameProcessesIn({}, me), found);  // one process table: the root is not looked at
  // Another account's view: none of this user's processes counts, none is ended.
  EXPECT_TRUE(platform::gameProcessesIn({}, other).empty());
  EXPECT_FALSE(platform::gameRunningIn({}, other));
  EXPECT_FALSE(platform::signalGame({}, other, static_cast<int>(pid), true));
  // The refused call above must have had no effect: the process is still there, not merely
  // reported as spared.
  ASSERT_EQ(processesOf(game).size(), 1u);
  // A process that is not the game is never ended, though it is this user's.
  EXPECT_FALSE(platform::signalGame({}, me, static_cast<int>(::GetCurrentProcessId()), true));
  // Another server's folder: its game is not this one, which is neither counted nor ended there.
  TempDir elsewhere;
  EXPECT_EQ(platform::gameProcessesIn({}, me, dir.path), std::vector<int>{static_cast<int>(pid)});
  EXPECT_TRUE(platform::gameRunning(dir.path));
  EXPECT_TRUE(platform::gameProcessesIn({}, me, elsewhere.path).empty());
  EXPECT_FALSE(platform::gameRunningIn({}, me, elsewhere.path));
  EXPECT_FALSE(platform::signalGame({}, me, static_cast<int>(pid), true, nullptr, elsewhere.path));
  ASSERT_EQ(processesOf(game).size(), 1u);

  // It has no window: the polite request cannot close it, the forced one does.
  (void)platform::signalGame({}, me, static_cast<int>(pid), false);
  // Every call that should be refused comes before this one, as they prove something only while
  // the game still runs.
  EXPECT_TRUE(platform::signalGame({}, me, static_cast<int>(pid), true));
  EXPECT_TRUE(waitFor([&] { return processesOf(game).empty(); }));
  // The id no longer belongs to a running game, so there is nothing to end; the same goes for id
  // 0.
  EXPECT_FALSE(platform::signalGame({}, me, static_cast<int>(pid), true));
  EXPECT_FALSE(platform::signalGame({}, me, 0, true));

  // Asks for the first two bytes, which are "MZ" in a Windows program. The file is still on disk
  // although its process has ended.
  const platform::FileProbe probe = platform::probeFile(game, 2);
  EXPECT_TRUE(probe.exists && probe.executable && !probe.isDir);
  EXPECT_EQ(probe.head, "MZ");
  // A Windows program runs by itself here; a Linux program or a script does not.
  EXPECT_TRUE(platform::runsNatively(probe.head));
  EXPECT_FALSE(platform::runsNatively("\x7f" "ELF"));
  EXPECT_FALSE(platform::runsNatively("#!/bin/sh"));
  EXPECT_FALSE(platform::runsNatively(""));
  EXPECT_TRUE(platform::probeFile(dir.path, 2).isDir);
  EXPECT_FALSE(platform::probeFile(dir.path / "none.exe", 2).exists);
}

TEST(WindowsProcess, FindProgramSearchesOnlyTheAbsoluteEntriesOfPath) {
  TempDir dir;
  fs::create_directories(dir.path / "bin");
  fs::copy_file(ownProgram(), dir.path / "bin" / "tvn-tool.exe");
  // The relative entry stands first, so the search has to pass over it and go on to the absolute
  // one. The destructor also undoes the plain change of PATH further down, since it restores the
  // value from before both.
  EnvSet path(L"PATH", L"bin;" + (dir.path / "bin").native());
  EXPECT_EQ(platform::findProgram("tvn-tool"), pathText(dir.path / "bin" / "tvn-tool.exe"));
  // A name that already ends in .exe must be found as it is, without a second ending.
  EXPECT_EQ(platform::findProgram("tvn-tool.exe"), pathText(dir.path / "bin" / "tvn-tool.exe"));
  EXPECT_EQ(platform::findProgram("tvn-none"), "");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);  // "bin" relative to here would find it: it must not count
  ::SetEnvironmentVariableW(L"PATH", L"bin");
  EXPECT_EQ(platform::findProgram("tvn-tool"), "");
  // The working folder belongs to the whole process, and Windows does not remove a folder that is
  // some process's current one, so this has to happen before dir is destroyed.
  fs::current_path(before);
}

// Whether the system's TCP table names the owning process of the listening socket on that
// loopback port (Wine 8 gives 0 for listening and accepted sockets).
bool tcpTableNamesOwners(unsigned short port) {
  DWORD size = 0;
  ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  // The first call only asks for the size. The 4096 extra bytes leave room for connections that
  // open before the second call fills the table.
  std::vector<unsigned char> buf(size + 4096);
  size = static_cast<DWORD>(buf.size());
  if (::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) != NO_ERROR) return false;
  const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < t->dwNumEntries; ++i) {
    // The table keeps ports in network byte order: 8080 (0x1f90) is stored as 0x901f, and ntohs
    // turns it back.
    if (ntohs(static_cast<u_short>(t->table[i].dwLocalPort)) == port && t->table[i].dwOwningPid != 0) return true;
  }
  return false;
}

// The far end of a loopback connection is held by the process that accepted it: this one, never
// another process; a connection to a port nobody took has no far end. A system whose tables name
// no owner for accepted sockets (Wine before 9) can only tell that the far end is a socket of
// this PC.
TEST(WindowsSockets, TheFarEndOfALoopbackConnectionIsHeldByTheAcceptingProcess) {
  namespace asio = boost::asio;
  bool named = false;
  {
    asio::io_context io;
    // Port 0 lets the system choose a free one. The listener has to stay open while the table is
    // read, or its row would be gone.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    named = tcpTableNamesOwners(probe.local_endpoint().port());
  }
  const auto end = [](const asio::ip::tcp::endpoint& ep) {
    platform::TcpEnd e;
    const auto a = ep.address();
    e.address = a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes() : a.to_v6().to_bytes();
    e.port = ep.port();
    return e;
  };
  const int self = static_cast<int>(::GetCurrentProcessId());
  for (const char* listen : {"127.0.0.1", "::1"}) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address(listen), 0});
    asio::ip::tcp::socket client(io), server(io);
    // The system completes the connection as soon as the acceptor listens, so connecting first and
    // accepting afterwards works on one thread.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    const platform::TcpEnd ours = end(client.local_endpoint()), theirs = end(client.remote_endpoint());
    EXPECT_TRUE(platform::peerHeldBy({self}, ours, theirs)) << listen;
    // One matching id in the list is enough; the 4 beside it must not spoil the answer.
    EXPECT_TRUE(platform::peerHeldByIn({}, {4, self}, ours, theirs)) << listen;
    // Another process's id is refused where the tables name owners. Where they name none, the
    // answer is true, because a socket on this PC is all that can be told.
    EXPECT_EQ(platform::peerHeldBy({self + 4}, ours, theirs), !named) << listen;
    // With no process to match, the answer is no, even on a system that names no owners.
    EXPECT_FALSE(platform::peerHeldBy({}, ours, theirs)) << listen;
    platform::TcpEnd nobody = theirs;
    // Takes a neighbouring port as one that is not part of this connection. 65535 steps down
    // instead of up, as adding 1 would wrap it to 0.
    nobody.port = theirs.port == 65535 ? 65534 : theirs.port + 1;
    EXPECT_FALSE(platform::peerHeldBy({self}, ours, nobody)) << listen;
  }
}

// ---- HTTP client ---------------------------------------------------------------------------

// A small HTTP server on loopback: each request's path picks a canned answer, and the requests
// it saw are kept. Serves on its own thread until destroyed.
struct FakeServer {
  boost::asio::io_context io;
  // Declared after io because it is built on it; members are made in this order and destroyed in
  // the reverse one.
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::mutex seenMu;  // guards seen
  std::vector<std::string> seen;
  // Set by the destructor and read by the accepting thread and by slow answers, hence atomic.
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex servingMu;  // guards serving
  std::vector<std::thread> serving;
  int port() const { return acceptor.local_endpoint().port(); }

  FakeServer() {
    // Started in the constructor's body, when every member already exists. The thread blocks in
    // accept and gives each connection a thread of its own, so a slow answer does not hold up the
    // next request.
    thread = std::thread([this] {
      while (!stop) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(io);
        acceptor.accept(s, ec);
        // The flag is looked at after accept returns, so the connection the destructor makes to
        // wake this thread is dropped, not served.
        if (ec || stop) return;
        std::lock_guard lock(servingMu);
        serving.emplace_back(&FakeServer::serve, this, std::move(s));
      }
    });
  }
  ~FakeServer() {
    // The order matters: first the flag, then a connection that wakes the blocked accept, then the
    // join. Once the accepting thread has ended nothing is added to serving, so the loop over it
    // needs no lock.
    stop = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io);
    poke.connect(acceptor.local_endpoint(), ec);
    thread.join();
    for (std::thread& t : serving) t.join();
  }

  void serve(boost::asio::ip::tcp::socket s) {
    boost::asio::streambuf buf;
    boost::system::error_code ec;
    boost::asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
    {
      std::lock_guard lock(seenMu);
      // Kept before the answer goes out, so a client that has its answer can rely on finding its
      // request in the list.
      seen.push_back(head);
    }
    // Skips the four characters of "GET " and takes all up to the next space: in "GET /hop
    // HTTP/1.1" that space is at 8, and 8 - 4 = 4 characters give "/hop".
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    std::string answer;
    // Each connection serves a single request, which "Connection: close" announces, so the client
    // has to connect again to follow the redirect. The Location has no host and must be resolved
    // against the first address.
    if (path == "/hop") answer = "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /final?x=1\r\nContent-Length: 0\r\n\r\n";
    else if (path == "/final?x=1") answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\ndone";
    else if (path == "/loop") answer = "HTTP/1.1 307 Again\r\nConnection: close\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n";
    else if (path == "/big") answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b');
    else if (path == "/bigchunked") answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + std::string(100, 'b') + "\r\n0\r\n\r\n";
    else if (path == "/limit") answer = "HTTP/1.1 429 Too Many\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno";
    else if (path == "/slow") {
      // Sends nothing at all, and looks at the flag every 50 ms so that the destructor does not
      // have to wait out the full 5 seconds.
      for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // at most 5 s
      return;
    }
    // Errors go into ec because a client may hang up before the end, as it can when a body is over
    // its limit; an exception leaving this thread would end the program.
    boost::asio::write(s, boost::asio::buffer(answer), ec);
    s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  }
};

TEST(WindowsHttps, RedirectsLimitsAndTimeOuts) {
  FakeServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  platform::HttpsGet get;
  get.headers = {{"User-Agent", "Tolvane/test"}, {"Accept", "application/vnd.github+json"}};
  get.timeLimit = std::chrono::seconds(20);

  get.url = base + "/hop";
  platform::HttpsAnswer a = platform::httpsGet(get);
  ASSERT_EQ(a.fail, platform::HttpsFail::none) << a.detail;
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "done");
  {
    // The server's threads add to the list, so even reading it needs the lock.
    std::lock_guard lock(server.seenMu);
    // One request for /hop and one for /final?x=1: the redirect was followed exactly once.
    ASSERT_EQ(server.seen.size(), 2u);
    for (const std::string& head : server.seen) {
      EXPECT_NE(head.find("User-Agent: Tolvane/test\r\n"), std::string::npos) << head;  // sent again after the redirect
      EXPECT_NE(head.find("Accept: application/vnd.github+json\r\n"), std::string::npos) << head;
    }
  }

  struct Case {
    const char* path;
    size_t bodyLimit;
    platform::HttpsFail want;
    int status;
  };
  // A status such as 429 is an answer, not a failure. The body limit is inclusive: 100 bytes pass
  // at 100 and are too large at 99, both with a stated length and in chunks, where the size 64 is
  // hexadecimal for 100. A redirect that leads to itself must end as a transport failure, and a
  // failed call reports status 0.
  const Case cases[] = {
      {"/limit", 1000, platform::HttpsFail::none, 429},
      {"/big", 100, platform::HttpsFail::none, 200},
      {"/big", 99, platform::HttpsFail::tooLarge, 0},
      {"/bigchunked", 99, platform::HttpsFail::tooLarge, 0},
      {"/loop", 1000, platform::HttpsFail::transport, 0},
  };
  for (const Case& c : cases) {
    get.url = base + c.path;
    get.bodyLimit = c.bodyLimit;
    a = platform::httpsGet(get);
    EXPECT_EQ(a.fail, c.want) << c.path << " " << a.detail;
    EXPECT_EQ(a.status, c.status) << c.path;
  }

  get.url = base + "/slow";
  // Well below the 5 seconds for which the server keeps silent, so the time check after the call
  // shows that the client gave up by itself.
  get.timeLimit = std::chrono::milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  a = platform::httpsGet(get);
  EXPECT_EQ(a.fail, platform::HttpsFail::timeLimit) << a.detail;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  get.url = "ftp://127.0.0.1/x";
  // Only the scheme is wrong here; it must be turned down as a transport failure.
  EXPECT_EQ(platform::httpsGet(get).fail, platform::HttpsFail::transport);
  // Nothing listens there (the server's port is closed again at once).
  std::string closed;
  {
    FakeServer gone;
    closed = "http://127.0.0.1:" + std::to_string(gone.port()) + "/";
  }
  get.url = closed;
  get.timeLimit = std::chrono::seconds(10);
  EXPECT_EQ(platform::httpsGet(get).fail, platform::HttpsFail::transport);
}

// ---- the per-user install --------------------------------------------------------------------

TEST(WindowsInstall, FoldersCompareAsFullLongPathsWithoutLetterCase) {
  TempDir dir;
  const fs::path a = dir.path / L"Programs" / L"Tolvane";
  fs::create_directories(a);
  fs::create_directories(dir.path / L"Tolvane");
  EXPECT_TRUE(platform::sameFolder(a, a));
  // A backslash at the end does not make it another folder.
  EXPECT_TRUE(platform::sameFolder(a, pathFromText(pathText(a) + "\\")));
  EXPECT_TRUE(platform::sameFolder(a, dir.path / L"PROGRAMS" / L"tolvane"));
  // The folder "x" does not exist, so the ".." has to be resolved in the path's text, without
  // looking at the disk.
  EXPECT_TRUE(platform::sameFolder(a, dir.path / L"Programs" / L"x" / L".." / L"Tolvane"));
  EXPECT_FALSE(platform::sameFolder(a, dir.path / L"Tolvane"));  // the same last name elsewhere
  EXPECT_FALSE(platform::sameFolder(a, dir.path / L"Programs"));
  EXPECT_FALSE(platform::sameFolder(a, a.root_path()));
  // An empty path equals no folder; it must not be taken for the current one.
  EXPECT_FALSE(platform::sameFolder(a, fs::path()));
  // LOCALAPPDATA decides the install folder.
  const fs::path local = platform::installDir().parent_path().parent_path();
  EXPECT_EQ(platform::installDir(), local / L"Programs" / L"Tolvane");
  EXPECT_FALSE(local.empty());
}

// The two shortcuts, read back through the shell's link object: target, working folder and
// description; a quote or a dollar sign in a path is only text.
TEST(WindowsInstall, ShortcutsInTheStartMenuAndOnTheDesktop) {
  TempDir dir;
  const fs::path folder = pathFromText(pathText(dir.path) + "\\O'Brien $(x) `y\\Tolvane");
  fs::create_directories(folder);
  const fs::path target = folder / L"Tolvane.exe";
  fs::copy_file(ownProgram(), target);
  ASSERT_FALSE(platform::makeShortcuts(target, folder, "Manage your Joint Operations server"));
  // Reading the links back needs COM on this thread. makeShortcuts has already run by then, so it
  // cannot lean on this call.
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  int found = 0;
  for (const KNOWNFOLDERID* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    PWSTR base = nullptr;
    // The shell allocates the path and the caller has to free it, which is done once the link's
    // path has been copied out of it.
    ASSERT_EQ(::SHGetKnownFolderPath(*id, 0, nullptr, &base), S_OK);
    const fs::path link = fs::path(base) / L"Tolvane.lnk";
    ::CoTaskMemFree(base);
    IShellLinkW* sl = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             reinterpret_cast<void**>(&sl))));
    // The same object seen through its file interface: Load fills it from the .lnk file, and the
    // getters of sl then give what was stored.
    IPersistFile* pf = nullptr;
    ASSERT_TRUE(SUCCEEDED(sl->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf))));
    EXPECT_TRUE(SUCCEEDED(pf->Load(link.c_str(), STGM_READ))) << pathText(link);
    wchar_t text[MAX_PATH * 2] = {};
    // Asks for the path as it was stored.
    EXPECT_TRUE(SUCCEEDED(sl->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH)));
    EXPECT_EQ(pathText(text), pathText(target));
    EXPECT_TRUE(SUCCEEDED(sl->GetWorkingDirectory(text, MAX_PATH * 2)));
    EXPECT_EQ(pathText(text), pathText(folder));
    EXPECT_TRUE(SUCCEEDED(sl->GetDescription(text, MAX_PATH * 2)));
    EXPECT_EQ(pathText(text), "Manage your Joint Operations server");
    // Both interfaces count as references to the object and have to be given back before COM is
    // closed on this thread.
    pf->Release();
    sl->Release();
    found += fs::exists(link);
  }
  EXPECT_EQ(found, 2);
  ::CoUninitialize();
  platform::removeShortcuts();
  platform::removeShortcuts();  // twice: missing ones are fine
  for (const KNOWNFOLDERID* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
    PWSTR base = nullptr;
    ASSERT_EQ(::SHGetKnownFolderPath(*id, 0, nullptr, &base), S_OK);
    EXPECT_FALSE(fs::exists(fs::path(base) / L"Tolvane.lnk"));
    ::CoTaskMemFree(base);
  }
}

TEST(WindowsInstall, RegistryValuesAreWrittenWithTheirTypesAndTheKeyRemovedWhole) {
  const fs::path key = L"Software\\Tolvane-install-test-" + std::to_wstring(::GetCurrentProcessId());
  // A value with a number is written as a REG_DWORD and its text is not used; one without a number
  // becomes a string.
  ASSERT_FALSE(platform::writeRegistryValues(key, {{"Name", "Tolvane \xc3\xa9", {}}, {"NoModify", "", 1u}}));
  wchar_t text[256];
  DWORD size = sizeof text;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Name", RRF_RT_REG_SZ, nullptr, text, &size), ERROR_SUCCESS);
  EXPECT_EQ(pathText(std::wstring(text)), "Tolvane \xc3\xa9");
  DWORD number = 0, type = 0;
  // The size goes in as the room available and comes out as the bytes used, so it has to be set
  // anew for the smaller buffer.
  size = sizeof number;
  // Lets every type through, so that the check of the type below has something to find out.
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"NoModify", RRF_RT_ANY, &type, &number, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number, 1u);
  EXPECT_FALSE(platform::removeRegistryKey(key));
  HKEY k = nullptr;
  // The open must fail because the key itself is gone, not just its values; k therefore never
  // holds a handle that needs closing.
  EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(platform::removeRegistryKey(key));  // a missing key is fine
}

TEST(WindowsInstall, OtherCopiesOfTheProgramAreEndedButNeverThisProcess) {
  TempDir dir;
  const fs::path copy = dir.path / L"TVN-COPY.EXE";
  const fs::path other = dir.path / L"tvn-other.exe";
  fs::copy_file(ownProgram(), copy);
  fs::copy_file(ownProgram(), other);
  ASSERT_FALSE(platform::spawnDetached({pathText(copy), "--child", "linger"}, dir.path));
  ASSERT_FALSE(platform::spawnDetached({pathText(other), "--child", "linger"}, dir.path));
  ASSERT_TRUE(waitFor([&] { return processesOf(copy).size() == 1 && processesOf(other).size() == 1; }));
  platform::endOtherCopies("tvn-copy.exe");  // any letter case
  // Checked at once, without waitFor: the call must return only when the copies have ended.
  EXPECT_TRUE(processesOf(copy).empty());    // ended and waited for
  EXPECT_EQ(processesOf(other).size(), 1u);
  platform::endOtherCopies(pathText(ownProgram().filename()));  // this process lives on
  // Also clears up: a program file cannot be deleted while it runs, so the folder could not be
  // removed with this copy still alive.
  platform::endOtherCopies("tvn-other.exe");
  EXPECT_TRUE(waitFor([&] { return processesOf(other).empty(); }));
}

// ---- the program as its own child ------------------------------------------------------------

// "--child args FILE ARG...": writes each ARG and the working folder to FILE, then FILE.done.
// "--child exit N": ends with status N. "--child linger": sleeps up to a minute.
// The arguments come through platform::programArgs, so the test of the quoting checks it too.
int childMain(int argc, char** argv) {
  const std::vector<std::string> args = platform::programArgs(argc, argv);  // "--child" MODE ...
  // The list leaves out the program's name, so "--child" is at 0 and the mode at 1. With no mode
  // given, control falls through to status 2 at the end.
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "exit" && args.size() > 2) return std::stoi(args[2]);
  if (mode == "linger") {
    ::Sleep(60000);
    return 0;
  }
  if (mode == "args" && args.size() > 2) {
    std::string text;
    for (size_t i = 3; i < args.size(); ++i) text += args[i] + "\n";
    text += "cwd " + pathText(fs::current_path()) + "\n";
    const fs::path out = pathFromText(args[2]);
    (void)platform::writeFile(out, text, 0644);
    // The marker is written last; its presence tells the waiting test that the first file is
    // complete.
    fs::path done = out;
    done += ".done";
    (void)platform::writeFile(done, "", 0644);
    return 0;
  }
  // An unknown mode or too few arguments gives a status other than 0, so a mistyped child command
  // shows up as a failure in runQuiet.
  return 2;
}

}  // namespace
}  // namespace tvn

int main(int argc, char** argv) {
  // This has to come before the tests are set up: a child that went on to RUN_ALL_TESTS would run
  // the whole suite again and start children of its own.
  if (argc > 1 && std::string(argv[1]) == "--child") return tvn::childMain(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
#endif
