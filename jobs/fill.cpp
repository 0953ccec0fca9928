/*
 * Turns the configured rotation list into MISSION ADD commands for the maps the server lacks and
 * reads the answers back by position. runFill drives it: it refreshes the live state, compares
 * through mapsToAdd, shuffles when asked, sends one batch, then hands the same maps and answers to
 * fillReport for the job record and to fillMessage for the returned text.
 */
#include "jobs/fill.h"

#include <fmt/format.h>

#include <cstdint>
#include <set>
#include <string_view>

#include "config/config.h"
#include "core/text.h"
#include "jobs/hooks.h"
#include "jobs/queue.h"
#include "jobs/refresh.h"
#include "live/state.h"
#include "platform/platform.h"

namespace tvn {

std::vector<std::string> mapsToAdd(const std::vector<std::string>& rotation, const std::vector<Mission>& server) {
  // Holds lower-case names, first the server's and then each accepted entry, so one insert catches
  // both a map already there and a repeat: with "A.bms" on the server, "a.BMS" is skipped.
  std::set<std::string> have;
  for (const Mission& m : server) have.insert(toLower(m.File));
  std::vector<std::string> out;
  for (const std::string& entry : rotation) {
    const std::string map(trimSpace(entry));
    if (map.empty() || map[0] == '#' || splitFields(map).size() > 1) continue;
    if (!have.insert(toLower(map)).second) continue;
    out.push_back(map);
  }
  return out;
}

Err shuffleStrong(std::vector<std::string>& maps) {
  for (size_t i = maps.size(); i-- > 1;) {
    // Rejection sampling keeps j uniform over 0..i.
    const uint64_t bound = i + 1;
    // The largest multiple of bound that fits; draws at or above it are thrown away, as they could
    // favour small remainders. For bound 2 that is UINT64_MAX - 1, so only the top two values are
    // redrawn.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t r = 0;
    do {
      if (!platform::strongRandom(reinterpret_cast<unsigned char*>(&r), sizeof r))
        return error("could not shuffle: the system gave no random bytes");
    } while (r >= limit);
    std::swap(maps[i], maps[r % bound]);
  }
  return {};
}

std::string fillMessage(const std::vector<std::string>& maps, const std::vector<std::string>& answers) {
  size_t added = 0;
  std::vector<std::string> notFound;
  for (size_t i = 0; i < maps.size() && i < answers.size(); ++i) {
    if (answers[i].find("Entry Added") != std::string::npos) {
      ++added;
    } else if (answers[i].find("Not Found") != std::string::npos) {
      notFound.push_back(maps[i]);
    }
  }
  // Answers with neither phrase are in neither count, so added and not found can sum to less than
  // the maps sent.
  std::string msg = fmt::format("Rotation filled: {} of {} maps added", added, maps.size());
  if (!notFound.empty()) {
    msg += "; not found: ";
    for (size_t i = 0; i < notFound.size() && i < 5; ++i) msg += (i ? ", " : "") + notFound[i];
    if (notFound.size() > 5) msg += ", ...";
  }
  return msg;
}

FillReport fillReport(const std::vector<std::string>& maps, const std::vector<std::string>& answers) {
  FillReport report;
  report.Sent = static_cast<int64_t>(maps.size());
  // Each map ends up either counted in Added or listed in Missed, so the two sum to Sent.
  for (size_t i = 0; i < maps.size(); ++i) {
    if (i >= answers.size()) {
      report.Missed.push_back({maps[i], "the server sent no answer"});
    } else if (answers[i].find("Entry Added") != std::string::npos) {
      ++report.Added;
    } else if (answers[i].find("Not Found") != std::string::npos) {
      report.Missed.push_back({maps[i], "the server did not find this map file"});
    } else {
      const std::string_view answer = answers[i];
      const std::string_view line = trimSpace(answer.substr(0, answer.find_first_of("\r\n")));
      report.Missed.push_back({maps[i], line.empty() ? "the server sent no answer"
                                                     : "the server answered: " + std::string(cutCodePoints(line, 80))});
    }
  }
  return report;
}

Result<std::string> runFill(const std::string& pw, bool shuffle) {
  // Comes first because the comparison below uses the live state's mission list.
  if (Err e = doRefresh(pw)) return {{}, e};
  const GameState state = liveStateCopy();
  const Config conf = getConf();
  std::vector<std::string> maps =
      mapsToAdd(conf.Rotation.value_or(std::vector<std::string>{}), state.Missions.value_or(std::vector<Mission>{}));
  if (maps.empty()) {
    noteFill({});
    return {"All maps from your rotation list are already in the server rotation", {}};
  }
  if (shuffle) {
    if (Err e = shuffleStrong(maps)) return {{}, e};
  }
  std::vector<std::string> commands;
  commands.reserve(maps.size());
  for (const std::string& m : maps) commands.push_back("MISSION ADD " + m);
  auto answers = jobHooks().rat(pw, commands, jobProgress());
  // Returning here leaves the previous fill report in the job record.
  if (answers.err) return {{}, answers.err};
  noteFill(fillReport(maps, answers.value));
  (void)doRefresh(pw);
  return {fillMessage(maps, answers.value), {}};
}

}  // namespace tvn
