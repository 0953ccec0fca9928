// The API body reader over any request body: it gives a JSON value or an error, never more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json.h"
#include "server/api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tvn::HttpRequest req;
  req.method = "POST";
  req.body.assign(reinterpret_cast<const char*>(data), size);
  tvn::Result<tvn::Json> any = tvn::readBody(req);
  if (!any.err) (void)tvn::dumpJson(any.value);
  tvn::Result<tvn::Json> obj = tvn::readBodyObject(req);
  if (!obj.err) {
    if (!obj.value.is_object()) __builtin_trap();
    std::string text;
    bool flag = false;
    int64_t number = 0;
    std::optional<std::vector<std::string>> list;
    (void)tvn::readText(obj.value, "name", text);
    (void)tvn::readBool(obj.value, "on", flag);
    (void)tvn::readInt(obj.value, "port", number);
    (void)tvn::readTextList(obj.value, "rotation", list);
  }
  return 0;
}
