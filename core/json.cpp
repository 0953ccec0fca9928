#include "core/json.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

namespace {

// Builds the value from the parser's events. Members go straight to the end of their object's
// list; a name is looked up among the earlier ones by a scan while the object is small and by a
// hash index once it has grown, so no object costs more than its length.
struct JsonBuilder {
  // An object or list that is still open, and for an object the index of its member names.
  struct Open {
    Json* value;
    std::unordered_map<std::string, size_t> names;  // filled from indexFrom members on
  };
  static constexpr size_t indexFrom = 16;

  JsonLimits limits;
  Json root;
  std::vector<Open> open;
  Json* slot = nullptr;  // the member named by the last key, which the next value fills
  size_t members = 0;
  std::string fail;

  bool count() {
    if (++members <= limits.members) return true;
    fail = "too many members";
    return false;
  }

  // Puts v where the parse stands: the top, the next list item or the member just named.
  Json* place(Json&& v) {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *open.back().value;
    if (top.is_array()) {
      if (!count()) return nullptr;
      Json::array_t& items = top.get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot = std::move(v);
    return slot;
  }

  bool scalar(Json&& v) { return place(std::move(v)) != nullptr; }

  bool startContainer(Json&& empty) {
    if (open.size() + 1 > limits.depth) {
      fail = "nested too deeply";
      return false;
    }
    Json* at = place(std::move(empty));
    if (!at) return false;
    open.push_back(Open{at, {}});
    return true;
  }

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  bool string(std::string& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return scalar(Json(std::move(v))); }
  bool start_object(size_t) { return startContainer(Json::object()); }
  bool start_array(size_t) { return startContainer(Json::array()); }
  bool end_object() {
    open.pop_back();
    return true;
  }
  bool end_array() {
    open.pop_back();
    return true;
  }

  bool key(std::string& name) {
    if (!count()) return false;
    Open& o = open.back();
    Json::object_t::Container& list = o.value->get_ref<Json::object_t&>();
    if (list.size() < indexFrom) {
      for (auto& member : list) {
        if (member.first == name) {
          slot = &member.second;
          return true;
        }
      }
    } else {
      if (o.names.empty()) {
        for (size_t i = 0; i < list.size(); ++i) o.names.emplace(list[i].first, i);
      }
      const auto [at, added] = o.names.emplace(name, list.size());
      if (!added) {
        slot = &list[at->second].second;
        return true;
      }
    }
    list.emplace_back(std::move(name), Json());
    slot = &list.back().second;
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    fail = e.what();
    return false;
  }
};

}  // namespace

Result<Json> parseFirstJson(std::string_view text) { return parseFirstJson(text, JsonLimits{}); }

Result<Json> parseFirstJson(std::string_view text, const JsonLimits& limits) {
  JsonBuilder builder;
  builder.limits = limits;
  Result<Json> r;
  if (Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, false)) {
    r.value = std::move(builder.root);
  } else {
    r.err = error(builder.fail.empty() ? "could not read JSON" : builder.fail);
  }
  return r;
}

}  // namespace tvn
