/*
 * Answers one page of the names seen. The query text is turned into a SeenQuery, with countParam
 * reading both numbers, and seenPageNow picks the rows. A bad sort word or number ends the request
 * before that lookup.
 */
#include "server/api_players.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/seen.h"
#include "server/instance_keys.h"

namespace tvn {

namespace {

constexpr size_t seenPageDefault = 50;
constexpr size_t seenPageMost = 200;

// A count of the query: fallback when absent or empty, nothing when it is not digits only (a
// value past the largest size counts as the largest).
std::optional<size_t> countParam(const std::string& target, std::string_view name, size_t fallback) {
  std::optional<std::string> raw = queryValue(target, name);
  if (!raw || raw->empty()) return fallback;
  size_t n = 0;
  for (char c : *raw) {
    // Signs, spaces and points are refused too, so "-1" and "1.5" give nothing.
    if (c < '0' || c > '9') return std::nullopt;
    const size_t digit = static_cast<size_t>(c - '0');
    // Tests before multiplying, so n cannot wrap around; once at SIZE_MAX it stays there for all
    // further digits.
    n = n > (SIZE_MAX - digit) / 10 ? SIZE_MAX : n * 10 + digit;
  }
  return n;
}

}  // namespace

Result<Json> getPlayersSeen(const ApiCall& call) {
  SeenQuery query;
  const std::string& target = call.req.target;
  if (std::optional<std::string> q = queryValue(target, "q")) query.q = formDecoded(*q);
  if (std::optional<std::string> sort = queryValue(target, "sort"); sort && !sort->empty()) {
    std::optional<SeenSort> named = seenSortNamed(formDecoded(*sort));
    if (!named) return badInput("Invalid sort");
    query.sort = *named;
  }
  std::optional<size_t> offset = countParam(target, "offset", 0);
  std::optional<size_t> limit = countParam(target, "limit", seenPageDefault);
  if (!offset || !limit) return badInput("Invalid request");
  query.offset = *offset;
  query.limit = std::min(*limit, seenPageMost);

  SeenPage page = seenPageNow(query);
  Json players = Json::array();
  for (const SeenRow& row : page.rows) players.push_back(toJson(row));
  // Reports the limit really used: a request for 500 comes back as 200.
  return Json{{"total", page.total}, {"offset", query.offset}, {"limit", query.limit}, {"players", std::move(players)}};
}

}  // namespace tvn
