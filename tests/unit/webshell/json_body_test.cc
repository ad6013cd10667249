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
  // Digits inside strings are text, not a number.
  EXPECT_TRUE(parse_json_body("[\"" + std::string(1000, '1') + "\\\"1\"," + std::string(256, '1') + "]"));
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
      {"[" + std::string(257, '1') + "]", "a JSON number longer than 256 characters"},
      {"{\"a\":-" + std::string(300, '0') + "}", "a JSON number longer than 256 characters"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_body(c.body);
    ASSERT_FALSE(parsed) << c.body.substr(0, 40);
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << parsed.error();
  }
}

TEST(JsonBody, LimitsAreParameters) {
  EXPECT_TRUE(parse_json_body(nested(3), {.max_depth = 3}));
  EXPECT_FALSE(parse_json_body(nested(4), {.max_depth = 3}));
  // Every value counts, containers, members and the root included.
  EXPECT_EQ(*parse_json_body(R"({"a":[1,{}],"b":null})", {.max_values = 5}),
            nlohmann::json::parse(R"({"a":[1,{}],"b":null})"));
  EXPECT_FALSE(parse_json_body(R"({"a":[1,{}],"b":null})", {.max_values = 4}));
  EXPECT_TRUE(parse_json_body("[-1.5e+10]", {.max_number_chars = 8}));
  EXPECT_FALSE(parse_json_body("[-1.5e+100]", {.max_number_chars = 8}));
}

// The worst shapes for the parsed document: many tiny values. Each is refused at the first
// value over the count, whatever the body's size; values with long text are not limited by
// the count, and duplicate keys keep only the last value.
TEST(JsonBody, RefusesManyValuesAndKeepsLongText) {
  auto many = [](const std::string& item, std::size_t n) {
    std::string body = "[";
    for (std::size_t i = 0; i < n; ++i) body += (i ? "," : "") + item;
    return body + "]";
  };
  const std::size_t limit = kMaxJsonValues;
  for (const char* item : {"{}", "[]", "0", "\"\"", "null", "[[[[[[[[]]]]]]]]"}) {
    EXPECT_TRUE(parse_json_body(many(item, 1000))) << item;
    auto refused = parse_json_body(many(item, limit));  // one more: the array around them
    ASSERT_FALSE(refused) << item;
    EXPECT_EQ(refused.error(), "invalid call arguments: more than 262144 JSON values") << item;
  }
  EXPECT_TRUE(parse_json_body(many("1", limit - 1)));
  std::string members = "{";
  for (std::size_t i = 0; i < limit; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  EXPECT_FALSE(parse_json_body(members + "}"));

  std::string text(1u << 20, 'A');
  auto long_text = parse_json_body("{\"data\":\"" + text + "\"}");
  ASSERT_TRUE(long_text);
  EXPECT_EQ((*long_text)["data"].get_ref<const std::string&>().size(), text.size());
  EXPECT_EQ(*parse_json_body(R"({"a":{"x":[1,2]},"a":3})"), nlohmann::json({{"a", 3}}));
}

}  // namespace
}  // namespace webshell::detail
