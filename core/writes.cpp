#include "core/writes.h"

#include <condition_variable>
#include <mutex>

namespace tvn {

namespace {
std::mutex writesMu;  // guards inFlight
std::condition_variable writesDone;
int inFlight = 0;
}  // namespace

WriteInFlight::WriteInFlight() {
  std::lock_guard lock(writesMu);
  ++inFlight;
}

WriteInFlight::~WriteInFlight() {
  std::lock_guard lock(writesMu);
  if (--inFlight == 0) writesDone.notify_all();
}

bool waitForWrites(std::chrono::milliseconds limit) {
  std::unique_lock lock(writesMu);
  return writesDone.wait_for(lock, limit, [] { return inFlight == 0; });
}

int writesInFlight() {
  std::lock_guard lock(writesMu);
  return inFlight;
}

}  // namespace tvn
