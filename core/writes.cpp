#include "core/writes.h"

#include <condition_variable>
#include <mutex>

namespace tvn {

namespace {
std::mutex writesMu;  // guards inFlight and closed
std::condition_variable writesChanged;  // a write ended, or the writes opened again
int inFlight = 0;
bool closed = false;
thread_local int heldHere = 0;  // writes under way on this thread (only this thread touches it)
}  // namespace

WriteInFlight::WriteInFlight() {
  std::unique_lock lock(writesMu);
  // A write inside one of this thread's own must go on, or the outer one could never end.
  if (heldHere == 0) writesChanged.wait(lock, [] { return !closed; });
  ++inFlight;
  ++heldHere;
}

WriteInFlight::~WriteInFlight() {
  std::lock_guard lock(writesMu);
  --heldHere;
  if (--inFlight == 0) writesChanged.notify_all();
}

bool closeWrites(std::chrono::milliseconds limit) {
  std::unique_lock lock(writesMu);
  closed = true;
  return writesChanged.wait_for(lock, limit, [] { return inFlight == 0; });
}

void openWrites() {
  std::lock_guard lock(writesMu);
  closed = false;
  writesChanged.notify_all();
}

int writesInFlight() {
  std::lock_guard lock(writesMu);
  return inFlight;
}

}  // namespace tvn
