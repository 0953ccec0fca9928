#pragma once
// The game folder's files, and the one reader and writer of the key-value line format that
// game.cfg and NHQHeartbeat.ini share ("key = value // comment"). The writer changes single
// values in place and keeps every other byte of the file.
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/err.h"

namespace tvn {

// Full paths inside the configured game folder, read from the settings at every call.
std::string gameCfgPath();
std::string iniPath();
std::string adminCfgPath();

// Key to value for every key line of the text; the first line of a key wins, and a value in
// double quotes reads without them. Never fails.
std::map<std::string, std::string> kvValues(std::string_view text);

// Writes the changed values into the existing file: backup first (the 5 newest are kept), then
// a ".tmp" file renamed over the file. Keys the file lacks are appended. Gives the backup's file
// name (without folder). A missing file is an error; it is never created.
Result<std::string> kvWrite(const std::filesystem::path& file, const std::map<std::string, std::string>& changes);

// "NAME.YYYYMMDD-HHMMSS.bak" for the file name and the given local time.
std::string backupFileName(std::string_view fileName, const std::tm& localTime);
// The backup path of the file, beside it, stamped with the local time now.
std::filesystem::path backupPath(const std::filesystem::path& file);

// Runs work while no other writer of the same file (same path text) runs; writers of one file
// take turns. No lock is held while work runs. work must not take a turn on the same file again.
void withFileTurn(const std::filesystem::path& file, const std::function<void()>& work);

}  // namespace tvn
