// How admin.cfg is rewritten: inputs that could never log in, a full disk, unreadable files,
// permissions, and this program's readers during a rewrite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "config/config.h"
#include "gamefiles/admin.h"
#include "fixture.h"

namespace tvn::test {
namespace {

struct AdminWrite : GameFolder {};

TEST(CheckRATPassword, RefusesEqualsSigns) {
  struct Case {
    const char* password;
    const char* want;  // empty: accepted
  } cases[] = {
      {"pass=word1", "The password cannot contain =."},
      {"=abcdef", "The password cannot contain =."},
      {"a=", "The password cannot contain =."},
      {"secret1", ""},
      {"!~01234567890123456789012345678901234567", ""},
      {"12345", "password: 6 to 40 characters, no spaces"},
      {"pass word", "password: 6 to 40 characters, no spaces"},
  };
  for (const Case& c : cases) EXPECT_EQ(checkRATPassword(c.password).text, c.want) << c.password;
}

TEST_F(AdminWrite, AnEqualsSignInThePasswordTouchesNoFile) {
  put("game.cfg", "remote_admin_port = 1\n");
  put("admin.cfg", "admin old FF\n");
  EXPECT_EQ(enableRAT(dir, 40000, "admin", "pass=word1", "").text, "The password cannot contain =.");
  EXPECT_EQ(names(), (std::set<std::string>{"game.cfg", "admin.cfg"}));
  EXPECT_EQ(get("admin.cfg"), "admin old FF\n");
}

// Runs work in a child process whose files cannot grow past limit bytes (as on a full disk);
// gives the error text work returned, or a note when the child did not end normally.
std::string underSizeLimit(rlim_t limit, const std::function<Err()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of killing
    rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::string text = work().text;
    if (text.empty()) text = "ok";
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child did not end normally";
  return out;
}

// An admin.cfg of about 3,400 bytes: many accounts.
std::string bigAdminCfg() {
  std::string text = "// accounts\r\n";
  for (int i = 0; text.size() < 3380; ++i) text += "user" + std::to_string(i) + "\tpassword" + std::to_string(i) + "\t1F\r\n";
  return text + "admin\toldpass1\t7F\r\n";
}

TEST_F(AdminWrite, AFullDiskLeavesAdminCfgWhole) {
  const std::string old = bigAdminCfg();
  put("game.cfg", "remote_admin_port = 40000\n");
  put("admin.cfg", old);

  // The backup cannot be written whole: nothing changes, and no partial backup remains.
  std::string enable = underSizeLimit(1024, [&] { return enableRAT(dir, 40000, "admin", "newpass1", ""); });
  EXPECT_TRUE(enable.starts_with("could not make a backup of admin.cfg: ")) << enable;
  std::string chat = underSizeLimit(1024, [&] { return setChatRights("admin"); });
  EXPECT_TRUE(chat.starts_with("could not make a backup of admin.cfg: ")) << chat;
  EXPECT_EQ(get("admin.cfg"), old);
  EXPECT_TRUE(namesStarting("admin.cfg.").empty());

  // The backup fits but the longer new content does not: the file is not touched either.
  const std::string small = "admin\toldpass1\t7F\r\n" + std::string(995, '/') + "\r\n";
  put("admin.cfg", small);
  std::string grow = underSizeLimit(1024, [&] { return enableRAT(dir, 40000, "admin", "newpassword0123456789", ""); });
  EXPECT_NE(grow, "ok");
  EXPECT_EQ(get("admin.cfg"), small);
}

TEST_F(AdminWrite, AFailedBackupInTheSameSecondKeepsTheGoodOne) {
  // Two rewrites within one second: the second backup gets a name of its own, and when it cannot
  // be written whole only that partial backup is removed, never the good one before it.
  const std::string old = bigAdminCfg();
  put("game.cfg", "remote_admin_port = 40000\n");
  put("admin.cfg", old);
  ASSERT_FALSE(setChatRights("admin", stoppedAt));
  const std::string afterFirst = get("admin.cfg");
  EXPECT_EQ(namesStarting("admin.cfg."), (std::set<std::string>{"admin.cfg.20240305-070809.bak"}));

  std::string second = underSizeLimit(1024, [&] { return enableRAT(dir, 40000, "admin", "newpass1", "", stoppedAt); });
  EXPECT_TRUE(second.starts_with("could not make a backup of admin.cfg: ")) << second;
  EXPECT_EQ(get("admin.cfg"), afterFirst);
  EXPECT_EQ(namesStarting("admin.cfg."), (std::set<std::string>{"admin.cfg.20240305-070809.bak"}));
  EXPECT_EQ(get("admin.cfg.20240305-070809.bak"), old);

  // And a third that can be written is kept beside it.
  ASSERT_FALSE(enableRAT(dir, 40000, "admin", "newpass1", "", stoppedAt));
  EXPECT_EQ(get("admin.cfg.20240305-070809.bak"), old);
  EXPECT_EQ(get("admin.cfg.20240305-070809-2.bak"), afterFirst);
}

TEST_F(AdminWrite, AnUnreadableAdminCfgIsNotTakenAsEmpty) {
  put("game.cfg", "remote_admin_port = 40000\n");
  fs::create_directory(dir / "admin.cfg");  // exists, but reading it fails
  Err err = enableRAT(dir, 40000, "admin", "secret1", "");
  EXPECT_TRUE(err.text.starts_with("could not read admin.cfg: ")) << err.text;
  EXPECT_TRUE(fs::is_directory(dir / "admin.cfg"));
}

TEST_F(AdminWrite, ModesAreKeptAndBackupsArePrivate) {
  struct Case {
    unsigned fileMode;
    unsigned backupMode;
  } cases[] = {{0600, 0600}, {0644, 0600}, {0640, 0600}, {0400, 0400}};
  put("game.cfg", "remote_admin_port = 40000\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.fileMode);
    for (const std::string& n : namesStarting("admin.cfg")) fs::remove(dir / n);
    put("admin.cfg", "admin old 7F\r\n");
    ASSERT_EQ(::chmod((dir / "admin.cfg").c_str(), c.fileMode), 0);
    ASSERT_FALSE(setChatRights("admin"));
    EXPECT_EQ(mode("admin.cfg"), c.fileMode);
    std::set<std::string> backups = namesStarting("admin.cfg.");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(mode(*backups.begin()), c.backupMode);
  }
  // A new admin.cfg is created with 0644 less the umask.
  for (const std::string& n : namesStarting("admin.cfg")) fs::remove(dir / n);
  mode_t old = ::umask(077);
  Err err = enableRAT(dir, 40000, "admin", "secret1", "");
  ::umask(old);
  ASSERT_FALSE(err) << err.text;
  EXPECT_EQ(mode("admin.cfg"), 0600u);
}

TEST_F(AdminWrite, PasswordChecksDuringRewritesSeeAWholeFile) {
  put("game.cfg", "remote_admin_port = 40000\n");
  put("admin.cfg", "aaa\tfirst1\tFF\r\nadmin\tsecret1\tFF\r\n");
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, checks{0};
  std::thread writer([&] {
    // Another account's password changes length, so the admin line moves with every rewrite.
    for (int i = 0; i < 30; ++i) {
      std::string pw = i % 2 ? "short1" : "a-much-longer-password-0123456789";
      if (Err e = enableRAT(dir, 40000, "aaa", pw, "")) ADD_FAILURE() << e.text;
      if (Err e = setChatRights("aaa")) ADD_FAILURE() << e.text;
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        ++checks;
        if (!checkPassword("secret1")) ++refused;
      }
    });
  }
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(refused.load(), 0) << "of " << checks.load();
}

}  // namespace
}  // namespace tvn::test
