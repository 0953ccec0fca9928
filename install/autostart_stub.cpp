// TODO: replaced by the autostart implementation.
#include "install/autostart.h"

namespace tvn {
Err setAutostart(bool on) {
  if (on) return error("starting at log-in is not available in this build");
  return {};
}
bool autostartEnabled() { return false; }
}  // namespace tvn
