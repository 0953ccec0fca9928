#pragma once
// The audit trail: every change made through Tolvane, kept as JSON Lines in the settings folder
// (audit.jsonl, owner-only), one line per change: when, who, what, on what, and how it ended.
// At the size limit the file moves to audit.1.jsonl (the older ones one place on, audit.4.jsonl
// the oldest kept). A line is written whole with one write, so a crash loses at most the line
// being written; a reader skips a torn or undecodable line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tvn {

// One recorded change.
struct AuditLine {
  int64_t time = 0;     // unix seconds
  std::string who;      // "<address> <session id>", "<address> setup", "<address>" (login), "bot", "messages", "program"
  std::string kind;     // a short word the filter uses: login, action, game, setting, file, rotation, preset, ...
  std::string what;     // what was done, for a person to read
  std::string target;   // the player, map, key or file it was done to; empty when none
  std::string outcome;  // "ok" or the error text
};

inline constexpr uint64_t auditRotateBytes = 5000000;
inline constexpr int auditOlderFiles = 4;  // audit.1.jsonl .. audit.4.jsonl

// The audit file of one settings folder. The program has one (auditStore()); tests build their
// own with a folder, a small size limit and a clock of their own.
struct AuditStore {
  // dir: empty means the settings folder of config.json, asked at each write. rotateAt: the size
  // a write may not take the file past (it rotates first). clock: unix seconds; null is the
  // system's wall clock.
  explicit AuditStore(std::filesystem::path dir = {}, uint64_t limit = auditRotateBytes,
                      std::function<int64_t()> wallClock = nullptr)
      : folder(std::move(dir)), rotateAt(limit), clock(std::move(wallClock)) {}

  const std::filesystem::path folder;
  const uint64_t rotateAt;
  const std::function<int64_t()> clock;

  // The owner of the files: held across one append (with the rotation before it), by design,
  // so lines never interleave and a rotation never races a write. Guards the members below.
  std::mutex auditMu;
  // Whether audit.jsonl is known to end with a line feed (unknown at start and after a failure:
  // its last byte is looked at before the next write).
  std::optional<bool> endsClean;
  bool failing = false;  // the last write failed and was logged; the next success clears it
};

// The process-wide store (never destroyed).
AuditStore& auditStore();

// The folder and the files: n = 0 is audit.jsonl, 1..4 the older ones.
std::filesystem::path auditDir(const AuditStore& store);
std::filesystem::path auditFile(const AuditStore& store, int n);

// Appends the line (its time set from the store's clock when 0). Holds a WriteInFlight; rotates
// first when the line would take the file past the limit; starts on a new line when the file
// ends in a torn line; creates the folder when missing. A failure is logged once in the
// activity log until a write succeeds again, and never reaches the caller.
void audit(AuditStore& store, AuditLine line);
void audit(AuditLine line);

// The line's JSON object as one line of text, without the line feed.
std::string auditJson(const AuditLine& line);
Json toJson(const AuditLine& line);
// One line of the file; nothing when it is torn or not an audit record.
std::optional<AuditLine> parseAuditLine(std::string_view text);

// What a reader asks for; empty members match everything.
struct AuditFilter {
  std::string kind;    // exact
  std::string who;     // case-insensitive substring of who
  std::string player;  // case-insensitive substring of target
  std::string text;    // case-insensitive substring of any member
  std::optional<int64_t> from, to;  // unix seconds, both inclusive
};
bool auditMatches(const AuditLine& line, const AuditFilter& filter);

// The matching lines, newest first, over audit.jsonl and the four older files; at most limit of
// them after skipping offset, and the count of all matches in total.
struct AuditPage {
  size_t total = 0;
  std::vector<AuditLine> lines;
};
AuditPage readAudit(AuditStore& store, const AuditFilter& filter, size_t offset, size_t limit);

// The lines as CSV (RFC 4180: a header row, CRLF line ends, a cell with a comma, quote or line
// break quoted, quotes doubled). A cell that begins with = + - @, a tab or a CR gets a leading '
// so a spreadsheet shows it as text instead of running it as a formula.
std::string auditCsv(const std::vector<AuditLine>& lines);

// ---- secrets ----

inline constexpr std::string_view maskedText = "***";

// Whether a setting or option key names a password (its name holds "pass", any letter case).
bool secretKey(std::string_view key);
// A setting as the audit shows it: "key = value", the value "***" for a password key, and
// "notify_url changed" (no value) for the webhook address.
std::string maskedSetting(std::string_view key, std::string_view value);
// A console command as the audit shows it: the arguments of a command that holds a password
// become "***" (LOGIN and the like: everything after the command word; a command with a word
// naming a password, such as SET join_password x or USER ADD bob PASSWORD x: everything after
// that word).
std::string maskedCommand(std::string_view command);

}  // namespace tvn
