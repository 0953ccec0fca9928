#pragma once
// The program's background tasks, started from one list.

namespace tvn {

// Starts every background task once, for the life of the process, in this order: the job
// worker, the automatic refresher, the repeated messages, the chat bot (its sender and its poll),
// the players seen, the history recorder and the add-on check schedule. A second call does nothing.
void startBackgroundTasks();

}  // namespace tvn
