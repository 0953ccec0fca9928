#pragma once
// Remote Admin accounts in the game's admin.cfg: user lines ("name<TAB>password<TAB>rights"),
// "ip_restrict = address" lines, and the Remote Admin port in game.cfg.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "core/json.h"

namespace tvn {

struct AdminUsers {
  std::map<std::string, std::string> users;  // lower-case user name to password; a later line wins
  std::vector<std::string> restrict;         // "ip_restrict" values in file order
};

// Reads the accounts and address restrictions from the text of admin.cfg.
AdminUsers adminUsers(std::string_view text);

// Whether the address passes the restriction list: an empty list passes everything; an entry
// ending in "*" passes addresses that begin with the rest; any other entry must equal it.
bool ipMatches(std::string_view addr, const std::vector<std::string>& list);

// This PC's LAN address ("127.0.0.1" when it cannot be learned).
std::string lanIP();

// What a game folder holds as far as Remote Admin is concerned, shown during setup.
struct AdminInfo {
  int64_t Port = 0;                                // remote_admin_port of game.cfg; 0 when missing
  std::optional<std::vector<std::string>> Users;   // lower case, sorted; null when none
  std::optional<std::vector<std::string>> Restrict;  // null when none
  bool IPAllowed = false;                          // LANIP passes Restrict
  std::string LANIP;
  bool HasRAT = false;
  bool HasGameCfg = false;
  bool HasExe = false;
};

Json toJson(const AdminInfo& info);

AdminInfo adminInfo(const std::filesystem::path& folder);

// Whether the typed password is the configured Remote Admin user's password in admin.cfg.
// Compared in constant time; an empty password never matches.
bool checkPassword(std::string_view typed);

// Turns Remote Admin on in the folder: writes the port into game.cfg, then puts the account
// (rights FF) into admin.cfg, adding a restriction line for ratAddress when the file's
// restrictions would refuse it. All inputs are checked before any file is touched.
Err enableRAT(const std::filesystem::path& folder, int64_t port, std::string_view user, std::string_view password,
              std::string_view ratAddress);

// The rights field of the user's first line in the configured admin.cfg; empty when not found.
std::string adminRights(std::string_view user);

// Whether the rights (hexadecimal, optional "0x") allow chat: the lowest eight bits are all set.
bool rightsAllowChat(std::string_view rights);

// Adds the chat rights (FF) to every line of the user in the configured admin.cfg.
Err setChatRights(std::string_view user);

// The configured Remote Admin user's password from admin.cfg; empty when not found.
std::string adminPassword();

}  // namespace tvn
