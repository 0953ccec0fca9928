// The simulator's side of the challenge login: the accounts of admin.cfg and the check of the
// 65-byte login block.
#include <algorithm>

#include "core/text.h"
#include "gamefiles/admin.h"
#include "rat/wire.h"
#include "tools/jo-sim/sim.h"

namespace tvn::sim {

namespace {

// The rights field of the first user line of each account. admin.h reads rights only from the
// configured game folder, so the lines are looked at here; which line counts follows admin.cfg's
// own rule (the first line of a name gives its rights).
std::map<std::string, std::string> firstRights(std::string_view text) {
  std::map<std::string, std::string> out;
  for (std::string_view line : splitOn(text, "\n")) {
    line = trimSpace(line);
    if (line.empty() || line.starts_with("//") || line.find('=') != std::string_view::npos) continue;
    auto fields = splitFields(line);
    if (fields.size() >= 3) out.emplace(toLower(fields[0]), std::string(fields[2]));
  }
  return out;
}

using Block = std::array<uint8_t, ratLoginBlockSize>;

// The user name inside a login block. The transform only adds bytes that depend on the challenge
// (and may reverse the block), so the block of an empty account, taken away byte by byte, leaves
// the plain name and password; a probe with one byte shows whether the block was reversed.
std::string userInBlock(std::span<const uint8_t> challenge, std::span<const uint8_t> block) {
  const Block zero = loginPacket(challenge, "", "");
  const Block probe = loginPacket(challenge, "\x01", "");
  const bool reversed = static_cast<uint8_t>(probe[0] - zero[0]) != 1;
  std::string user;
  for (size_t i = 0; i < 32; ++i) {
    const size_t j = reversed ? ratLoginBlockSize - 1 - i : i;
    const auto c = static_cast<uint8_t>(block[j] - zero[j]);
    if (c == 0) break;
    user.push_back(static_cast<char>(c));
  }
  return user;
}

std::string_view first32(std::string_view s) { return s.substr(0, std::min<size_t>(32, s.size())); }

}  // namespace

SimAccess loadAccess(std::string_view adminCfg) {
  AdminUsers parsed = adminUsers(adminCfg);
  auto rights = firstRights(adminCfg);
  SimAccess out;
  for (const auto& [name, password] : parsed.users) {
    auto r = rights.find(name);
    out.accounts.push_back({name, password, r != rights.end() && rightsAllowChat(r->second)});
  }
  out.restrict = std::move(parsed.restrict);
  return out;
}

std::optional<SimAccount> checkLogin(const SimAccess& access, std::span<const uint8_t> challenge,
                                     std::span<const uint8_t> block) {
  if (block.size() != ratLoginBlockSize) return std::nullopt;
  const std::string sent = userInBlock(challenge, block);
  for (const auto& account : access.accounts) {
    // Names compare without regard to case: try the spelling the client sent when it folds to
    // this account's name, and the account's own (lower-case) spelling.
    std::vector<std::string> spellings{account.name};
    if (sent != account.name && equalFold(sent, first32(account.name))) spellings.push_back(sent);
    for (const auto& user : spellings) {
      const Block expected = loginPacket(challenge, user, account.password);
      if (std::equal(expected.begin(), expected.end(), block.begin())) return account;
    }
  }
  return std::nullopt;
}

bool addressAllowed(const SimAccess& access, std::string_view address) { return ipMatches(address, access.restrict); }

}  // namespace tvn::sim
