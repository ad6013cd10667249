#include <gtest/gtest.h>

#include "json_body.h"

namespace webshell::detail {
namespace {

std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonBody, AcceptsJsonWithinTheDepthLimit) {
  EXPECT_TRUE(parse_json_body("")->is_null());
  EXPECT_EQ(*parse_json_body(R"({"a":[1,"x"]})"), nlohmann::json({{"a", {1, "x"}}}));
  EXPECT_EQ(*parse_json_body("\"\\u00e9\""), "é");
  EXPECT_TRUE(parse_json_body(nested(128)));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_json_body("[\"" + std::string(1000, '[') + "\\\"[[\"]"));
}

TEST(JsonBody, RefusesBadOrTooDeepBodies) {
  struct Case {
    std::string body;
    const char* says;
  };
  const Case cases[] = {
      {nested(129), "nested deeper than 128"},
      {std::string(1'000'000, '['), "nested deeper than 128"},  // one pass, no recursion
      {"{\"a\":" + nested(200, '[', ']') + "}", "nested deeper than 128"},
      {"{", "not valid JSON"},
      {"[1,]", "not valid JSON"},
      {"nul", "not valid JSON"},
      {"{} {}", "not valid JSON"},
      {"\"\xff\"", "not valid JSON"},  // not UTF-8
      {"'a'", "not valid JSON"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_body(c.body);
    ASSERT_FALSE(parsed) << c.body.substr(0, 40);
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << parsed.error();
  }
}

TEST(JsonBody, LimitIsAParameter) {
  EXPECT_TRUE(parse_json_body(nested(3), 3));
  EXPECT_FALSE(parse_json_body(nested(4), 3));
}

}  // namespace
}  // namespace webshell::detail
