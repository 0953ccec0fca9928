#include "jobs/log.h"

#include "platform/platform.h"

#include <deque>
#include <mutex>

namespace tvn {

namespace {

// A leaf lock: nothing else is locked while it is held.
std::mutex logMu;
std::deque<LogEntry> activityLog;  // oldest first, guarded by logMu

std::string localClock() {
  std::tm tm = platform::localTimeNow();
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void logLine(std::string_view kind, std::string text) {
  LogEntry entry{localClock(), std::move(text), std::string(kind)};
  std::lock_guard lock(logMu);
  activityLog.push_back(std::move(entry));
  while (activityLog.size() > logCapacity) activityLog.pop_front();
}

std::vector<LogEntry> logTail(size_t n) {
  std::lock_guard lock(logMu);
  size_t start = activityLog.size() > n ? activityLog.size() - n : 0;
  return {activityLog.begin() + static_cast<std::ptrdiff_t>(start), activityLog.end()};
}

Json toJson(const LogEntry& e) { return Json{{"t", e.T}, {"text", e.Text}, {"kind", e.Kind}}; }

}  // namespace tvn
