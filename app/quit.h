#pragma once
// The program's end on a quit request.
#include <chrono>
#include <functional>

namespace tvn {

// Saves changed player statistics and the players seen (on a thread of its own, waiting at most
// saveLimit; a failure is logged), then closes the file writes: a write that begins from then on waits, and the file
// writes under way may finish (at most writeLimit: admin.cfg is written in place). Then calls
// end. end defaults to ending the process with status 0 after flushing standard output; an end
// that returns (tests) opens the writes again.
void endProgram(const std::function<void()>& end = {}, std::chrono::milliseconds saveLimit = std::chrono::seconds(2),
                std::chrono::milliseconds writeLimit = std::chrono::seconds(2));

}  // namespace tvn
