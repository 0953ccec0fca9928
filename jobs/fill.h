#pragma once
// The rotation fill: adds every map of the administrator's rotation list that the server lacks.
#include <string>
#include <vector>

#include "core/err.h"
#include "jobs/queue.h"
#include "rat/parse.h"

namespace tvn {

// The maps to send, in list order: entries trimmed; empty ones, ones beginning with "#", ones
// with white space inside, and ones the server has (or that came earlier in the list) left out,
// compared without regard to letter case.
std::vector<std::string> mapsToAdd(const std::vector<std::string>& rotation, const std::vector<Mission>& server);

// Shuffles in place with the system's strong random source (every order equally likely).
Err shuffleStrong(std::vector<std::string>& maps);

// "Rotation filled: A of N maps added", and "; not found: " with the first five maps the server
// did not find (", ..." when there are more). answers[i] is the answer to maps[i].
std::string fillMessage(const std::vector<std::string>& maps, const std::vector<std::string>& answers);

// What the fill did with each map: added ("Entry Added" in its answer) or missed, with the reason
// "the server did not find this map file" ("Not Found"), "the server sent no answer" (no answer, or
// an empty one), or "the server answered: " and the first line of any other answer (at most
// 80 characters, white space at both ends removed). answers[i] is the answer to maps[i].
FillReport fillReport(const std::vector<std::string>& maps, const std::vector<std::string>& answers);

// The "fill" job: refresh, work out the maps, shuffle when asked, send them all as one list with
// the job's progress callback, refresh again; keeps what it did in the job record (noteFill, also
// when there was nothing to send). The message or the error.
Result<std::string> runFill(const std::string& pw, bool shuffle);

}  // namespace tvn
