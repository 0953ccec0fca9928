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

std::string gameFile(const char* name) { return (fs::path(confView()->JODir) / name).string(); }

// Writers that are waiting for or doing a write, by path; guarded by filesInWriteMu.
std::mutex filesInWriteMu;
std::condition_variable filesInWriteCv;
std::set<std::string> filesInWrite;

// Deletes the oldest "NAME.*.bak" entries beside the file until at most backupsKept remain.
// Failures are ignored: a backup that cannot be listed or deleted only costs space.
void pruneBackups(const fs::path& dir, const std::string& fileName) {
  const std::string prefix = fileName + ".";
  constexpr std::string_view suffix = ".bak";
  std::vector<std::string> names;
  std::error_code ec;
  const fs::path listed = dir.empty() ? fs::path(".") : dir;
  fs::directory_iterator it(listed, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  size_t remaining = names.size();
  for (size_t i = 0; remaining > backupsKept; ++i, --remaining) {
    std::error_code removeErr;
    fs::remove(dir / names[i], removeErr);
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

Result<std::string> kvWriteNow(const fs::path& file, const std::map<std::string, std::string>& changes) {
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
  const fs::path backup = backupPath(file);
  if (Err err = platform::writeFile(backup, content, mode.err ? 0600 : mode.value)) {
    out.err = err;
    return out;
  }
  pruneBackups(file.parent_path(), file.filename().string());

  if (Err err = platform::writeFileAtomic(file, joined, mode.err ? 0600 : mode.value)) {
    out.err = err;
    return out;
  }
  out.value = backup.filename().string();
  return out;
}

}  // namespace

std::string gameCfgPath() { return gameFile("game.cfg"); }
std::string iniPath() { return gameFile("NHQHeartbeat.ini"); }
std::string adminCfgPath() { return gameFile("admin.cfg"); }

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

Result<std::string> kvWrite(const fs::path& file, const std::map<std::string, std::string>& changes) {
  Result<std::string> out;
  for (const auto& [key, value] : changes) {
    if (!kvValueAllowed(value)) {
      out.err = error(fmt::format("the value of {} cannot hold a double quote or a line break", key));
      return out;
    }
  }
  withFileTurn(file, [&] { out = kvWriteNow(file, changes); });
  return out;
}

std::string backupFileName(std::string_view fileName, const std::tm& t) {
  return fmt::format("{}.{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}.bak", fileName, t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

fs::path backupPath(const fs::path& file) {
  return file.parent_path() / backupFileName(file.filename().string(), platform::localTimeNow());
}

void withFileTurn(const fs::path& file, const std::function<void()>& work) {
  const std::string key = file.lexically_normal().string();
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
