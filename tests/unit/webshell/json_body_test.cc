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
      {"{\"a\":-0." + std::string(300, '0') + "}", "a JSON number longer than 256 characters"},
      // A string that ends in an escaped backslash ends at the quote after it, short or long.
      {"[\"a\\\\\"," + std::string(257, '1') + "]", "a JSON number longer than 256 characters"},
      {"[\"" + std::string(40, 'a') + "\\\\\"," + std::string(257, '1') + "]",
       "a JSON number longer than 256 characters"},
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
  // Reading stops at the first value over a limit, whichever limit a later one breaks.
  auto first = parse_json_body("[1,2," + std::string(300, '3') + "]", {.max_values = 2});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "invalid call arguments: more than 2 JSON values");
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

// The body reader is our own, for speed on long text; it must read every body as the JSON
// library does: the same value, or a refusal where the library refuses.
TEST(JsonBody, ReadsAsTheJsonLibraryDoes) {
  const std::string cases[] = {
      // literals, blanks and what may follow a value
      "true", "false", "null", " \t\r\n[ 1 , 2 ]\n", "[1 2]", "[1,]", "{,}", "[,1]", "tru",
      "nulll", "[true false]", "{\"a\" 1}", "{\"a\":1,}", "{1:2}", "[1}", "{\"a\":1]", "\v1",
      "\xEF\xBB\xBF[1]", "\xEF\xBB[1]", " \xEF\xBB\xBF[1]", "\xEF\xBB\xBF",
      std::string("0\r\0x", 4), std::string("[1]\0]", 5), std::string("[1\0]", 5),
      std::string("\0", 1), std::string("\"a\0\"", 4),
      // a number over the length limit where the text has ended, or has already failed, is
      // never read
      std::string("0\0", 2) + std::string(257, '1'), std::string("[1]\0", 4) + std::string(300, '9'),
      "[x," + std::string(257, '1') + "]", "0 " + std::string(257, '1'),
      std::string("[\"a\0\",", 6) + std::string(257, '1') + "]",
      // numbers: integers by sign and size, doubles, and what is not a number
      "0", "-0", "-0.0", "01", "-", "1.", ".5", "1e", "1e+", "+1", "1.5e-3", "1E2", "2e308",
      "-2e308", "1e-400", "-1e-400", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "[0x1]", "[1.0]", "[-]", "[00]",
      // strings: escapes, surrogates, UTF-8 and control characters
      R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00E9\u00e9")", R"("\ud83d\ude00")",
      R"("\ud83d")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\ude00")", R"("\u12")",
      R"("\x")", "\"\t\"", "\"\x7f\"", "\"\x01\"", "\"abc", "\"\\", "\"\\u", "\"é\"",
      "\"\xC3\"", "\"\xC0\x80\"", "\"\xE0\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF0\x9F\x98\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xEF\xBF\xBF\"", "\"\x80\"",
      "\"" + std::string(100, 'a') + "\\n" + std::string(9, 'b') + "\xC3\xA9\"",
      // members
      R"({"a":{"b":[{},[],""]},"c":-1})", R"({"a":1,"a":[2]})", R"({"":0})", "{\"a\"\n:\n1}",
  };
  for (const std::string& body : cases) {
    auto ours = parse_json_body(body);
    auto library = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    ASSERT_EQ(static_cast<bool>(ours), !library.is_discarded()) << body;
    if (ours) {
      EXPECT_EQ(*ours, library) << body;
      EXPECT_EQ(ours->type(), library.type()) << body;
    } else {
      EXPECT_EQ(ours.error(), "invalid call arguments: not valid JSON") << body;
    }
  }
}

// A long string without escapes may take over the body's buffer; what is read is the same.
TEST(JsonBody, TakingTheBodyOverReadsTheSame) {
  const std::string text(100'000, 'A');
  const std::string cases[] = {
      "{\"data\":\"" + text + "\"}",
      "\"" + text + "\"",
      " [\"" + text + "\" , 1, {\"b\":[true]}] ",
      "[\"" + text + "\",\"" + text + "\"]",        // the first takes it, the second is copied
      "{\"data\":\"" + text + "\\n\"}",              // an escape: copied
      "{\"" + text + "\":1}",                        // a key: copied
      "[\"x\",\"" + text + "\"," + std::string(200'000, ' ') + "1]",  // more after than in it
      "{\"a\":\"" + text + "\",\"a\":2}",
      "{\"data\":\"" + text + "\"",                 // refused after it was taken
      "{\"data\":\"" + text + "\"}x",
      "{\"data\":\"" + text,
  };
  for (const std::string& body : cases) {
    auto viewed = parse_json_body(body);
    auto owned = parse_owned_json_body(std::string(body), {.take_body_at_least = 1000});
    ASSERT_EQ(static_cast<bool>(owned), static_cast<bool>(viewed)) << body.substr(0, 40);
    if (viewed) {
      EXPECT_EQ(*owned, *viewed) << body.substr(0, 40);
    } else {
      EXPECT_EQ(owned.error(), viewed.error());
    }
  }
}

}  // namespace
}  // namespace webshell::detail
