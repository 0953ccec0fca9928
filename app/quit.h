#pragma once
// The program's end on a quit request.
#include <chrono>
#include <functional>

namespace tvn {

// Saves changed player statistics (on a thread of its own, waiting at most saveLimit; a failure
// is logged), then lets a file write under way finish (at most writeLimit: admin.cfg is written
// in place), then calls end. end defaults to ending the process with status 0 after flushing
// standard output.
void endProgram(const std::function<void()>& end = {}, std::chrono::milliseconds saveLimit = std::chrono::seconds(2),
                std::chrono::milliseconds writeLimit = std::chrono::seconds(2));

}  // namespace tvn
