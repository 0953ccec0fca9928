#include "audit/audit.h"

#include <chrono>
#include <cstdio>

#include "activity/log.h"
#include "config/config.h"
#include "core/text.h"
#include "core/writes.h"
#include "platform/platform.h"

namespace tvn {

AuditStore& auditStore() {
  static AuditStore* store = new AuditStore();
  return *store;
}

std::filesystem::path auditDir(const AuditStore& store) {
  return store.folder.empty() ? appDataDir() : store.folder;
}

std::filesystem::path auditFile(const AuditStore& store, int n) {
  return auditDir(store) / (n == 0 ? std::string("audit.jsonl") : "audit." + std::to_string(n) + ".jsonl");
}

Json toJson(const AuditLine& line) {
  Json j = Json::object();
  j["time"] = line.time;
  j["who"] = line.who;
  j["kind"] = line.kind;
  j["what"] = line.what;
  j["target"] = line.target;
  j["outcome"] = line.outcome;
  return j;
}

std::string auditJson(const AuditLine& line) {
  // Texts from outside may hold invalid bytes; the JSON writer refuses those.
  AuditLine clean{line.time, validUTF8(line.who), validUTF8(line.kind), validUTF8(line.what),
                  validUTF8(line.target), validUTF8(line.outcome)};
  return dumpJson(toJson(clean));
}

std::optional<AuditLine> parseAuditLine(std::string_view text) {
  text = trimSpace(text);
  if (text.empty() || text.front() != '{' || text.back() != '}') return std::nullopt;
  Result<Json> parsed = parseFirstJson(text);
  if (parsed.err || !parsed.value.is_object()) return std::nullopt;
  const Json& j = parsed.value;
  AuditLine line;
  const Json* time = memberFold(j, "time");
  if (!time || !time->is_number_integer()) return std::nullopt;
  line.time = time->get<int64_t>();
  if (!readText(j, "who", line.who) || !readText(j, "kind", line.kind) || !readText(j, "what", line.what) ||
      !readText(j, "target", line.target) || !readText(j, "outcome", line.outcome))
    return std::nullopt;
  return line;
}

namespace {

int64_t wallNow(const AuditStore& store) {
  if (store.clock) return store.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Moves audit.jsonl to audit.1.jsonl and each older file one place on; audit.4.jsonl is
// replaced by audit.3.jsonl, so the oldest is dropped. A missing file is no error.
Err rotate(const AuditStore& store) {
  for (int n = auditOlderFiles - 1; n >= 0; --n) {
    Err e = platform::replaceFile(auditFile(store, n), auditFile(store, n + 1));
    if (e && !platform::isMissing(e)) return e;
  }
  return {};
}

// Whether the file is missing or ends with a line feed (a torn last line does not).
Result<bool> endsWithLineFeed(const std::filesystem::path& file) {
  Result<std::string> bytes = platform::readFile(file);
  if (bytes.err) {
    if (platform::isMissing(bytes.err)) return {true, {}};
    return {false, bytes.err};
  }
  return {bytes.value.empty() || bytes.value.back() == '\n', {}};
}

// One append, under auditMu.
Err appendLine(AuditStore& store, const std::string& text) {
  const std::filesystem::path file = auditFile(store, 0);
  std::optional<platform::FileStamp> stamp = platform::fileStamp(file);
  if (stamp && stamp->size > 0 && stamp->size + text.size() + 2 > store.rotateAt) {
    if (Err e = rotate(store)) return e;
    store.endsClean = true;
  }
  if (!store.endsClean) {
    Result<bool> clean = endsWithLineFeed(file);
    if (clean.err) return clean.err;
    store.endsClean = clean.value;
  }
  // The whole line in one write: a crash leaves it whole or torn, never mixed with another.
  std::string bytes = *store.endsClean ? std::string() : std::string("\n");
  bytes += text;
  bytes += '\n';
  Err e = platform::appendFile(file, bytes, 0600, true);
  if (e && platform::isMissing(e)) {
    if (Err made = platform::makeDirs(auditDir(store), 0755)) return made;
    e = platform::appendFile(file, bytes, 0600, true);
  }
  store.endsClean = e ? std::nullopt : std::optional<bool>(true);
  return e;
}

}  // namespace

void audit(AuditStore& store, AuditLine line) {
  if (line.time == 0) line.time = wallNow(store);
  if (line.outcome.empty()) line.outcome = "ok";
  const std::string text = auditJson(line);
  Err failed;
  bool report = false;
  {
    WriteInFlight writing;
    std::lock_guard lock(store.auditMu);
    failed = appendLine(store, text);
    report = failed && !store.failing;
    store.failing = static_cast<bool>(failed);
  }
  if (report) logf("err", "Could not write the audit trail: {}", failed.text);
}

void audit(AuditLine line) { audit(auditStore(), std::move(line)); }

namespace {

bool containsLower(std::string_view haystackLower, std::string_view needleLower) {
  return haystackLower.find(needleLower) != std::string_view::npos;
}

}  // namespace

bool auditMatches(const AuditLine& line, const AuditFilter& f) {
  if (!f.kind.empty() && line.kind != f.kind) return false;
  if (f.from && line.time < *f.from) return false;
  if (f.to && line.time > *f.to) return false;
  if (!f.who.empty() && !containsLower(toLower(line.who), toLower(f.who))) return false;
  if (!f.player.empty() && !containsLower(toLower(line.target), toLower(f.player))) return false;
  if (!f.text.empty()) {
    const std::string needle = toLower(f.text);
    const std::string all = toLower(line.who + "\n" + line.kind + "\n" + line.what + "\n" + line.target + "\n" + line.outcome);
    // Each member on its own: a match may not span two of them.
    bool found = false;
    for (std::string_view part : splitOn(all, "\n")) found = found || containsLower(part, needle);
    if (!found) return false;
  }
  return true;
}

AuditPage readAudit(AuditStore& store, const AuditFilter& filter, size_t offset, size_t limit) {
  // The files are read without auditMu (no lock across file reads): a rotation at the same moment
  // may show a line twice or miss it in this one answer.
  AuditPage page;
  for (int n = 0; n <= auditOlderFiles; ++n) {
    Result<std::string> bytes = platform::readFile(auditFile(store, n));
    if (bytes.err) continue;
    std::vector<std::string_view> lines = splitOn(bytes.value, "\n");
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      std::optional<AuditLine> line = parseAuditLine(*it);
      if (!line || !auditMatches(*line, filter)) continue;
      if (page.total >= offset && page.lines.size() < limit) page.lines.push_back(std::move(*line));
      ++page.total;
    }
  }
  return page;
}

namespace {

std::string csvCell(std::string_view text) {
  std::string cell;
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r'))
    cell = "'";
  cell += text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  return "\"" + replaceAll(cell, "\"", "\"\"") + "\"";
}

// The time as the reader's spreadsheet takes it: UTC, "YYYY-MM-DD HH:MM:SS".
std::string utcText(int64_t unix) {
  using namespace std::chrono;
  const sys_seconds t{seconds(unix)};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return out;
}

}  // namespace

std::string auditCsv(const std::vector<AuditLine>& lines) {
  std::string out = "time,time_utc,who,kind,what,target,outcome\r\n";
  for (const AuditLine& l : lines) {
    out += std::to_string(l.time) + "," + utcText(l.time);
    for (const std::string* cell : {&l.who, &l.kind, &l.what, &l.target, &l.outcome}) out += "," + csvCell(*cell);
    out += "\r\n";
  }
  return out;
}

bool secretKey(std::string_view key) { return toLower(key).find("pass") != std::string::npos; }

std::string maskedSetting(std::string_view key, std::string_view value) {
  if (equalFold(key, "notify_url") || equalFold(key, "NotifyURL")) return std::string(key) + " changed";
  return std::string(key) + " = " + (secretKey(key) ? std::string(maskedText) : std::string(value));
}

std::string maskedCommand(std::string_view command) {
  // Command words whose every argument is a secret (a login with a user and a password).
  static const char* const loginWords[] = {"LOGIN", "PASSWORD", "PASSWD", "PASS", "AUTH"};
  std::vector<std::string_view> words = splitFields(command);
  if (words.empty()) return std::string(command);
  size_t keep = words.size();  // the words shown as typed; the rest become one "***"
  for (const char* w : loginWords)
    if (equalFold(words[0], w)) keep = 1;
  for (size_t i = 0; i < words.size() && i < keep; ++i)
    if (secretKey(words[i])) keep = i + 1;
  std::string out;
  for (size_t i = 0; i < keep; ++i) out += (i ? " " : "") + std::string(words[i]);
  if (keep < words.size()) out += " " + std::string(maskedText);
  return out;
}

}  // namespace tvn
