#pragma once
// The game process.
namespace tvn {
// Whether JointOps.exe runs; asked afresh at each call.
bool joRunning();
}  // namespace tvn
