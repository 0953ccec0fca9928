#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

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

// One object of n members with distinct names, {"k00000":0,"k00001":0,...}: 11 bytes a member.
std::string wideObject(size_t n) {
  std::string s = "{";
  char member[24];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(member, sizeof member, "%s\"k%05zx\":0", i ? "," : "", i);
    s += member;
  }
  return s + "}";
}

TEST(Json, ParseGivesWhatTheLibraryParserGives) {
  // Objects past the size where names are looked up by index, with names that repeat (the
  // first place and the last value stay) and names that differ only in case (both stay).
  std::string big = R"({"a0":1)";
  for (int i = 1; i < 40; ++i) big += ",\"a" + std::to_string(i) + "\":" + std::to_string(i);
  const std::string repeats = big + R"(,"a3":"again","A3":[1,{"x":2}],"a39":{"k":[]},"a0":null,"a20":{"a20":1}})";
  big += "}";
  const std::string texts[] = {
      R"({"b":1,"a":2,"b":3})",
      R"({"x":{"y":[1,2,{"z":true}]},"x":{"w":false}})",
      R"([{"a":1,"a":{"b":2}},[],{},"\u00e9\ud83d\ude00",-1.5e3,18446744073709551615,-9223372036854775808])",
      big,
      repeats,
      "[" + big + "," + repeats + "]",
      R"("text")",
      "null",
  };
  for (const std::string& t : texts) {
    const Result<Json> got = parseFirstJson(t);
    ASSERT_FALSE(got.err) << t << ": " << got.err.text;
    EXPECT_EQ(got.value.dump(), Json::parse(t).dump()) << t;
  }
  int64_t n = 0;
  ASSERT_TRUE(readInt(parseFirstJson(repeats).value["A3"][1], "X", n));
  EXPECT_EQ(n, 2);
}

TEST(Json, ParseTakesTimeInProportionToTheText) {
  // 700,000 members, 7.7 MB: checking each new name against all earlier ones took hours.
  const size_t members = 700000;
  const std::string text = wideObject(members);
  const auto started = std::chrono::steady_clock::now();
  const Result<Json> r = parseFirstJson(text);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value.size(), members);
  EXPECT_EQ(r.value.back(), 0);
  // Linear time is well under a second in an optimised build; the bound is wide for sanitizer
  // builds on a loaded machine and still far below what the quadratic parse took.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(Json, ParseLimits) {
  struct Case {
    std::string text;
    JsonLimits limits;
    std::string err;  // empty: parses
  };
  const Case cases[] = {
      {R"({"a":1,"b":[2,3]})", {4, 2}, ""},
      {R"({"a":1,"b":[2,3]})", {3, 2}, "too many members"},  // list items count too
      {R"({"a":1,"b":[2,3]})", {4, 1}, "nested too deeply"},
      {R"({"a":1,"a":2,"a":3})", {2, 1}, "too many members"},  // a repeated name counts each time
      {"[[[[]]]]", {100, 4}, ""},
      {"[[[[[]]]]]", {100, 4}, "nested too deeply"},
      {"7", {0, 0}, ""},
      {wideObject(700000), {100000, 32}, "too many members"},
      {std::string(4000000, '[') + std::string(4000000, ']'), {100000, 32}, "nested too deeply"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const Result<Json> r = parseFirstJson(c.text, c.limits);
    EXPECT_EQ(r.err.text, c.err) << c.text.substr(0, 40);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.text.substr(0, 40);
  }
  EXPECT_EQ(parseFirstJson("[1,2]", JsonLimits{2, 1}).value, Json::array({1, 2}));
}

}  // namespace
}  // namespace tvn
