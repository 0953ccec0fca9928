#pragma once
// Asks the simulated game, over a side connection of the test's own, how often it received a
// command.
#include <mutex>
#include <string>
#include <string_view>

#include "core/text.h"
#include "rat/conn.h"

namespace tvn::test {

// How many commands the simulator on port received that equal command; -1 when it cannot be asked.
inline int simReceived(ratConn& side, int port, const char* password, const std::string& command) {
  std::lock_guard lock(side.mu);
  if (!side.conn && side.connect("127.0.0.1", port, "admin", password)) return -1;
  Result<std::string> log = side.send("SIM LOG");
  if (log.err) return -1;
  int n = 0;
  for (std::string_view line : splitOn(log.value, "\n")) {
    line = trimSpace(line);
    size_t colon = line.find(": ");
    if (colon != std::string_view::npos && line.substr(colon + 2) == command) ++n;
  }
  return n;
}

}  // namespace tvn::test
