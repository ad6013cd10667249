// The shared record's rules, its exact stored bytes and the strict reader.
#include "signin/record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "quiet_stderr.h"

namespace tovik::signin {
namespace {

using Record = testing::QuietStderrTest;

// The ends of the range updated_at can hold; the writer and reader tables use them to show that
// both ends survive and that one step past either is refused.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const std::string kUser = "user_1";
const std::string kToken = "0123456789abcdef";  // 16 bytes, the shortest allowed

// Fills the struct directly, so none of new_shared_record's checks run and the time can be chosen
// freely. The time comes first because most rows vary nothing else.
SharedRecord rec(std::int64_t at, std::string user = kUser, std::string token = kToken) {
  return SharedRecord{1, std::move(user), std::move(token), at};
}

// The limits are tested from both sides: a user id of 64 bytes passes and 65 fails, a token of 16
// or 4096 bytes passes and 15 or 4097 fails.
TEST_F(Record, ConstructorAppliesTheRulesToBothTexts) {
  struct Case {
    std::string user_id, token;
    bool made;
  };
  // Rows for a bad token character start with 16 allowed ones, so the length cannot be what
  // refuses them. The last row gives its length, 17, explicitly: built from the bare literal, the
  // string would end before the NUL, leaving 16 good characters and a record that is made.
  const Case cases[] = {
      {std::string(64, 'a'), kToken, true},
      {std::string(65, 'a'), kToken, false},
      {"", kToken, false},
      {"A-z_09", kToken, true},
      {"user.1", kToken, false},
      {"user 1", kToken, false},
      {"us\xc3\xa9r", kToken, false},  // a non-ASCII letter
      {"user\n", kToken, false},
      {kUser, std::string(15, 'x'), false},
      {kUser, std::string(4096, 'x'), true},
      {kUser, std::string(4097, 'x'), false},
      {kUser, "abcdefghijklmno+/=.~_-", true},
      {kUser, "abcdefghijklmnop q", false},
      {kUser, "abcdefghijklmnop\n", false},
      {kUser, "abcdefghijklmnop%", false},
      {kUser, "abcdefghijklmnop\x80", false},
      {kUser, std::string("abcdefghijklmnop\0", 17), false},
  };
  for (const auto& c : cases) {
    // Refused tokens are registered too, since a refusal must not print them either. An empty
    // string must not be registered: it would be found in whatever was captured.
    secret(c.token);
    // The clock is read on both sides of the call, so updated_at can be checked as a range without
    // knowing its exact value.
    const auto before = now_ms();
    const auto made = new_shared_record(c.user_id, c.token);
    const auto after = now_ms();
    // The message gives lengths in place of the texts, as in "user_id=65B token=16B", which is
    // enough to find the row.
    ASSERT_EQ(made.has_value(), c.made) << "user_id=" << c.user_id.size() << "B token=" << c.token.size() << "B";
    if (!made) continue;
    EXPECT_EQ(made->v, 1);
    EXPECT_EQ(made->user_id, c.user_id);
    EXPECT_EQ(made->refresh_token, c.token);
    EXPECT_GE(made->updated_at, before);
    EXPECT_LE(made->updated_at, after);
  }
}

// The check looks at characters and not at length, so empty text counts as having no bad one; the
// minimum of 16 bytes has to be enforced elsewhere.
TEST_F(Record, BadTokenCharacterTest) {
  // The tilde is the last printable ASCII character and is allowed, while 0x7f right after it is
  // not. The NUL row passes its length of 3, or the text would stop at "a" and hold nothing bad.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"AZaz09+-./=_~", false},
      {" ", true},
      {"abc%", true},
      {"abc,", true},
      {"\x7f", true},
      {"\xc3\xa9", true},
      {std::string("a\0b", 3), true},
  };
  for (const auto& [text, bad] : cases) EXPECT_EQ(has_bad_token_char(text), bad) << text;
}

// Pins the stored form byte for byte: members in the order v, user_id, refresh_token, updated_at,
// no blanks, a plain slash without a backslash, and times as bare decimal integers. A change to
// any of these alters what is written to the store and fails here.
TEST_F(Record, WriterBytesAreFixed) {
  const std::pair<SharedRecord, std::string> cases[] = {
      {rec(1767170000000, "Ab9_-z", "a+b-c.d/e=f_g~h0123"),
       R"({"v":1,"user_id":"Ab9_-z","refresh_token":"a+b-c.d/e=f_g~h0123","updated_at":1767170000000})"},
      {rec(0), R"({"v":1,"user_id":"user_1","refresh_token":"0123456789abcdef","updated_at":0})"},
      {rec(-42), R"({"v":1,"user_id":"user_1","refresh_token":"0123456789abcdef","updated_at":-42})"},
      {rec(kMin), R"({"v":1,"user_id":"user_1","refresh_token":"0123456789abcdef","updated_at":-9223372036854775808})"},
      {rec(kMax), R"({"v":1,"user_id":"user_1","refresh_token":"0123456789abcdef","updated_at":9223372036854775807})"},
  };
  for (const auto& [record, bytes] : cases) {
    secret(record.refresh_token);
    EXPECT_EQ(shared_record_to_json(record), bytes);
    // The same bytes must also read back to the record they came from, so writer and reader cannot
    // drift apart unnoticed.
    EXPECT_EQ(parse_shared_record(bytes), record) << bytes;
  }
}

TEST_F(Record, WrittenRecordsOfEveryLengthReadBackEqual) {
  // Takes the two extremes: the longest pair, 64 and 4096 bytes, and the shortest, 1 and 16 bytes.
  for (const auto& [user, token] : {std::pair{std::string(64, 'Z'), std::string(4096, '~')},
                                    std::pair{std::string("-"), std::string(16, '/')}}) {
    auto made = new_shared_record(user, token);
    ASSERT_TRUE(made);
    const std::string text = shared_record_to_json(*made);
    // Neither text holds white space, so a blank found here could only come from the writer's
    // layout.
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind(R"({"v":1,"user_id":")", 0), 0u);
    EXPECT_LT(text.find("\"refresh_token\""), text.find("\"updated_at\""));
    // Both sides are optionals, so a reader that returned nothing would fail here as well.
    EXPECT_EQ(parse_shared_record(text), made);
  }
}

// One table for what the reader accepts and what reads as no record.
TEST_F(Record, ReaderAcceptsTheseShapesAndNothingElse) {
  const std::string T = kToken;
  // Holds the two text members without braces, v or time, so that a row can put its own variation
  // around a part known to be valid.
  const std::string body = R"("user_id":"user_1","refresh_token":")" + T + "\"";
  const std::string writer = R"({"v":1,)" + body + R"(,"updated_at":5})";
  // Opens and closes 200000 arrays, 400000 characters in all. A reader that called itself once per
  // level could run out of stack on it, and the row that uses it expects a normal record.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    const char* what;
    std::string text;
    // Empty means that the text reads as no record; the reader gives no reason, so the rows cannot
    // tell one refusal from another.
    std::optional<SharedRecord> want;
  };
  const Case cases[] = {
      // Object form.
      {"writer's form", writer, rec(5)},
      {"members in any order, blanks between tokens",
       " { \"updated_at\" : -7 ,\t\"refresh_token\":\"" + T + "\" , \"v\" :1,\"user_id\": \"user_1\" } ", rec(-7)},
      {"no updated_at", R"({"v":1,)" + body + "}", rec(0)},
      {"updated_at null", R"({"v":1,)" + body + R"(,"updated_at":null})", std::nullopt},
      {"updated_at as text", R"({"v":1,)" + body + R"(,"updated_at":"5"})", std::nullopt},
      {"updated_at 5.0", R"({"v":1,)" + body + R"(,"updated_at":5.0})", std::nullopt},
      {"updated_at 5e0", R"({"v":1,)" + body + R"(,"updated_at":5e0})", std::nullopt},
      {"updated_at 05", R"({"v":1,)" + body + R"(,"updated_at":05})", std::nullopt},
      {"updated_at -0", R"({"v":1,)" + body + R"(,"updated_at":-0})", rec(0)},
      {"updated_at largest", R"({"v":1,)" + body + R"(,"updated_at":9223372036854775807})", rec(kMax)},
      {"updated_at smallest", R"({"v":1,)" + body + R"(,"updated_at":-9223372036854775808})", rec(kMin)},
      {"updated_at past largest", R"({"v":1,)" + body + R"(,"updated_at":9223372036854775808})", std::nullopt},
      {"updated_at past smallest", R"({"v":1,)" + body + R"(,"updated_at":-9223372036854775809})", std::nullopt},
      {"updated_at twice", R"({"v":1,)" + body + R"(,"updated_at":5,"updated_at":5})", std::nullopt},
      {"extra members of every kind",
       R"({"a":{"b":[1,{"c":null}],"d":"\u00e9\n"},"v":1,"e":[],"f":true,"g":-1.5e+3,)" + body + "}", rec(0)},
      {"unknown key twice", R"({"x":1,"x":[2],"v":1,)" + body + "}", rec(0)},
      {"deeply nested unknown member", R"({"x":)" + deep + R"(,"v":1,)" + body + "}", rec(0)},
      {"malformed unknown member", R"({"x":[1,],"v":1,)" + body + "}", std::nullopt},
      {"lone surrogate in an unknown member", R"({"x":"\ud800","v":1,)" + body + "}", std::nullopt},
      {"raw invalid UTF-8 in an unknown member", "{\"x\":\"\xff\",\"v\":1," + body + "}", std::nullopt},
      {"surrogate pair in an unknown member", R"({"x":"\ud83d\ude00","v":1,)" + body + "}", rec(0)},
      {"v twice, both 1", R"({"v":1,"v":1,)" + body + "}", std::nullopt},
      {"user_id twice", R"({"v":1,"user_id":"user_1",)" + body + "}", std::nullopt},
      {"no v", "{" + body + "}", std::nullopt},
      {"no user_id", R"({"v":1,"refresh_token":")" + T + "\"}", std::nullopt},
      {"no refresh_token", R"({"v":1,"user_id":"user_1"})", std::nullopt},
      {"key in another case", R"({"V":1,)" + body + "}", std::nullopt},
      {"key spelled with an escape", R"({"\u0076":1,)" + body + "}", rec(0)},
      {"empty object", "{}", std::nullopt},
      {"trailing comma", R"({"v":1,)" + body + ",}", std::nullopt},
      {"comment", R"({"v":1,/* x */)" + body + "}", std::nullopt},
      // Array form.
      {"array of three", R"([1,"user_1",")" + T + "\"]", rec(0)},
      {"array of four", R"([ 1 , "user_1" , ")" + T + "\" , 99 ]", rec(99)},
      {"array of two", R"([1,"user_1"])", std::nullopt},
      {"array of five", R"([1,"user_1",")" + T + "\",99,0]", std::nullopt},
      {"array in the wrong order", R"(["user_1",1,")" + T + "\"]", std::nullopt},
      {"array with null time", R"([1,"user_1",")" + T + "\",null]", std::nullopt},
      {"empty array", "[]", std::nullopt},
      // v.
      {"v 0", R"({"v":0,)" + body + "}", std::nullopt},
      {"v 2", R"({"v":2,)" + body + "}", std::nullopt},
      {"v 256", R"({"v":256,)" + body + "}", std::nullopt},
      {"v 1.0", R"({"v":1.0,)" + body + "}", std::nullopt},
      {"v 1e0", R"({"v":1e0,)" + body + "}", std::nullopt},
      {"v as text", R"({"v":"1",)" + body + "}", std::nullopt},
      {"v -1", R"({"v":-1,)" + body + "}", std::nullopt},
      {"v -0", R"({"v":-0,)" + body + "}", std::nullopt},
      {"v 01", R"({"v":01,)" + body + "}", std::nullopt},
      {"v null", R"({"v":null,)" + body + "}", std::nullopt},
      // Other values and what surrounds the value.
      {"null", "null", std::nullopt},
      {"true", "true", std::nullopt},
      {"a number", "1", std::nullopt},
      {"a string", "\"x\"", std::nullopt},
      {"empty text", "", std::nullopt},
      {"white space only", " \n", std::nullopt},
      {"JSON white space around", " \t\r\n" + writer + "\n\t\r ", rec(5)},
      {"byte-order mark", "\xef\xbb\xbf" + writer, std::nullopt},
      {"form feed before", "\f" + writer, std::nullopt},
      {"no-break space after", writer + "\xc2\xa0", std::nullopt},
      {"trailing character", writer + "x", std::nullopt},
      {"second value", writer + writer, std::nullopt},
      {"trailing comma after", writer + ",", std::nullopt},
      {"cut short", writer.substr(0, writer.size() - 1), std::nullopt},
      // Texts: escapes are decoded before the rules.
      {"user_id by escapes of allowed characters", R"({"v":1,"user_id":"us\u0065r\u005f1","refresh_token":")" + T + "\"}",
       rec(0)},
      {"user_id escape of '.'", R"({"v":1,"user_id":"user\u002e1","refresh_token":")" + T + "\"}", std::nullopt},
      {"user_id escape of NUL", R"({"v":1,"user_id":"user\u00001","refresh_token":")" + T + "\"}", std::nullopt},
      {"token with an escaped solidus", R"({"v":1,"user_id":"user_1","refresh_token":"0123456789abcde\/"})",
       rec(0, kUser, "0123456789abcde/")},
      {"token with an escaped line feed", R"({"v":1,"user_id":"user_1","refresh_token":"0123456789abcdef\n"})",
       std::nullopt},
      {"token with a raw tab", "{\"v\":1,\"user_id\":\"user_1\",\"refresh_token\":\"0123456789abcdef\t\"}", std::nullopt},
      {"token with a blank", R"({"v":1,"user_id":"user_1","refresh_token":"0123456789 abcdef"})", std::nullopt},
      {"token with '%'", R"({"v":1,"user_id":"user_1","refresh_token":"0123456789%abcdef"})", std::nullopt},
      {"token of 15 bytes", R"({"v":1,"user_id":"user_1","refresh_token":"0123456789abcde"})", std::nullopt},
      {"user_id with a non-ASCII letter", "{\"v\":1,\"user_id\":\"us\xc3\xa9r\",\"refresh_token\":\"" + T + "\"}",
       std::nullopt},
      {"user_id of 65 bytes", R"({"v":1,"user_id":")" + std::string(65, 'u') + R"(","refresh_token":")" + T + "\"}",
       std::nullopt},
      {"user_id null", R"({"v":1,"user_id":null,"refresh_token":")" + T + "\"}", std::nullopt},
      {"token as number", R"({"v":1,"user_id":"user_1","refresh_token":1234567890123456})", std::nullopt},
      {"unknown escape", R"({"v":1,"user_id":"user\q","refresh_token":")" + T + "\"}", std::nullopt},
  };
  // Registered once for the whole table, so the captured output is searched for this token when
  // the test ends, whichever row wrote it.
  secret(T);
  for (const auto& c : cases) {
    // The row's name is added because the compared values alone do not say which input failed;
    // many rows expect the same empty result.
    EXPECT_EQ(parse_shared_record(c.text), c.want) << c.what;
  }
}

// Nanoseconds count forward from the second, so -1 s with 999999999 ns is one nanosecond before
// the epoch and is raised to 0. Later times are cut down to whole milliseconds, not rounded: 1 s
// and 1000000 ns give 1001, while 0 s and 999999 ns give 0.
TEST_F(Record, ClockReadingsBeforeTheEpochGiveZero) {
  const struct {
    std::int64_t s, ns, ms;
  } cases[] = {
      {-1, 999999999, 0}, {-86400, 0, 0}, {0, 0, 0}, {0, 999999, 0}, {1, 1000000, 1001}, {1767170000, 999999999, 1767170000999},
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_ms(c.s, c.ns), c.ms) << c.s << "s " << c.ns << "ns";

  // Takes the time through the standard library as a second source, so that now_ms is not merely
  // compared with itself.
  const auto wall = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Two readings around the call bound it from both sides; this holds as long as the system clock
  // is not set back in between.
  const auto before = wall();
  const auto now = now_ms();
  EXPECT_GE(now, before);
  EXPECT_LE(now, wall());
}

}  // namespace
}  // namespace tovik::signin
