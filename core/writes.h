#pragma once
// Writes in flight: every file write of the program holds a WriteInFlight while it runs, so that
// the quit can wait for a write under way instead of cutting it in half.
#include <chrono>

namespace tvn {

// Counts one write for its lifetime.
struct WriteInFlight {
  WriteInFlight();
  ~WriteInFlight();
  WriteInFlight(const WriteInFlight&) = delete;
  WriteInFlight& operator=(const WriteInFlight&) = delete;
};

// Waits until no write is under way, at most limit; true when none was left.
bool waitForWrites(std::chrono::milliseconds limit);

// How many writes run now.
int writesInFlight();

}  // namespace tvn
