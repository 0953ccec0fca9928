#include "gamefiles/admin.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "config/config.h"
#include "core/pattern.h"
#include "core/text.h"
#include "gamefiles/kvfile.h"
#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

const Pattern userNamePattern(R"re(^[A-Za-z0-9_]{2,20}$)re");
const Pattern passwordPattern(R"re(^[\x21-\x7e]{6,40}$)re");
// What may stand after "ip_restrict = ": printable ASCII without spaces, so the value can
// neither end its line nor start another one.
const Pattern restrictValuePattern(R"re(^[\x21-\x7e]{1,64}$)re");

// A new admin.cfg, less the umask's bits; an existing one keeps its permissions.
constexpr unsigned fileMode = 0644;
// Backups of admin.cfg keep old passwords: never more readable than the file, never by others.
constexpr unsigned backupModeMask = 0600;

// Owned by this file: shared by every read of an admin.cfg, held alone by each rewrite from its
// read through backup, write and flush. One lock for every folder's admin.cfg (there is one
// game folder in practice). Held across file I/O on purpose: that is what keeps readers from
// seeing a half-written file.
std::shared_mutex adminCfgMu;

// The last rights read by adminRights, for adminRightsKnown.
struct RightsFact {
  std::mutex rightsFactMu;  // guards everything below
  bool known = false;
  fs::path file;       // the admin.cfg it was read from
  std::string user;    // as asked
  std::string rights;
  uint64_t epoch = 0;  // moves at every rewrite; a read begun before one is not kept
  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds age{3000};
};

RightsFact& rightsFact() {
  static RightsFact f;
  return f;
}

void forgetRights() {
  RightsFact& f = rightsFact();
  std::lock_guard lock(f.rightsFactMu);
  ++f.epoch;
  f.known = false;
}

// The last LAN address learned by lanIP, for lanIPKnown.
struct LanFact {
  std::mutex lanFactMu;  // guards everything below
  bool known = false;
  std::string address;
  std::chrono::steady_clock::time_point at;
};

LanFact& lanFact() {
  static LanFact f;
  return f;
}

constexpr std::chrono::seconds lanFactAge{10};

// Reads an admin.cfg while no rewrite runs.
Result<std::string> readAdminCfg(const fs::path& file) {
  std::shared_lock lock(adminCfgMu);
  return platform::readFile(file);
}

// The fields of the line when, trimmed, it is a user line (not empty, not a "//" comment, no
// "=", at least three fields); empty otherwise.
std::vector<std::string_view> userLineFields(std::string_view line) {
  std::string_view t = trimSpace(line);
  if (t.empty() || t.starts_with("//") || t.find('=') != std::string_view::npos) return {};
  std::vector<std::string_view> fields = splitFields(t);
  if (fields.size() < 3) fields.clear();
  return fields;
}

// Rights as a number: hexadecimal of up to 64 bits, optionally with "0x" in either case.
std::optional<uint64_t> parseRights(std::string_view rights) {
  std::string s = toLower(rights);
  std::string_view digits(s);
  if (digits.starts_with("0x")) digits.remove_prefix(2);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else return std::nullopt;
    if (v > (std::numeric_limits<uint64_t>::max() >> 4)) return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

// A whole decimal number with an optional sign; nothing else around it.
std::optional<int64_t> parseWholeNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative) return v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// Whether a status query on the path succeeds.
bool pathExists(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// Text of the configured admin.cfg, empty when it cannot be read.
std::string readAdminCfgOrEmpty() {
  Result<std::string> r = readAdminCfg(adminCfgPath());
  return r.err ? std::string() : std::move(r.value);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view piece : splitOn(text, "\n")) lines.emplace_back(piece);
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

Err withPrefix(std::string_view prefix, const Err& inner) {
  return systemError(std::string(prefix) + inner.text, inner.code);
}

// Writes content to a new backup of the file and reads it back: the file may only be rewritten
// when its old bytes are safe on disk. Only the backup made here is ever removed again.
Err checkedBackup(const fs::path& file, const std::string& content, const BackupClock& clock) {
  Result<unsigned> mode = platform::fileMode(file);
  Result<fs::path> backup = writeBackup(file, content, (mode.err ? 0600 : mode.value) & backupModeMask, clock);
  Err err = backup.err;
  if (!err) {
    Result<std::string> check = platform::readFile(backup.value);
    if (check.err) err = check.err;
    else if (check.value != content) err = error("the backup does not hold the whole file");
    if (err) {
      std::error_code ignored;
      fs::remove(backup.value, ignored);  // a partial backup would pass for a good one
    }
  }
  return err ? withPrefix("could not make a backup of admin.cfg: ", err) : Err{};
}

Err writeAdminCfg(const fs::path& folder, std::string_view user, std::string_view password,
                  std::string_view ratAddress, const BackupClock& clock) {
  const fs::path file = folder / "admin.cfg";
  Result<std::string> read = platform::readFile(file);
  // Only a missing file counts as empty: any other failure would lose the accounts it holds.
  if (read.err && !platform::isMissing(read.err)) return withPrefix("could not read admin.cfg: ", read.err);
  const std::string content = read.err ? std::string() : std::move(read.value);

  const std::string next = adminCfgWithAccount(content, user, password, ratAddress);

  // The old content is kept beside the file; these backups are not pruned.
  if (!read.err) {
    if (Err err = checkedBackup(file, content, clock)) return err;
  }
  return platform::rewriteFile(file, next, fileMode);
}

Err addChatRights(const fs::path& file, std::string_view user, const BackupClock& clock) {
  Result<std::string> read = platform::readFile(file);
  if (read.err) return withPrefix("could not read admin.cfg: ", read.err);
  const std::string& content = read.value;

  std::optional<std::string> next = adminCfgWithChatRights(content, user);
  if (!next) return error(fmt::format("user {} was not found in admin.cfg", user));

  if (Err err = checkedBackup(file, content, clock)) return err;
  return platform::rewriteFile(file, *next, fileMode);
}

}  // namespace

std::string adminCfgWithAccount(std::string_view content, std::string_view user, std::string_view password,
                                std::string_view ratAddress) {
  std::vector<std::string> lines;
  if (!content.empty()) lines = splitLines(replaceAll(content, "\r\n", "\n"));

  const std::string userLine = std::string(user) + "\t" + std::string(password) + "\tFF";
  bool replaced = false;
  for (std::string& line : lines) {
    std::vector<std::string_view> fields = userLineFields(line);
    if (!fields.empty() && equalFold(fields[0], user)) {
      line = userLine;
      replaced = true;
    }
  }
  while (!lines.empty() && trimSpace(lines.back()).empty()) lines.pop_back();
  if (!replaced) lines.push_back(userLine);

  if (!ratAddress.empty() && patternMatches(restrictValuePattern, ratAddress)) {
    std::vector<std::string> restrict = adminUsers(content).restrict;
    if (!restrict.empty() && !ipMatches(ratAddress, restrict)) {
      lines.push_back("ip_restrict = " + std::string(ratAddress));
    }
  }
  return joinLines(lines, "\r\n") + "\r\n";
}

std::optional<std::string> adminCfgWithChatRights(std::string_view content, std::string_view user) {
  std::vector<std::string> lines = splitLines(replaceAll(content, "\r\n", "\n"));
  bool changed = false;
  for (std::string& line : lines) {
    std::vector<std::string_view> fields = userLineFields(line);
    if (fields.empty() || !equalFold(fields[0], user)) continue;
    const uint64_t rights = parseRights(fields[2]).value_or(0) | 0xFF;
    std::string rebuilt;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) rebuilt += '\t';
      rebuilt += i == 2 ? fmt::format("{:X}", rights) : std::string(fields[i]);
    }
    line = std::move(rebuilt);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return joinLines(lines, "\r\n");
}

AdminUsers adminUsers(std::string_view text) {
  AdminUsers out;
  for (std::string_view line : splitOn(text, "\n")) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    if (line.empty() || line.starts_with("//")) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      std::vector<std::string_view> fields = splitFields(line);
      if (fields.size() >= 3) out.users[toLower(fields[0])] = std::string(fields[1]);
      continue;
    }
    if (equalFold(trimSpace(line.substr(0, eq)), "ip_restrict")) {
      out.restrict.emplace_back(trimSpace(line.substr(eq + 1)));
    }
  }
  return out;
}

bool ipMatches(std::string_view addr, const std::vector<std::string>& list) {
  if (list.empty()) return true;
  for (std::string_view entry : list) {
    if (entry.ends_with('*')) {
      entry.remove_suffix(1);
      if (addr.starts_with(entry)) return true;
    } else if (addr == entry) {
      return true;
    }
  }
  return false;
}

std::string lanIP() {
  std::string address = platform::lanAddress();  // no lock held over the socket
  LanFact& f = lanFact();
  std::lock_guard lock(f.lanFactMu);
  f.known = true;
  f.address = address;
  f.at = std::chrono::steady_clock::now();
  return address;
}

std::string lanIPKnown() {
  LanFact& f = lanFact();
  {
    std::lock_guard lock(f.lanFactMu);
    if (f.known && std::chrono::steady_clock::now() - f.at < lanFactAge) return f.address;
  }
  return lanIP();
}

Json toJson(const AdminInfo& info) {
  Json j = Json::object();
  j["port"] = info.Port;
  j["users"] = textListJson(info.Users);
  j["restrict"] = textListJson(info.Restrict);
  j["ip_allowed"] = info.IPAllowed;
  j["lan_ip"] = info.LANIP;
  j["has_rat"] = info.HasRAT;
  j["has_game_cfg"] = info.HasGameCfg;
  j["has_exe"] = info.HasExe;
  return j;
}

AdminInfo adminInfo(const fs::path& folder) {
  AdminInfo info;
  info.LANIP = lanIP();
  info.HasRAT = pathExists(folder / "RAT.exe");
  info.HasGameCfg = pathExists(folder / "game.cfg");
  info.HasExe = pathExists(platform::gameProgram(folder));  // any letter case

  if (Result<std::string> cfg = platform::readFile(folder / "game.cfg"); !cfg.err) {
    std::map<std::string, std::string> values = kvValues(cfg.value);
    if (auto it = values.find("remote_admin_port"); it != values.end()) {
      info.Port = parseWholeNumber(it->second).value_or(0);
    }
  }
  if (Result<std::string> admin = readAdminCfg(folder / "admin.cfg"); !admin.err) {
    AdminUsers accounts = adminUsers(admin.value);
    if (!accounts.users.empty()) {
      std::vector<std::string> names;
      for (const auto& entry : accounts.users) names.push_back(entry.first);  // the map keeps them sorted
      info.Users = std::move(names);
    }
    if (!accounts.restrict.empty()) info.Restrict = std::move(accounts.restrict);
  }
  info.IPAllowed = ipMatches(info.LANIP, info.Restrict.value_or(std::vector<std::string>{}));
  return info;
}

Result<std::string> adminCfgText(const fs::path& file) { return readAdminCfg(file); }

bool checkPassword(std::string_view typed) {
  if (typed.empty()) return false;
  Result<std::string> read = readAdminCfg(adminCfgPath());
  if (read.err) return false;
  AdminUsers accounts = adminUsers(read.value);
  auto it = accounts.users.find(toLower(confView()->RATUser));
  if (it == accounts.users.end()) return false;
  const std::string& stored = it->second;
  if (stored.size() != typed.size()) return false;
  // Every byte is looked at, so the time taken does not tell where the first difference lies.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(stored[i]) ^ static_cast<unsigned char>(typed[i])));
  }
  return diff == 0;
}

Err checkRATPassword(std::string_view password) {
  if (password.find('=') != std::string_view::npos) return badInput("The password cannot contain =.");
  if (!patternMatches(passwordPattern, password)) return badInput("password: 6 to 40 characters, no spaces");
  return {};
}

Err enableRAT(const fs::path& folder, int64_t port, std::string_view user, std::string_view password,
              std::string_view ratAddress, const BackupClock& clock) {
  if (port < 1024 || port > 65535) return error("choose a port between 1024 and 65535 (for example 40000)");
  if (!patternMatches(userNamePattern, user)) return error("user name: 2 to 20 letters, numbers or _");
  if (Err err = checkRATPassword(password)) return err;
  if (!ratAddress.empty() && !patternMatches(restrictValuePattern, ratAddress)) {
    return error("the Remote Admin address must be one IP address");
  }

  Result<std::string> cfg = kvWrite(folder / "game.cfg", {{"remote_admin_port", std::to_string(port)}}, clock);
  if (cfg.err) return withPrefix("could not update game.cfg: ", cfg.err);

  std::unique_lock lock(adminCfgMu);
  forgetRights();
  Err err = writeAdminCfg(folder, user, password, ratAddress, clock);
  forgetRights();
  return err;
}

std::string adminRights(std::string_view user) {
  RightsFact& f = rightsFact();
  uint64_t epoch = 0;
  {
    std::lock_guard lock(f.rightsFactMu);
    epoch = f.epoch;
  }
  const fs::path file = adminCfgPath();
  std::string rights;
  Result<std::string> read = readAdminCfg(file);  // no fact lock held over the read
  const std::string text = read.err ? std::string() : std::move(read.value);
  for (std::string_view line : splitOn(text, "\n")) {
    std::vector<std::string_view> fields = userLineFields(line);
    if (!fields.empty() && equalFold(fields[0], user)) {
      rights = std::string(fields[2]);
      break;
    }
  }
  std::lock_guard lock(f.rightsFactMu);
  if (f.epoch == epoch) {
    f.known = true;
    f.file = file;
    f.user = std::string(user);
    f.rights = rights;
    f.at = std::chrono::steady_clock::now();
  }
  return rights;
}

std::string adminRightsKnown(std::string_view user) {
  RightsFact& f = rightsFact();
  const fs::path file = adminCfgPath();
  {
    std::lock_guard lock(f.rightsFactMu);
    if (f.known && f.file == file && f.user == user && std::chrono::steady_clock::now() - f.at < f.age) return f.rights;
  }
  return adminRights(user);
}

std::chrono::milliseconds setRightsFactAge(std::chrono::milliseconds age) {
  RightsFact& f = rightsFact();
  std::lock_guard lock(f.rightsFactMu);
  return std::exchange(f.age, age);
}

bool rightsAllowChat(std::string_view rights) {
  std::optional<uint64_t> v = parseRights(rights);
  return v && (*v & 0xFF) == 0xFF;
}

Err setChatRights(std::string_view user, const BackupClock& clock) {
  const fs::path file = adminCfgPath();
  std::unique_lock lock(adminCfgMu);
  forgetRights();
  Err err = addChatRights(file, user, clock);
  forgetRights();
  return err;
}

std::string adminPassword() {
  AdminUsers accounts = adminUsers(readAdminCfgOrEmpty());
  auto it = accounts.users.find(toLower(confView()->RATUser));
  return it == accounts.users.end() ? std::string() : it->second;
}

}  // namespace tvn
