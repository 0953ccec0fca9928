// TODO: replaced by the game-process implementation.
#include "gameproc/process.h"

namespace tvn {
Err startJO(const std::string&) { return error("starting the game is not available in this build"); }
Err stopJO() { return error("stopping the game is not available in this build"); }
std::vector<std::string> findJOCandidates() { return {}; }
}  // namespace tvn
