#pragma once
// The game options that the "Game settings" view edits: a fixed choice from game.cfg and
// NHQHeartbeat.ini plus every class and weapon availability key that game.cfg holds.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/err.h"
#include "core/json.h"

namespace tvn {

struct Option {
  std::string File;   // "cfg" (game.cfg) or "ini" (NHQHeartbeat.ini)
  std::string Group;  // heading on the page
  std::string Key;    // key in the file
  std::string Label;  // shown on the page and in error messages
  std::string Kind;   // "bool", "int", "text" or "choice"
  int64_t Max = 0;    // "text": the greatest length in bytes
  std::vector<std::pair<std::string, std::string>> Choices;  // "choice": code and label
  std::string Value;  // the current value in the file
};

// Keys: file, group, key, label, kind, max (left out when 0), choices (left out when empty, as
// [code, label] pairs), value.
Json toJson(const Option& o);

// The options with their current values, in the order the page shows them.
Result<std::vector<Option>> optionSchema();

// Checks and writes changes, keyed by "file:key" (for example "cfg:game_name"). Nothing is
// written unless every change passes. Gives the backup file names made, joined by ", ", and logs
// the save.
Result<std::string> saveOptions(const std::map<std::string, std::string>& changes);

}  // namespace tvn
