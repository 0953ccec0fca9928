#pragma once
// The console: one raw Remote Admin command typed by the administrator.
#include <string>
#include <string_view>

#include "core/err.h"

namespace tvn {

inline constexpr size_t consoleLimit = 200;  // bytes of one command

// The command as it will be sent: control characters made spaces, white space at both ends
// removed. Refuses an empty command, one longer than 200 bytes, and one whose first word is
// QUIT, OPEN or CLOSE (the program manages the connection itself).
Result<std::string> consoleCommand(std::string_view typed);

// Sends the checked command with the password and gives the server's answer. The caller makes
// sure the game runs. A command the server answered is logged, its password masked (maskedCommand).
Result<std::string> consoleSend(const std::string& password, const std::string& command);

}  // namespace tvn
