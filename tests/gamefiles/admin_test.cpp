/*
 * Checks how the accounts and address restrictions of admin.cfg are read, matched and rewritten,
 * together with the port line in game.cfg. The first tests work on plain text; those on the
 * Accounts fixture put files into a folder, run a call and compare the resulting files byte for
 * byte. Calls such as setChatRights and checkPassword take no folder, yet must act on the same one
 * as enableRAT(dir, ...). Tests of refused input also compare the folder's file names, which would
 * reveal a stray backup.
 */
#include "gamefiles/admin.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/pattern.h"
#include "fixture.h"

namespace tvn::test {
namespace {

// Takes admin.cfg.20240305-070809.bak, but not the form with -2 before .bak that a second backup
// within the same second gets.
const Pattern adminBackupName(R"re(^admin\.cfg\.\d{8}-\d{6}\.bak$)re");
const Pattern gameBackupName(R"re(^game\.cfg\.\d{8}-\d{6}\.bak$)re");

TEST(AdminUsers, ReadsUsersAndRestrictions) {
  const std::string text =
      "// Remote Admin accounts\r\n"
      "  Admin\tsecret1\tFF\r\n"
      "guest pw\r\n"                       // two fields: ignored
      "Mod  modpass  1F00  extra field\n"  // further fields ignored
      "ip_restrict = 192.168.1.*\r\n"
      "  IP_Restrict=10.0.0.2  \n"
      "other_setting = 5\n"
      "\n"
      "ADMIN later FF\n";  // a later line of the same name wins
  AdminUsers a = adminUsers(text);
  // Names are stored in lower case, which is why "Admin" and "ADMIN" share one entry. The line
  // "other_setting = 5" also splits into three fields, yet must not become an account.
  EXPECT_EQ(a.users, (std::map<std::string, std::string>{{"admin", "later"}, {"mod", "modpass"}}));
  EXPECT_EQ(a.restrict, (std::vector<std::string>{"192.168.1.*", "10.0.0.2"}));
  EXPECT_TRUE(adminUsers("").users.empty());
}

TEST(IpMatches, Rules) {
  using List = std::vector<std::string>;
  struct Case {
    std::string addr;
    List list;
    bool want;
  } cases[] = {
      {"10.0.0.1", {}, true},
      {"192.168.1.20", {"192.168.1.*"}, true},
      {"192.168.10.20", {"192.168.1.*"}, false},  // a prefix, so .1* would have matched
      {"192.168.10.20", {"192.168.1*"}, true},
      {"8.8.8.8", {"*"}, true},
      {"10.0.0.2", {"192.168.1.*", "10.0.0.2"}, true},
      {"10.0.0.20", {"10.0.0.2"}, false},
      {"fe80::1", {"FE80::*"}, false},  // compared with case
      {"", {"10.0.0.2"}, false},
  };
  // An empty list lets any address in, while an empty address fails against a list that has
  // entries.
  for (const Case& c : cases) EXPECT_EQ(ipMatches(c.addr, c.list), c.want) << c.addr;
}

// Chat needs all of the low eight bits: 1FF & FF is FF and passes, 1F00 & FF is 0 and 7F lacks the
// top bit. The last case ends in FF too, but needs 65 bits, so it is refused instead of being cut
// down.
TEST(RightsAllowChat, LowestEightBits) {
  struct Case {
    const char* rights;
    bool want;
  } cases[] = {{"FF", true},   {"ff", true},  {"0xFF", true},  {"0Xff", true}, {"1FF", true},
               {"FFFFFFFFFFFFFFFF", true},   {"7F", false},   {"", false},    {"0x", false},
               {"1F00", false}, {"zz", false}, {"-FF", false}, {"1FFFFFFFFFFFFFFFF", false}};
  for (const Case& c : cases) EXPECT_EQ(rightsAllowChat(c.rights), c.want) << c.rights;
}

struct Accounts : GameFolder {};

TEST_F(Accounts, EnableCreatesAMissingAdminCfg) {
  put("game.cfg", "game_name = \"x\"\r\n");
  ASSERT_FALSE(enableRAT(dir, 40000, "Admin", "secret1", "127.0.0.1"));
  EXPECT_EQ(get("admin.cfg"), "Admin\tsecret1\tFF\r\n");
#ifndef _WIN32
  // The file is created with 0644 less the umask, so this expects a umask such as 022.
  EXPECT_EQ(mode("admin.cfg"), 0644u);
#endif
  EXPECT_EQ(get("game.cfg"), "game_name = \"x\"\r\nremote_admin_port = 40000\r\n");
  for (const std::string& n : namesStarting("admin.cfg.")) ADD_FAILURE() << "unexpected backup " << n;
  // game.cfg existed before the call and so gets a backup; admin.cfg had no old content to keep.
  std::set<std::string> gameBackups = namesStarting("game.cfg.");
  ASSERT_EQ(gameBackups.size(), 1u);
  EXPECT_TRUE(patternMatches(gameBackupName, *gameBackups.begin()));
}

TEST_F(Accounts, EnableReplacesTheOldLineAndKeepsABackup) {
  put("game.cfg", "remote_admin_port = 1234 // port\n");
  const std::string old =
      "// accounts\r\n"
      "  Admin  oldpass  0x1F  extra\r\n"
      "mod\tmodpass\t1F\r\n"
      "ip_restrict = 192.168.1.*\r\n"
      "\r\n"
      "   \r\n";
  put("admin.cfg", old);
  ASSERT_FALSE(enableRAT(dir, 40001, "admin", "newpass1", "192.168.1.5"));
  EXPECT_EQ(get("admin.cfg"),
            "// accounts\r\n"
            "admin\tnewpass1\tFF\r\n"
            "mod\tmodpass\t1F\r\n"
            "ip_restrict = 192.168.1.*\r\n");
  EXPECT_EQ(get("game.cfg"), "remote_admin_port = 40001 // port\n");
  std::set<std::string> backups = namesStarting("admin.cfg.");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(patternMatches(adminBackupName, *backups.begin()));
  EXPECT_EQ(get(*backups.begin()), old);
#ifndef _WIN32
  EXPECT_EQ(mode(*backups.begin()), 0600u);  // old passwords stay private
#endif
}

// Without a list any address may connect, so adding a first ip_restrict line would shut out the
// others. A line is therefore added only if a list exists and refuses the address. The expected
// texts also show that the rewrite turns \n into \r\n.
TEST_F(Accounts, RestrictionLineAddedOnlyWhenTheListWouldRefuse) {
  struct Case {
    const char* name;
    std::string before;
    std::string address;
    std::string after;
  } cases[] = {
      {"passes the wildcard", "ip_restrict = 192.168.1.*\n", "192.168.1.5",
       "ip_restrict = 192.168.1.*\r\nadmin\tsecret1\tFF\r\n"},
      {"refused address appended", "ip_restrict = 192.168.1.*\n", "10.0.0.2",
       "ip_restrict = 192.168.1.*\r\nadmin\tsecret1\tFF\r\nip_restrict = 10.0.0.2\r\n"},
      {"no list: nothing added", "// none\n", "10.0.0.2", "// none\r\nadmin\tsecret1\tFF\r\n"},
      {"no address: nothing added", "ip_restrict = 192.168.1.*\n", "",
       "ip_restrict = 192.168.1.*\r\nadmin\tsecret1\tFF\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are put back for each case, since the call before has rewritten them.
    put("game.cfg", "remote_admin_port = 40000\n");
    put("admin.cfg", c.before);
    ASSERT_FALSE(enableRAT(dir, 40000, "admin", "secret1", c.address));
    EXPECT_EQ(get("admin.cfg"), c.after);
  }
}

// Each case breaks one rule and keeps the others. The long user name has 21 characters and the
// long password 41; the password with \xc3\xa9 is within the length limit, so it is refused for
// its bytes outside ASCII.
TEST_F(Accounts, RefusedInputsTouchNoFile) {
  struct Case {
    int64_t port;
    const char* user;
    const char* pass;
    const char* want;
  } cases[] = {
      {1023, "admin", "secret1", "choose a port between 1024 and 65535 (for example 40000)"},
      {65536, "admin", "secret1", "choose a port between 1024 and 65535 (for example 40000)"},
      {-1, "admin", "secret1", "choose a port between 1024 and 65535 (for example 40000)"},
      {40000, "a", "secret1", "user name: 2 to 20 letters, numbers or _"},
      {40000, "ad-min", "secret1", "user name: 2 to 20 letters, numbers or _"},
      {40000, "abcdefghijklmnopqrstu", "secret1", "user name: 2 to 20 letters, numbers or _"},
      {40000, "admin", "12345", "password: 6 to 40 characters, no spaces"},
      {40000, "admin", "pass word", "password: 6 to 40 characters, no spaces"},
      {40000, "admin", "secret\xc3\xa9", "password: 6 to 40 characters, no spaces"},
      {40000, "admin", "0123456789012345678901234567890123456789x", "password: 6 to 40 characters, no spaces"},
  };
  put("game.cfg", "remote_admin_port = 1\n");
  put("admin.cfg", "admin old FF\n");
  for (const Case& c : cases) {
    Err err = enableRAT(dir, c.port, c.user, c.pass, "10.0.0.2");
    EXPECT_EQ(err.text, c.want) << c.port << " " << c.user << " " << c.pass;
  }
  // The exact set of names also shows that no backup was made before the refusal.
  EXPECT_EQ(names(), (std::set<std::string>{"game.cfg", "admin.cfg"}));
  EXPECT_EQ(get("game.cfg"), "remote_admin_port = 1\n");
  EXPECT_EQ(get("admin.cfg"), "admin old FF\n");
  // The edges of the ranges are accepted.
  EXPECT_FALSE(enableRAT(dir, 1024, "ab", "123456", ""));
  // The longest accepted values: 20 characters for the name and 2 + 38 = 40 for the password,
  // whose ! and ~ are the first and last printable ASCII characters after the space.
  EXPECT_FALSE(enableRAT(dir, 65535, "abcdefghijklmnopqrst", "!~01234567890123456789012345678901234567", ""));
}

TEST_F(Accounts, AnAddressThatCouldEndItsLineIsNeverWritten) {
  // Each would add an account line after "ip_restrict = " if it were written as it is.
  const std::string addresses[] = {
      "10.0.0.5\r\nevil\tpass123\tFF", "10.0.0.5\nevil\tpass123\tFF", std::string("127.0.0.1\0x", 11),
      "fd00::5%x\revil pass123 FF", "10.0.0.5 evil pass123 FF", "\t10.0.0.5",
  };
  const std::string before = "admin old FF\nip_restrict = 192.168.1.*\n";
  put("game.cfg", "remote_admin_port = 1\n");
  put("admin.cfg", before);
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    EXPECT_EQ(enableRAT(dir, 40000, "admin", "secret1", address).text, "the Remote Admin address must be one IP address");
    // The text writer has a check of its own: given the same address it still writes the account
    // but leaves the address out. The list 192.168.1.* matches none of these addresses, so a
    // missing line here is due to that check and not to a match.
    const std::string text = adminCfgWithAccount(before, "admin", "secret1", address);
    EXPECT_EQ(text, "admin\tsecret1\tFF\r\nip_restrict = 192.168.1.*\r\n");
    EXPECT_EQ(adminUsers(text).users.count("evil"), 0u);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"game.cfg", "admin.cfg"}));
  EXPECT_EQ(get("game.cfg"), "remote_admin_port = 1\n");
  EXPECT_EQ(get("admin.cfg"), before);
}

// game.cfg is updated first, so a failure there must leave no admin.cfg behind.
TEST_F(Accounts, MissingGameCfgStopsBeforeAdminCfg) {
  Err err = enableRAT(dir, 40000, "admin", "secret1", "");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.text.starts_with("could not update game.cfg: ")) << err.text;
  EXPECT_TRUE(names().empty());
}

TEST_F(Accounts, RightsAndPasswordsOfTheConfiguredUser) {
  put("admin.cfg",
      "// x\r\n"
      "ADMIN first 7F\r\n"
      "mod modpass 0xFF\r\n"
      "admin second FF\r\n");
  EXPECT_EQ(adminRights("admin"), "7F") << "the first line gives the rights";
  EXPECT_EQ(adminRights("MOD"), "0xFF") << "as written";
  EXPECT_EQ(adminRights("nobody"), "");
  // adminPassword takes no name; it looks up the user set in the configuration, here still admin.
  // Rights and password may thus come from different lines when a name occurs twice.
  EXPECT_EQ(adminPassword(), "second") << "the later line gives the password";
  EXPECT_TRUE(checkPassword("second"));
  EXPECT_FALSE(checkPassword("first"));
  EXPECT_FALSE(checkPassword("Second"));
  EXPECT_FALSE(checkPassword("secon"));
  EXPECT_FALSE(checkPassword("second2"));
  EXPECT_FALSE(checkPassword(""));

  // Changing RATUser alone switches the account that is checked; "Mod" finds the line "mod", since
  // names are compared without case.
  ASSERT_FALSE(updateConf([](Config& c) { c.RATUser = "Mod"; }));
  EXPECT_TRUE(checkPassword("modpass"));
  EXPECT_EQ(adminPassword(), "modpass");
}

TEST_F(Accounts, NoAdminCfgMeansNoPasswordAndNoRights) {
  EXPECT_FALSE(checkPassword("anything"));
  EXPECT_EQ(adminPassword(), "");
  EXPECT_EQ(adminRights("admin"), "");
}

TEST_F(Accounts, AnEmptyPasswordNeverMatches) {
  // A user line cannot hold an empty field, but a lookup of a user with no line must not pass.
  put("admin.cfg", "other pw FF\n");
  // The configured user has no line here, so the password looked up is empty and a plain
  // comparison with "" would succeed.
  EXPECT_FALSE(checkPassword(""));
  EXPECT_FALSE(checkPassword("pw"));
}

TEST_F(Accounts, GrantingChatSetsTheLowBits) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"7F", "FF"}, {"1F00", "1FFF"}, {"garbage", "FF"}, {"0x100", "1FF"}, {"ff", "FF"},
  };
  // The low eight bits are added and higher ones kept: 1F00 | FF is 1FFF and 0x100 | FF is 1FF.
  // Text that is no hex number counts as 0. The result is written in upper case without 0x, and
  // the fields are joined by single tabs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    put("admin.cfg", std::string("  admin  pw  ") + c.before + "  note\r\n");
    ASSERT_FALSE(setChatRights("Admin"));
    EXPECT_EQ(get("admin.cfg"), std::string("admin\tpw\t") + c.after + "\tnote\r\n");
    EXPECT_TRUE(rightsAllowChat(adminRights("admin")));
  }
}

TEST_F(Accounts, GrantingChatChangesEveryLineOfTheUserAndKeepsTheRest) {
  const std::string old =
      "// comment\r\n"
      "admin one 7F\r\n"
      "mod two 1\r\n"
      "ip_restrict = 10.0.0.*\r\n"
      "ADMIN three 0x10";
  put("admin.cfg", old);
  ASSERT_FALSE(setChatRights("admin"));
  // Both admin lines change, since a reader may take either one. They keep their spelling of the
  // name, the other lines keep their spaces, and the last line gains no line ending.
  EXPECT_EQ(get("admin.cfg"),
            "// comment\r\n"
            "admin\tone\tFF\r\n"
            "mod two 1\r\n"
            "ip_restrict = 10.0.0.*\r\n"
            "ADMIN\tthree\tFF");
  std::set<std::string> backups = namesStarting("admin.cfg.");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(get(*backups.begin()), old);
}

TEST_F(Accounts, GrantingChatRefusals) {
  Err missing = setChatRights("admin");
  EXPECT_TRUE(missing.text.starts_with("could not read admin.cfg: ")) << missing.text;

  put("admin.cfg", "mod pw FF\n// admin pw 7F\n");
  // The line starting with // names admin but is no account, so it must not count as a match.
  EXPECT_EQ(setChatRights("Admin").text, "user Admin was not found in admin.cfg");
  EXPECT_EQ(names(), (std::set<std::string>{"admin.cfg"})) << "no backup when nothing changes";
}

TEST_F(Accounts, AdminInfoOfAFolder) {
  // The result of ip_allowed depends on this machine's address, so the restriction is built from
  // it at run time.
  const std::string lan = lanIP();
  put("game.cfg", "remote_admin_port = \"40000\"\n");
  put("admin.cfg", "Zed p1 FF\nadmin p2 FF\nip_restrict = " + lan + "\n");
  put("RAT.exe", "");
  AdminInfo info = adminInfo(dir);
  Json want = {{"port", 40000},        {"users", Json::array({"admin", "zed"})}, {"restrict", Json::array({lan})},
               {"ip_allowed", true},   {"lan_ip", lan},             {"has_rat", true},
               {"has_game_cfg", true}, {"has_exe", false}};
  EXPECT_EQ(dumpJson(toJson(info)), dumpJson(want));

  put("game.cfg", "remote_admin_port = forty\n");
  put("admin.cfg", "// nobody\nip_restrict = 203.0.113.7\n");
  put("JointOps.exe", "");
  info = adminInfo(dir);
  // A port that is not a number reads as 0, the same as a missing one.
  EXPECT_EQ(info.Port, 0);
  EXPECT_FALSE(info.Users.has_value());
  EXPECT_FALSE(info.IPAllowed);
  EXPECT_TRUE(info.HasExe);
}

// The folder search offers a folder whose program is spelled in any letter case; the check
// that follows must take it too.
TEST_F(Accounts, AdminInfoFindsTheProgramInAnyLetterCase) {
  int n = 0;
  for (const std::string name : {"jointops.exe", "JOINTOPS.EXE", "JointOps.EXE"}) {
    // Each spelling gets its own folder; on a file system that ignores letter case they would
    // otherwise all be one file.
    const fs::path folder = root / ("spelled-" + std::to_string(++n));
    ASSERT_FALSE(harness::putFile(folder / name, "MZ"));
    EXPECT_TRUE(adminInfo(folder).HasExe) << name;
  }
}

TEST_F(Accounts, AdminInfoOfAnEmptyFolder) {
  AdminInfo info = adminInfo(dir);
  Json j = toJson(info);
  EXPECT_EQ(j["port"], 0);
  // Missing lists become null in the JSON, not empty arrays, while ip_allowed stays true because
  // there is no restriction to fail.
  EXPECT_TRUE(j["users"].is_null());
  EXPECT_TRUE(j["restrict"].is_null());
  EXPECT_EQ(j["ip_allowed"], true);
  EXPECT_EQ(j["has_rat"], false);
  EXPECT_EQ(j["has_game_cfg"], false);
  EXPECT_EQ(j["has_exe"], false);
}

}  // namespace
}  // namespace tvn::test
