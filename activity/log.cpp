/*
 * Keeps a bounded list of timed lines in memory. logLine appends at the back and trims the front,
 * while logTail copies lines out; both hold logMu, so threads may log and read at the same time.
 */
#include "activity/log.h"

#include "platform/platform.h"

#include <deque>
#include <mutex>

namespace tvn {

namespace {

std::string localClock() {
  std::tm tm = platform::localTimeNow();
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

ActivityLog& activityLog() {
  // Allocated and never freed, so threads still logging while the process exits find it alive.
  static ActivityLog& log = *new ActivityLog;
  return log;
}

void logLine(ActivityLog& log, std::string_view kind, std::string text) {
  LogEntry entry{localClock(), std::move(text), std::string(kind)};
  std::lock_guard lock(log.logMu);
  log.lines.push_back(std::move(entry));
  while (log.lines.size() > logCapacity) log.lines.pop_front();
}

void logLine(std::string_view kind, std::string text) { logLine(activityLog(), kind, std::move(text)); }

std::vector<LogEntry> logTail(ActivityLog& log, size_t n) {
  std::lock_guard lock(log.logMu);
  // With 120 lines and n = 50 the copy starts at index 70; a larger n starts at 0 instead of
  // wrapping below zero.
  size_t start = log.lines.size() > n ? log.lines.size() - n : 0;
  return {log.lines.begin() + static_cast<std::ptrdiff_t>(start), log.lines.end()};
}

std::vector<LogEntry> logTail(size_t n) { return logTail(activityLog(), n); }

Json toJson(const LogEntry& e) { return Json{{"t", e.T}, {"text", e.Text}, {"kind", e.Kind}}; }

}  // namespace tvn
