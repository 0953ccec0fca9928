#include "gamefiles/kvfile.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "core/pattern.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

// Groups: white space ahead of the key, the key, the equals sign with its spacing, the value
// (quoted or bare), and the rest of the line.
const Pattern keyLinePattern(R"re(^(\s*)([A-Za-z_][A-Za-z0-9_]*)(\s*=\s*)("[^"]*"|[^\s/;]*)(.*)$)re");

constexpr size_t backupsKept = 5;

struct KeyLine {
  std::string_view lead;   // kept
  std::string_view key;    // kept
  std::string_view sep;    // kept
  std::string_view value;  // replaced on write
  std::string_view rest;   // kept
};

// Matches one line (without its line ending) against the key-line pattern. Bytes that are not
// UTF-8 (a server name saved in a Windows code page) count as ordinary characters, so such lines
// are still key lines.
std::optional<KeyLine> matchKeyLine(std::string_view line) {
  std::optional<PatternMatch> m = patternFind(keyLinePattern, line);
  if (!m || m->groups.size() < 6) return std::nullopt;
  auto group = [&](size_t i) { return m->took(i) ? m->groups[i] : line.substr(0, 0); };
  return KeyLine{group(1), group(2), group(3), group(4), group(5)};
}

fs::path gameFile(const char* name) { return platform::pathFromText(confView()->JODir) / name; }

// Writers that are waiting for or doing a write, by path; guarded by filesInWriteMu.
std::mutex filesInWriteMu;
std::condition_variable filesInWriteCv;
std::set<std::string> filesInWrite;

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text between the file's name and ".bak", split into what orders it: a time stamp with its
// number ("20261215-143000-2": "20261215-143000", 2), or any other text whole with number 1.
std::pair<std::string_view, unsigned long> backupKey(std::string_view middle) {
  constexpr size_t stampSize = 15;  // YYYYMMDD-HHMMSS
  if (middle.size() > stampSize + 1 && middle[stampSize] == '-' && middle[8] == '-' &&
      isDigits(middle.substr(0, 8)) && isDigits(middle.substr(9, 6))) {
    std::string_view number = middle.substr(stampSize + 1);
    if (isDigits(number) && number.size() <= 9 && number.front() != '0') {
      return {middle.substr(0, stampSize), std::stoul(std::string(number))};
    }
  }
  return {middle, 1};
}

// The highest number among the backups of one second in dir: plain is that second's first name
// ("NAME.YYYYMMDD-HHMMSS.bak", number 1), "-N" before ".bak" numbers the others. 0 when there is
// none, or the folder cannot be listed (the exclusive create still refuses a taken name).
int highestBackupNumber(const fs::path& dir, std::string_view plain) {
  constexpr std::string_view suffix = ".bak";
  const std::string_view stem = plain.substr(0, plain.size() - suffix.size());  // "NAME.YYYYMMDD-HHMMSS"
  Result<std::vector<platform::DirEntry>> listed = platform::listDir(dir.empty() ? fs::path(".") : dir);
  if (listed.err) return 0;
  int highest = 0;
  for (const platform::DirEntry& e : listed.value) {
    std::string_view name = e.name;
    if (name == plain) {
      highest = std::max(highest, 1);
      continue;
    }
    if (!name.starts_with(stem) || !name.ends_with(suffix) || name.size() <= stem.size() + 1 + suffix.size() ||
        name[stem.size()] != '-') {
      continue;
    }
    std::string_view digits = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - suffix.size());
    if (isDigits(digits) && digits.size() <= 9 && digits.front() != '0') {
      highest = std::max(highest, std::stoi(std::string(digits)));
    }
  }
  return highest;
}

// Deletes the oldest "NAME.*.bak" entries beside the file until at most backupsKept remain; the
// backup named keep (the one just made) is never deleted. Failures are ignored: a backup that
// cannot be listed or deleted only costs space.
void pruneBackups(const fs::path& dir, const std::string& fileName, const std::string& keep) {
  const std::string prefix = fileName + ".";
  constexpr std::string_view suffix = ".bak";
  std::vector<std::string> names;
  std::error_code ec;
  const fs::path listed = dir.empty() ? fs::path(".") : dir;
  fs::directory_iterator it(listed, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = platform::pathText(it->path().filename());
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
      names.push_back(std::move(name));
    }
  }
  // Oldest first: by the text between the prefix and ".bak", a stamp's "-N" counted as a number.
  auto key = [&](const std::string& name) {
    return backupKey(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  size_t remaining = names.size();
  for (size_t i = 0; i < names.size() && remaining > backupsKept; ++i) {
    if (names[i] == keep) continue;
    std::error_code removeErr;
    fs::remove(dir / names[i], removeErr);
    --remaining;
  }
}

// A value in its written form: bare when that reads back as the value, else in double quotes.
// quoted: the line's current value is in quotes; more: text follows the value on the line.
std::string writtenValue(std::string_view value, bool quoted, bool more) {
  const bool bareFails = value.find_first_of(" \t\n\v\f\r/;") != std::string_view::npos || (value.empty() && more);
  if (!quoted && !bareFails) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  out.append(value);
  out.push_back('"');
  return out;
}

Result<std::string> kvWriteNow(const fs::path& file, const std::map<std::string, std::string>& changes,
                               const BackupClock& clock) {
  Result<std::string> out;
  Result<std::string> read = platform::readFile(file);
  if (read.err) {
    out.err = read.err;
    return out;
  }
  const std::string& content = read.value;
  const std::string joined = kvApply(content, changes);

  // The backup is as private as the file it copies.
  Result<unsigned> mode = platform::fileMode(file);
  Result<fs::path> backup = writeBackup(file, content, mode.err ? 0600 : mode.value, clock);
  if (backup.err) {
    out.err = backup.err;
    return out;
  }
  pruneBackups(file.parent_path(), platform::pathText(file.filename()), platform::pathText(backup.value.filename()));

  if (Err err = platform::writeFileAtomic(file, joined, mode.err ? 0600 : mode.value)) {
    out.err = err;
    return out;
  }
  out.value = platform::pathText(backup.value.filename());
  return out;
}

}  // namespace

fs::path gameCfgPath() { return gameFile("game.cfg"); }
fs::path iniPath() { return gameFile("NHQHeartbeat.ini"); }
fs::path adminCfgPath() { return gameFile("admin.cfg"); }

std::optional<KvKeyLine> kvKeyLine(std::string_view line) {
  std::optional<KeyLine> kl = matchKeyLine(line);
  if (!kl) return std::nullopt;
  const size_t begin = static_cast<size_t>(kl->value.data() - line.data());
  return KvKeyLine{std::string(kl->key), begin, begin + kl->value.size()};
}

bool kvValueAllowed(std::string_view value) { return value.find_first_of("\"\r\n") == std::string_view::npos; }

std::string kvApply(std::string_view content, const std::map<std::string, std::string>& changes) {
  // Pieces end after each "\n"; the last one holds whatever follows the last newline.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t nl = content.find('\n'); nl != std::string_view::npos; nl = content.find('\n', start)) {
    pieces.emplace_back(content.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  pieces.emplace_back(content.substr(start));

  std::set<std::string, std::less<>> done;
  for (std::string& piece : pieces) {
    std::string_view whole(piece);
    size_t lineLen = whole.find_last_not_of("\r\n");
    lineLen = lineLen == std::string_view::npos ? 0 : lineLen + 1;
    std::string_view line = whole.substr(0, lineLen);
    std::string_view ending = whole.substr(lineLen);
    std::optional<KeyLine> kl = matchKeyLine(line);
    if (!kl) continue;
    auto change = changes.find(std::string(kl->key));
    if (change == changes.end() || done.contains(kl->key)) continue;
    std::string rebuilt;
    rebuilt.reserve(piece.size() + change->second.size() + 2);
    rebuilt.append(kl->lead).append(kl->key).append(kl->sep);
    rebuilt.append(writtenValue(change->second, kl->value.starts_with('"'), !kl->rest.empty()));
    rebuilt.append(kl->rest).append(ending);
    done.insert(change->first);
    piece = std::move(rebuilt);
  }

  // Keys the content lacks go at the end, in byte order (the map's order), with its line ending.
  const std::string lineEnding = content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  for (const auto& [key, value] : changes) {
    if (done.contains(key)) continue;
    std::string& last = pieces.back();
    if (!last.empty() && last.back() != '\n') last += lineEnding;
    pieces.push_back(key + " = " + writtenValue(value, false, false) + lineEnding);
  }

  std::string joined;
  joined.reserve(content.size() + 64);
  for (const std::string& piece : pieces) joined += piece;
  return joined;
}

std::map<std::string, std::string> kvValues(std::string_view text) {
  std::map<std::string, std::string> values;
  for (std::string_view line : splitOn(text, "\n")) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<KeyLine> kl = matchKeyLine(line);
    if (!kl) continue;
    std::string_view value = kl->value;
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    values.emplace(std::string(kl->key), std::string(value));  // the first line of a key wins
  }
  return values;
}

Result<std::string> kvWrite(const fs::path& file, const std::map<std::string, std::string>& changes,
                            const BackupClock& clock) {
  Result<std::string> out;
  for (const auto& [key, value] : changes) {
    if (!kvValueAllowed(value)) {
      out.err = error(fmt::format("the value of {} cannot hold a double quote or a line break", key));
      return out;
    }
  }
  withFileTurn(file, [&] { out = kvWriteNow(file, changes, clock); });
  return out;
}

std::string backupFileName(std::string_view fileName, const std::tm& t, int number) {
  const std::string stamp = fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", t.tm_year + 1900, t.tm_mon + 1,
                                        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  if (number <= 1) return fmt::format("{}.{}.bak", fileName, stamp);
  return fmt::format("{}.{}-{}.bak", fileName, stamp, number);
}

Result<fs::path> writeBackup(const fs::path& file, std::string_view content, unsigned mode, const BackupClock& clock) {
  constexpr int attempts = 100;  // more only when other writers keep taking the next name
  Result<fs::path> r;
  const std::tm stamp = clock ? clock() : platform::localTimeNow();
  const fs::path dir = file.parent_path();
  const std::string fileName = platform::pathText(file.filename());
  int number = highestBackupNumber(dir, backupFileName(fileName, stamp)) + 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    fs::path backup = dir / backupFileName(fileName, stamp, number);
    Err err = platform::createFile(backup, content, mode);
    if (!err) {
      r.value = std::move(backup);
      return r;
    }
    if (err.code != std::errc::file_exists) {
      r.err = err;
      return r;
    }
    number = std::max(number, highestBackupNumber(dir, backupFileName(fileName, stamp))) + 1;
  }
  r.err = error(fmt::format("no free name for a backup of {} was found", fileName));
  return r;
}

void withFileTurn(const fs::path& file, const std::function<void()>& work) {
  const std::string key = platform::pathText(file.lexically_normal());
  {
    std::unique_lock lock(filesInWriteMu);
    filesInWriteCv.wait(lock, [&] { return !filesInWrite.contains(key); });
    filesInWrite.insert(key);
  }
  struct Release {
    const std::string& key;
    ~Release() {
      {
        std::lock_guard lock(filesInWriteMu);
        filesInWrite.erase(key);
      }
      filesInWriteCv.notify_all();
    }
  } release{key};
  work();
}

}  // namespace tvn
