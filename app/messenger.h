#pragma once
// The messenger of repeated messages wired to the live program.
#include "chat/messages.h"

namespace tvn {

// The live dependencies (settings, the game process, the game state, admin.cfg, the job queue).
messengerDeps liveMessengerDeps();
// Starts the messenger on a thread of its own, once, for the life of the process.
void startMessenger();

}  // namespace tvn
