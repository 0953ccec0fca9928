#pragma once
// The "Game settings" view's routes (login).
#include "core/err.h"
#include "core/json.h"
#include "server/api.h"

namespace tvn {

// GET /api/options: {options: [...] or null when none, running}.
Result<Json> getOptions(const ApiCall& call);
// POST /api/options {changes: {"file:key": text}}: 409 while the game runs, 400 for a body or a
// change that does not pass.
Result<Json> postOptions(const ApiCall& call);

}  // namespace tvn
