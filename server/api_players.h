#pragma once
// The players' routes (login): every name seen, paged.
#include "core/err.h"
#include "core/json.h"
#include "server/api.h"

namespace tvn {

// GET /api/players/seen?q=&sort=&offset=&limit=: the names seen that hold q (any letter case,
// trimmed; percent-encoded as a form sends it), ordered by sort (last_seen by default,
// first_seen, name, visits, time, kills, deaths), offset names in (default 0), at most limit of
// them (default 50, cut to 200): {total, offset, limit, players: [{name, first_seen, last_seen,
// visits, seconds, kills, deaths, present, index}]}. 400 "Invalid sort" for another sort word,
// 400 "Invalid request" for an offset or limit that is not a whole number of at least 0.
Result<Json> getPlayersSeen(const ApiCall& call);

}  // namespace tvn
