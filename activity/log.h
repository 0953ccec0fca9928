#pragma once
// The activity log: the newest 120 lines, kept in memory, shown on the page.
#include <fmt/format.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tvn {

struct LogEntry {
  std::string T;     // local time, HH:MM:SS
  std::string Text;
  std::string Kind;  // "info", "ok" or "err"
};

inline constexpr size_t logCapacity = 120;

// The activity log of one program. The program has one (activityLog()); tests build their own.
struct ActivityLog {
  std::mutex logMu;  // guards lines; a leaf lock: nothing else is locked while it is held
  std::deque<LogEntry> lines;  // oldest first
};

// The process-wide log (never destroyed).
ActivityLog& activityLog();

// Appends one line; the oldest lines go once there are more than 120.
void logLine(ActivityLog& log, std::string_view kind, std::string text);
void logLine(std::string_view kind, std::string text);

template <class... Args>
void logf(std::string_view kind, fmt::format_string<Args...> format, Args&&... args) {
  logLine(kind, fmt::format(format, std::forward<Args>(args)...));
}

// The newest n lines, oldest first (a copy).
std::vector<LogEntry> logTail(ActivityLog& log, size_t n);
std::vector<LogEntry> logTail(size_t n);

Json toJson(const LogEntry& e);

}  // namespace tvn
