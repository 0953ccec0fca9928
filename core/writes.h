#pragma once
// Writes in flight: every file write of the program holds a WriteInFlight while it runs, so that
// the quit can wait for a write under way instead of cutting it in half, and no write begins
// once the quit has waited for them.
#include <chrono>

namespace tvn {

// Counts one write for its lifetime. While the writes are closed (closeWrites), a new one waits
// here until they open again, which on a quit is never: the process ends first. A write begun
// inside another on the same thread (the rename at the end of a replace) never waits.
struct WriteInFlight {
  WriteInFlight();
  ~WriteInFlight();
  WriteInFlight(const WriteInFlight&) = delete;
  WriteInFlight& operator=(const WriteInFlight&) = delete;
};

// Closes the writes (no new one begins), then waits until none is under way, at most limit; true
// when none was left.
bool closeWrites(std::chrono::milliseconds limit);

// Opens the writes again and lets the waiting ones begin (for a stand-in end that returns).
void openWrites();

// How many writes run now.
int writesInFlight();

}  // namespace tvn
