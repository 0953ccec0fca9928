#pragma once
// The actions: the named live operations the page can ask for, in one table. Each row says what
// the action is called, whether the page may ask for it and needs the game running, how its
// arguments are checked in the request and how the worker carries it out.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "audit/audit.h"
#include "core/err.h"
#include "core/json.h"
#include "jobs/hooks.h"

namespace tvn {

// One action.
struct ActionRow {
  std::string_view name;   // what the page sends as "action"
  std::string_view label;  // shown in the job record and the activity log
  bool fromPage = true;    // false: only the program queues it ("chatround")
  bool needsGame = true;   // refused with a conflict while the game does not run
  // The checked argument table (only the keys the action uses) or the error the user sees. Pure.
  Result<Json> (*validate)(const Json& args) = nullptr;
  // Carries the action out on the worker with the password and checked arguments: the message
  // for the activity log (may be empty) or the error.
  Result<std::string> (*run)(const JobHooks& hooks, const std::string& pw, const Json& args) = nullptr;
  // Called in the request once the arguments passed and the queue has room, before the job is
  // queued (may be null).
  void (*accepted)(const Json& args) = nullptr;
};

// Every action, in a fixed order (18 rows).
std::span<const ActionRow> actionTable();

// The row of that name (exact match), or null.
const ActionRow* findAction(std::string_view name);

// An action the page offers on a player's row: the action, its button and what it does to the
// player ("{name}" stands for the player's name). In the order the page shows them.
struct PlayerActionInfo {
  std::string_view name;
  std::string_view button;
  std::string_view effect;
  bool inMenu;  // offered in the "More" list rather than as a button of its own
};
std::span<const PlayerActionInfo> playerActions();

// Setting name -> kind ("bool", "int", "float"): what the action "set" may change live. Names
// match exactly.
extern const std::map<std::string, std::string> settableKeys;

// The page's view of the table: {"setkeys": {name: kind}, "player_actions": [{name, button,
// effect, menu}]}. The same for the life of the process.
const Json& actionCatalog();

// The label of an action; empty for a name that is not in the table.
std::string actionLabel(std::string_view name);

// An action's line in the audit trail without who and outcome: kind "game" for start and stop,
// "messages" for a round of repeated messages, else "action"; what is the action's label; the
// target is the player or map label the page sent, "key = value" for a setting, the text of a
// chat line.
AuditLine jobAudit(std::string_view name, const Json& args);

// The checked arguments of an action the page may ask for, or the error the user sees ("unknown
// action" for a name that is not in the table or not the page's).
Result<Json> validateAction(std::string_view name, const Json& args);

// Looks the action up and runs it on the worker (see ActionRow::run); "unknown action" for a name
// that is not in the table.
Result<std::string> runJob(const std::string& name, const std::string& pw, const Json& args);

// Called after the action "weaponset" went through, so the weapon list is asked of the server
// again. Set once at start, before the worker runs.
void setOnWeaponsChanged(std::function<void()> hook);

// Where a command is aimed, looked at again inside the hold that sends the command, so that a
// list that changed since it was read cannot turn the command on someone or something else.
struct Place {
  enum Kind { player, mission, playing };
  Kind kind = player;   // a player's slot, a map's place in the rotation, or the map being played
  int64_t index = -1;   // the slot or the place (not used for playing)
  std::string meant;    // what must be there: the player's name, or the map's name or file
  bool exact = false;   // compared byte for byte; otherwise as a label the page showed (cleanLabel, 60 bytes)
};

// Inside a hold of the connection: reads the list again ("PLAYER LIST" for a player, "MISSION
// LIST" for a map) and tells whether the place still holds what was meant. The exchange's error
// when the list could not be read.
Result<bool> placeHolds(const HeldExchange& exchange, const Place& place);

// The label rule: every character but ASCII letters, digits, "_", " ", ".", "!", "(", ")", "-",
// "[" and "]" removed, then cut to at most maxBytes bytes.
std::string cleanLabel(std::string_view text, size_t maxBytes);

}  // namespace tvn
