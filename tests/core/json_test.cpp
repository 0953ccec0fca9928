#include <gtest/gtest.h>

#include "core/json.h"

namespace tvn {
namespace {

TEST(Json, EscapesMarkupCharactersAndKeepsFieldOrder) {
  Json j{{"b", "<a&b>"}, {"a", 1}};
  EXPECT_EQ(dumpJson(j), R"({"b":"\u003ca\u0026b\u003e","a":1})");
  EXPECT_EQ(dumpJson(Json{{"x", "\xff"}}), "{\"x\":\"\xef\xbf\xbd\"}");
}

TEST(Json, MatchesMemberNamesIgnoringCaseAndTakesTheLast) {
  Json j = Json::parse(R"({"Web_Port": 1, "WEB_PORT": 2, "other": 3})");
  int64_t port = 0;
  EXPECT_TRUE(readInt(j, "web_port", port));
  EXPECT_EQ(port, 2);
}

TEST(Json, TypedReadsRefuseTheWrongType) {
  Json j = Json::parse(R"({"n": "9000", "f": 1.5, "big": 18446744073709551615, "s": 5, "l": ["a", 1], "nl": null})");
  int64_t n = 7;
  EXPECT_FALSE(readInt(j, "n", n));
  EXPECT_FALSE(readInt(j, "f", n));
  EXPECT_FALSE(readInt(j, "big", n));
  EXPECT_EQ(n, 7);
  std::string s = "keep";
  EXPECT_FALSE(readText(j, "s", s));
  EXPECT_TRUE(readText(j, "missing", s));
  EXPECT_EQ(s, "keep");
  std::optional<std::vector<std::string>> list = std::vector<std::string>{"x"};
  EXPECT_FALSE(readTextList(j, "l", list));
  EXPECT_TRUE(readTextList(j, "nl", list));
  EXPECT_FALSE(list.has_value());
}

TEST(Json, ParsesOnlyTheFirstValue) {
  auto r = parseFirstJson(R"( {"a":1} trailing garbage)");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value["a"], 1);
  EXPECT_TRUE(parseFirstJson("").err);
  EXPECT_TRUE(parseFirstJson(R"({"a":)").err);
}

}  // namespace
}  // namespace tvn
