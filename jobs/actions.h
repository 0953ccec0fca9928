#pragma once
// The actions: the named live operations the page can ask for. validateAction checks and
// normalises an action's arguments in the request; runJob carries the action out on the worker.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/err.h"
#include "core/json.h"

namespace tvn {

// Action name -> label shown in the job record and the activity log (18 entries).
extern const std::map<std::string, std::string> actionLabels;
// Setting name -> kind ("bool", "int", "float"): what the action "set" may change live. Names
// match exactly.
extern const std::map<std::string, std::string> settableKeys;

// The label of an action; empty for a name that is not in the table.
std::string actionLabel(std::string_view name);

// The checked argument table (only the keys the action uses) or the error the user sees.
// "chatround" is refused: only the repeated-message sender queues it.
Result<Json> validateAction(std::string_view name, const Json& args);

// Carries the action out with the password and checked arguments: the message for the activity
// log (may be empty) or the error. Runs only on the worker.
Result<std::string> runJob(const std::string& name, const std::string& pw, const Json& args);

// Called after the action "weaponset" went through, so the weapon list is asked of the server
// again. Set once at start, before the worker runs.
void setOnWeaponsChanged(std::function<void()> hook);

// The label rule: every character but ASCII letters, digits, "_", " ", ".", "!", "(", ")", "-",
// "[" and "]" removed, then cut to at most maxBytes bytes.
std::string cleanLabel(std::string_view text, size_t maxBytes);

}  // namespace tvn
