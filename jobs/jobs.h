#pragma once
// The job engine's shared record. jobMu guards it; it is held only for short copies and updates.
#include <string>

namespace tvn {

// The password of the most recent successful web login, for the automatic refresher. Never
// cleared, not even by a logout.
void setLastPassword(std::string password);
std::string lastPasswordCopy();

}  // namespace tvn
