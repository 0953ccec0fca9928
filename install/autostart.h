#pragma once
// Start of the program at log-in.
#include "core/err.h"

namespace tvn {
// Switches the start at log-in on or off. Switching off never fails.
Err setAutostart(bool on);
// Whether the program starts at log-in.
bool autostartEnabled();
}  // namespace tvn
