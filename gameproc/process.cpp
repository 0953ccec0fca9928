#include "gameproc/process.h"

#include "platform/platform.h"

namespace tvn {
bool joRunning() { return platform::gameRunning(); }
}  // namespace tvn
