#pragma once
// The game folder's files, and the one reader and writer of the key-value line format that
// game.cfg and NHQHeartbeat.ini share ("key = value // comment"). The writer changes single
// values in place and keeps every other byte of the file.
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/err.h"

namespace tvn {

// Full paths inside the configured game folder, read from the settings at every call.
std::filesystem::path gameCfgPath();
std::filesystem::path iniPath();
std::filesystem::path adminCfgPath();

// Key to value for every key line of the text; the first line of a key wins, and a value in
// double quotes reads without them. Never fails.
std::map<std::string, std::string> kvValues(std::string_view text);

// Where the value sits in a key line (a line without its line ending): the bytes before
// valueBegin (indent, key, equals sign and spacing) and from valueEnd on (the rest of the line)
// are never changed by a write; [valueBegin, valueEnd) is the value as written, quotes included.
struct KvKeyLine {
  std::string key;
  size_t valueBegin = 0;
  size_t valueEnd = 0;
};
// The parts of the line when it is a key line.
std::optional<KvKeyLine> kvKeyLine(std::string_view line);

// Whether the value can be written into a key-value file and read back as it is: it holds no
// double quote, carriage return or line feed.
bool kvValueAllowed(std::string_view value);

// The content with the changed values put in: each key's first key line gets the new value and
// keeps every other byte; keys the content lacks are appended in byte order with the content's
// line ending. A value is written in double quotes when the line's value already was, or when
// the bare form would not read back as written (an empty value with more text after it, or one
// that holds white space, "/" or ";"). Every value must pass kvValueAllowed.
std::string kvApply(std::string_view content, const std::map<std::string, std::string>& changes);

// The local time that stamps a backup's name. An empty clock stands for the local time now.
using BackupClock = std::function<std::tm()>;

// Writes the changed values into the existing file: backup first (writeBackup; the 5 newest are
// kept, the one just made always among them), then the new content through a flushed ".tmp" file
// renamed over the file, which keeps its permissions. Gives the backup's file name (without
// folder). A missing file is an error; it is never created. A value that kvValueAllowed refuses
// is an error, and nothing is written.
Result<std::string> kvWrite(const std::filesystem::path& file, const std::map<std::string, std::string>& changes,
                            const BackupClock& clock = {});

// "NAME.YYYYMMDD-HHMMSS.bak" for the file name and the given local time; from number 2 on
// "NAME.YYYYMMDD-HHMMSS-N.bak", the N-th backup of the same second.
std::string backupFileName(std::string_view fileName, const std::tm& localTime, int number = 1);

// Writes content to a new backup beside the file, stamped by the clock: the name of
// backupFileName with a number above that of every backup of the same second already there (the
// plain name is number 1), so the newest backup of a second always has the highest number. An
// existing entry of a name is never opened, replaced or removed. The backup gets mode less the
// umask's bits and is flushed to disk. Gives the backup's path; on failure no part of a new
// backup is left.
Result<std::filesystem::path> writeBackup(const std::filesystem::path& file, std::string_view content, unsigned mode,
                                          const BackupClock& clock);

// Runs work while no other writer of the same file (same path text) runs; writers of one file
// take turns. No lock is held while work runs. work must not take a turn on the same file again.
void withFileTurn(const std::filesystem::path& file, const std::function<void()>& work);

}  // namespace tvn
