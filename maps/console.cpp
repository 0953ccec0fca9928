/*
 * Cleans and checks a typed command, then sends it as a one-command exchange. consoleSend checks
 * nothing itself, so consoleCommand must come first.
 */
#include "maps/console.h"

#include "activity/log.h"
#include "audit/audit.h"
#include "core/pattern.h"
#include "core/text.h"
#include "rat/conn.h"

namespace tvn {

namespace {

const Pattern controlChar(R"([\x00-\x1f\x7f])");
// The \b limits the match to whole words: "open x" is refused in any letter case, "OPENING"
// passes.
const Pattern connectionWord(R"((?i)^\s*(QUIT|OPEN|CLOSE)\b)");

}  // namespace

Result<std::string> consoleCommand(std::string_view typed) {
  Result<std::string> r;
  // Controls become spaces before the trim, so "PLAYER\nLIST" goes out as the single line "PLAYER
  // LIST".
  r.value = std::string(trimSpace(patternReplaceAll(controlChar, typed, " ")));
  if (r.value.empty() || r.value.size() > consoleLimit) {
    r.err = badInput("Type a command, for example PLAYER LIST");
  } else if (patternMatches(connectionWord, r.value)) {
    r.err = badInput("The connection is managed by Tolvane; QUIT and OPEN are not needed here");
  }
  return r;
}

Result<std::string> consoleSend(const std::string& password, const std::string& command) {
  Result<std::string> r;
  Result<std::vector<std::string>> answers = rat(password, {command});
  if (answers.err) {
    r.err = answers.err;
    return r;
  }
  // An empty answer list is no error: the result is then an empty string.
  if (!answers.value.empty()) r.value = std::move(answers.value.front());
  logf("info", "Console: {}", maskedCommand(command));  // a password typed here stays out of the log
  return r;
}

}  // namespace tvn
