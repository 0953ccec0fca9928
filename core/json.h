#pragma once
// JSON as this program writes and reads it. Objects keep the order in which members were put,
// so records come out in field order; tables are filled from sorted maps and so come out in key
// order. Member names are looked up without regard to letter case.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"

namespace tvn {

using Json = nlohmann::ordered_json;

// Serialises compactly (indent < 0) or with that many spaces per level. "<", ">" and "&" inside
// texts come out as \u003c, \u003e and \u0026; invalid UTF-8 is replaced by U+FFFD.
std::string dumpJson(const Json& value, int indent = -1);

// The member of obj whose name equals key under simple case folding; when several do, the last
// one (as a decoder that assigns members in order ends up with). Null when obj is no object or
// has no such member.
const Json* memberFold(const Json& obj, std::string_view key);

// Typed reads of one member, for decoders. Each returns false when the member is present with a
// value of the wrong type (out is then unchanged); an absent member leaves out unchanged and is
// no failure. JSON null leaves out unchanged, except for lists, where null means absent.
bool readText(const Json& obj, std::string_view key, std::string& out);
bool readInt(const Json& obj, std::string_view key, int64_t& out);
bool readBool(const Json& obj, std::string_view key, bool& out);
// A list of texts; nullopt stands for a list that was never set (JSON null).
bool readTextList(const Json& obj, std::string_view key, std::optional<std::vector<std::string>>& out);

// JSON value of an optional list: null when absent.
Json textListJson(const std::optional<std::vector<std::string>>& list);

// Bounds on a parse of text from outside. members counts object members and list items at every
// level together; depth counts containers nested in one another (the outermost is 1).
struct JsonLimits {
  size_t members = SIZE_MAX;
  size_t depth = SIZE_MAX;
};

// Parses the first JSON value of text; anything after it is not looked at. Takes time in
// proportion to the text's length, however many members an object has: a name that repeats
// keeps its first place and its last value, as in a decoder that assigns members in order.
// With limits, a value that would exceed them is an error ("too many members", "nested too
// deeply") as soon as the parse reaches the member or container past the bound.
Result<Json> parseFirstJson(std::string_view text);
Result<Json> parseFirstJson(std::string_view text, const JsonLimits& limits);

}  // namespace tvn
