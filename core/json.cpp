#include "core/json.h"

#include <limits>
#include <sstream>

#include "core/text.h"

namespace tvn {

std::string dumpJson(const Json& value, int indent) {
  std::string raw = value.dump(indent, ' ', false, Json::error_handler_t::replace);
  // These characters can only appear inside strings, so replacing them everywhere is exact.
  std::string out;
  out.reserve(raw.size() + 16);
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

const Json* memberFold(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), key)) found = &it.value();
  }
  return found;
}

bool readText(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = memberFold(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool readInt(const Json& obj, std::string_view key, int64_t& out) {
  const Json* v = memberFold(obj, key);
  if (!v || v->is_null()) return true;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return false;
    out = v->get<int64_t>();
    return true;
  }
  return false;
}

bool readBool(const Json& obj, std::string_view key, bool& out) {
  const Json* v = memberFold(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool readTextList(const Json& obj, std::string_view key, std::optional<std::vector<std::string>>& out) {
  const Json* v = memberFold(obj, key);
  if (!v) return true;
  if (v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_array()) return false;
  std::vector<std::string> list;
  for (const auto& item : *v) {
    if (!item.is_string()) return false;
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return true;
}

Json textListJson(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  Json arr = Json::array();
  for (const auto& s : *list) arr.push_back(s);
  return arr;
}

Result<Json> parseFirstJson(std::string_view text) {
  Result<Json> r;
  std::istringstream in{std::string(text)};
  try {
    in >> r.value;
  } catch (const Json::exception& e) {
    r.err = error(e.what());
  }
  return r;
}

}  // namespace tvn
