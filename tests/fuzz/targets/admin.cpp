// The admin.cfg reader and writer over any file. The oracle: putting in an account makes its
// password readable and keeps every other account and restriction; granting chat rights keeps
// every account's password and every restriction.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "gamefiles/admin.h"

namespace {

// The alphabet must not be empty, or size() - 1 would wrap around. When the fuzz data runs out,
// the draws give their lower bound, so the result still has minLen characters.
std::string pick(FuzzedDataProvider& in, std::string_view alphabet, size_t minLen, size_t maxLen) {
  std::string s;
  const size_t n = in.ConsumeIntegralInRange<size_t>(minLen, maxLen);
  for (size_t i = 0; i < n; ++i) s.push_back(alphabet[in.ConsumeIntegralInRange<size_t>(0, alphabet.size() - 1)]);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string user = in.ConsumeBool() ? std::string(in.ConsumeBool() ? "admin" : "Admin")
                                            : pick(in, "abcAB_01", 2, 20);
  const std::string password = pick(in, "!#$%&'()*+,-./0123456789:;<>?@ABCxyz[\\]^_`{|}~", 6, 40);
  const std::string address = in.ConsumeBool() ? std::string() : pick(in, "0123456789.*:", 1, 15);
  // Takes all the bytes that are left, so it has to come after the other draws.
  const std::string content = in.ConsumeRemainingBytesAsString();
  if (tvn::checkRATPassword(password)) return 0;

  const tvn::AdminUsers before = tvn::adminUsers(content);
  const tvn::AdminUsers after = tvn::adminUsers(tvn::adminCfgWithAccount(content, user, password, address));
  // Account names are keyed in lower case, so "Admin" has to be looked up as "admin".
  auto mine = after.users.find(tvn::toLower(user));
  if (mine == after.users.end() || mine->second != password) __builtin_trap();
  for (const auto& [name, pw] : before.users) {
    if (tvn::equalFold(name, user)) continue;
    auto it = after.users.find(name);
    if (it == after.users.end() || it->second != pw) __builtin_trap();
  }
  // The size check comes first because std::equal with three iterators would read past a shorter
  // after.restrict. A new restriction may only follow the old ones.
  if (after.restrict.size() < before.restrict.size() ||
      !std::equal(before.restrict.begin(), before.restrict.end(), after.restrict.begin())) {
    __builtin_trap();
  }
  // This also holds when no restriction exists, since an empty list matches any address.
  if (!address.empty() && !tvn::ipMatches(address, after.restrict)) __builtin_trap();

  std::optional<std::string> chat = tvn::adminCfgWithChatRights(content, user);
  if (chat) {
    const tvn::AdminUsers granted = tvn::adminUsers(*chat);
    // AdminUsers holds no rights, so the granted bits cause no difference here.
    if (granted.users != before.users || granted.restrict != before.restrict) __builtin_trap();
  }
  return 0;
}
