#pragma once
// Remote Admin accounts in the game's admin.cfg: user lines ("name<TAB>password<TAB>rights"),
// "ip_restrict = address" lines, and the Remote Admin port in game.cfg.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "core/json.h"
#include "gamefiles/kvfile.h"

namespace tvn {

struct AdminUsers {
  std::map<std::string, std::string> users;  // lower-case user name to password; a later line wins
  std::vector<std::string> restrict;         // "ip_restrict" values in file order
};

// Reads the accounts and address restrictions from the text of admin.cfg.
AdminUsers adminUsers(std::string_view text);

// The text of admin.cfg after putting in the account (rights FF): every user line of that name
// (any letter case) becomes the new line, or it is added; a restriction line for ratAddress is
// added when the file's restrictions would refuse it (never for an address holding a space, a
// line break, a NUL or another control character). Lines end in "\r\n", trailing blank lines
// are dropped.
std::string adminCfgWithAccount(std::string_view content, std::string_view user, std::string_view password,
                                std::string_view ratAddress);

// The text of admin.cfg with the chat rights (FF) added to every line of the user; absent when
// the user has no line.
std::optional<std::string> adminCfgWithChatRights(std::string_view content, std::string_view user);

// Whether the address passes the restriction list: an empty list passes everything; an entry
// ending in "*" passes addresses that begin with the rest; any other entry must equal it.
bool ipMatches(std::string_view addr, const std::vector<std::string>& list);

// This PC's LAN address ("127.0.0.1" when it cannot be learned), asked afresh; the answer is
// kept for lanIPKnown.
std::string lanIP();

// lanIP as last learned: the kept answer while it is younger than 10 s, else lanIP() afresh.
// For the polled state.
std::string lanIPKnown();

// What a game folder holds as far as Remote Admin is concerned, shown during setup.
struct AdminInfo {
  int64_t Port = 0;                                // remote_admin_port of game.cfg; 0 when missing
  std::optional<std::vector<std::string>> Users;   // lower case, sorted; null when none
  std::optional<std::vector<std::string>> Restrict;  // null when none
  bool IPAllowed = false;                          // LANIP passes Restrict
  std::string LANIP;
  bool HasRAT = false;
  bool HasGameCfg = false;
  bool HasExe = false;                            // JointOps.exe, its name in any letter case
};

Json toJson(const AdminInfo& info);

AdminInfo adminInfo(const std::filesystem::path& folder);

// This program's readers and writers of admin.cfg take turns: every read here shares a lock that
// each rewrite holds for the whole backup, write and flush, so no reader sees a half-written file.

// The whole text of that admin.cfg, read as above; the read error otherwise (platform::isMissing
// tells a missing file).
Result<std::string> adminCfgText(const std::filesystem::path& file);

// Whether the typed password is the configured Remote Admin user's password in admin.cfg.
// Compared in constant time; an empty password never matches.
bool checkPassword(std::string_view typed);

// Whether the password can be a Remote Admin password: 6 to 40 printable ASCII characters, no
// spaces, and no "=" (a line holding "=" reads as a setting, so the account would never be
// found). The error is the sentence to show the user. enableRAT and the setup form use it.
Err checkRATPassword(std::string_view password);

// Turns Remote Admin on in the folder: writes the port into game.cfg, then puts the account
// (rights FF) into admin.cfg, adding a restriction line for ratAddress when the file's
// restrictions would refuse it. All inputs are checked before any file is touched; a ratAddress
// that is not one printable word (a space, line break, NUL or control character in it) is refused. admin.cfg is
// rewritten in place (the game may hold it open) and only after a complete backup was written and
// read back; when that fails, or admin.cfg exists but cannot be read, the error is returned and
// admin.cfg is untouched. A missing admin.cfg is created (no backup). Backups (of game.cfg and
// admin.cfg, by writeBackup) are stamped by the clock; admin.cfg's are never pruned.
Err enableRAT(const std::filesystem::path& folder, int64_t port, std::string_view user, std::string_view password,
              std::string_view ratAddress, const BackupClock& clock = {});

// The rights field of the user's first line in the configured admin.cfg; empty when not found.
// Read afresh; the answer is kept for adminRightsKnown.
std::string adminRights(std::string_view user);

// adminRights as last learned: the kept answer while it is younger than the fact's age (3 s),
// was read for the same user and admin.cfg, and no rewrite of an admin.cfg was made here since
// (enableRAT, setChatRights); otherwise adminRights(user) afresh. So a change made through this
// program shows at once, one made by hand within a few seconds. For the polled state.
std::string adminRightsKnown(std::string_view user);

// How long adminRightsKnown keeps an answer; tests shorten it. Returns the previous age.
std::chrono::milliseconds setRightsFactAge(std::chrono::milliseconds age);

// Whether the rights (hexadecimal, optional "0x") allow chat: the lowest eight bits are all set.
bool rightsAllowChat(std::string_view rights);

// Adds the chat rights (FF) to every line of the user in the configured admin.cfg, in place,
// after a checked backup (as enableRAT), stamped by the clock.
Err setChatRights(std::string_view user, const BackupClock& clock = {});

// The configured Remote Admin user's password from admin.cfg; empty when not found.
std::string adminPassword();

}  // namespace tvn
