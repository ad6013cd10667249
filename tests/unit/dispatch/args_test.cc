#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/command_args.h"

namespace tovik {
namespace {

enum class Kind { kString, kOptionalString, kF64, kF32, kU64 };

// Every read as JSON, so one table holds all kinds: absent optionals read as null.
Result<nlohmann::json> read(const CommandArgs& args, Kind kind, std::string_view key) {
  auto as_json = [](auto&& result) -> Result<nlohmann::json> {
    if (!result) return Err{result.error()};
    using V = std::decay_t<decltype(*result)>;
    if constexpr (std::is_same_v<V, std::string>) {
      return nlohmann::json(*result);
    } else {
      if (!*result) return nlohmann::json(nullptr);
      return nlohmann::json(**result);
    }
  };
  switch (kind) {
    case Kind::kString: {
      // The view of the payload's text reads the same value, or fails with the same text.
      auto viewed = args.string_view(key);
      auto copied = as_json(args.string(key));
      EXPECT_EQ(static_cast<bool>(viewed), static_cast<bool>(copied)) << key;
      if (viewed && copied) {
        EXPECT_EQ(nlohmann::json(std::string(*viewed)), *copied);
      } else if (!viewed && !copied) {
        EXPECT_EQ(viewed.error(), copied.error());
      }
      return copied;
    }
    case Kind::kOptionalString: return as_json(args.optional_string(key));
    case Kind::kF64: return as_json(args.optional_f64(key));
    case Kind::kF32: return as_json(args.optional_f32(key));
    case Kind::kU64: return as_json(args.optional_u64(key));
  }
  return Err_text("unreachable");
}

struct Row {
  const char* payload;  // JSON text; nullptr for a raw-bytes payload
  Kind kind;
  const char* key;
  const char* value;  // JSON text of the value read, or nullptr when `error` is expected
  const char* error = nullptr;
};

constexpr const char* kBytes = nullptr;

TEST(CommandArgs, ReadsEveryKindWithTheReadersTexts) {
  const Row rows[] = {
      // string
      {R"({"text":"hello"})", Kind::kString, "text", R"("hello")"},
      {R"({"text":"  padded \n"})", Kind::kString, "text", R"("  padded \n")"},
      {R"({"text":""})", Kind::kString, "text", R"("")"},
      {R"({"text":"x","other":1})", Kind::kString, "text", R"("x")"},
      {R"({})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {R"({"Text":"x"})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {R"({"text":null})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: invalid type: null, expected a string"},
      {R"({"text":5})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
      {R"({"text":-5})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: invalid type: integer `-5`, expected a string"},
      {R"({"text":true})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: invalid type: boolean `true`, expected a string"},
      {R"({"text":1.5})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: invalid type: floating point `1.5`, expected a string"},
      {R"({"text":["a"]})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: invalid type: sequence, expected a string"},
      {R"({"text":{"a":1}})", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: invalid type: map, expected a string"},
      // A payload that is not an object has no keys.
      {R"(["text"])", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {R"("text")", Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {R"(null)", Kind::kOptionalString, "lang", "null"},
      {R"(7)", Kind::kF32, "rate", "null"},
      // optional string
      {R"({})", Kind::kOptionalString, "lang", "null"},
      {R"({"lang":null})", Kind::kOptionalString, "lang", "null"},
      {R"({"lang":""})", Kind::kOptionalString, "lang", R"("")"},
      {R"({"lang":"de-AT"})", Kind::kOptionalString, "lang", R"("de-AT")"},
      {R"({"lang":7})", Kind::kOptionalString, "lang", nullptr,
       "invalid args `lang` for command `tts_speak`: invalid type: integer `7`, expected a string"},
      {R"({"lang":false})", Kind::kOptionalString, "lang", nullptr,
       "invalid args `lang` for command `tts_speak`: invalid type: boolean `false`, expected a string"},
      // 64-bit float
      {R"({"width":800})", Kind::kF64, "width", "800.0"},
      {R"({"width":-0.25})", Kind::kF64, "width", "-0.25"},
      {R"({"width":null})", Kind::kF64, "width", "null"},
      {R"({"width":"800"})", Kind::kF64, "width", nullptr,
       "invalid args `width` for command `tts_speak`: invalid type: string \"800\", expected f64"},
      {R"({"width":[800]})", Kind::kF64, "width", nullptr,
       "invalid args `width` for command `tts_speak`: invalid type: sequence, expected f64"},
      // 32-bit float: the nearest float to the number
      {R"({"rate":1.1})", Kind::kF32, "rate", "1.100000023841858"},
      {R"({"rate":2})", Kind::kF32, "rate", "2.0"},
      {R"({"rate":16777217})", Kind::kF32, "rate", "16777216.0"},
      {R"({"rate":-3})", Kind::kF32, "rate", "-3.0"},
      {R"({"rate":"5"})", Kind::kF32, "rate", nullptr,
       "invalid args `rate` for command `tts_speak`: invalid type: string \"5\", expected f32"},
      {R"({"rate":"a\"b\\c\n"})", Kind::kF32, "rate", nullptr,
       "invalid args `rate` for command `tts_speak`: invalid type: string \"a\\\"b\\\\c\\n\", expected f32"},
      {R"({"rate":{}})", Kind::kF32, "rate", nullptr,
       "invalid args `rate` for command `tts_speak`: invalid type: map, expected f32"},
      // unsigned 64-bit integer
      {R"({"total":0})", Kind::kU64, "total", "0"},
      {R"({"total":-0})", Kind::kU64, "total", "0"},
      {R"({"total":18446744073709551615})", Kind::kU64, "total", "18446744073709551615"},
      {R"({"total":null})", Kind::kU64, "total", "null"},
      {R"({"total":-1})", Kind::kU64, "total", nullptr,
       "invalid args `total` for command `tts_speak`: invalid value: integer `-1`, expected u64"},
      {R"({"total":1.5})", Kind::kU64, "total", nullptr,
       "invalid args `total` for command `tts_speak`: invalid type: floating point `1.5`, expected u64"},
      {R"({"total":2.0})", Kind::kU64, "total", nullptr,
       "invalid args `total` for command `tts_speak`: invalid type: floating point `2.0`, expected u64"},
      {R"({"total":18446744073709551616})", Kind::kU64, "total", nullptr,
       "invalid args `total` for command `tts_speak`: invalid type: floating point "
       "`18446744073709551616.0`, expected u64"},
      {R"({"total":"5"})", Kind::kU64, "total", nullptr,
       "invalid args `total` for command `tts_speak`: invalid type: string \"5\", expected u64"},
      // Raw bytes fail every keyed read, optional ones included.
      {kBytes, Kind::kString, "text", nullptr,
       "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key "
       "text but the IPC call used a bytes payload"},
      {kBytes, Kind::kOptionalString, "lang", nullptr,
       "invalid args `lang` for command `tts_speak`: command tts_speak expected a value for key "
       "lang but the IPC call used a bytes payload"},
      {kBytes, Kind::kF64, "width", nullptr,
       "invalid args `width` for command `tts_speak`: command tts_speak expected a value for key "
       "width but the IPC call used a bytes payload"},
      {kBytes, Kind::kF32, "rate", nullptr,
       "invalid args `rate` for command `tts_speak`: command tts_speak expected a value for key "
       "rate but the IPC call used a bytes payload"},
      {kBytes, Kind::kU64, "total", nullptr,
       "invalid args `total` for command `tts_speak`: command tts_speak expected a value for key "
       "total but the IPC call used a bytes payload"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.payload ? row.payload : "<bytes>") + " " + row.key);
    std::optional<nlohmann::json> payload;
    if (row.payload) payload = nlohmann::json::parse(row.payload);
    CommandArgs args("tts_speak", payload ? &*payload : nullptr);
    auto got = read(args, row.kind, row.key);
    if (row.value) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->dump(), nlohmann::json::parse(row.value).dump());
    } else {
      ASSERT_FALSE(got) << got->dump();
      EXPECT_EQ(got.error(), row.error);
    }
  }
}

TEST(CommandArgs, FloatsBeyondTheLargestFloatRoundToNearest) {
  const float largest = std::numeric_limits<float>::max();
  const struct {
    double number;
    float expected;
  } rows[] = {
      {3.4028235e38, largest},  // above the largest float, below the halfway point
      {-3.4028235e38, -largest},
      {3.4028235677973366e38, std::numeric_limits<float>::infinity()},  // exactly halfway
      {1e39, std::numeric_limits<float>::infinity()},
      {-1e300, -std::numeric_limits<float>::infinity()},
      {1e-50, 0.0f},
  };
  for (const auto& row : rows) {
    nlohmann::json payload = {{"rate", row.number}};
    auto got = CommandArgs("tts_speak", &payload).optional_f32("rate");
    ASSERT_TRUE(got && *got) << row.number;
    EXPECT_EQ(**got, row.expected) << row.number;
  }
}

TEST(CommandArgs, DescribesValuesAsAJsonReaderWould) {
  const std::pair<nlohmann::json, const char*> rows[] = {
      {nlohmann::json::parse("1e21"), "floating point `1000000000000000000000.0`"},
      {nlohmann::json::parse("0.1"), "floating point `0.1`"},
      {nlohmann::json::parse("-2.5e-3"), "floating point `-0.0025`"},
      {nlohmann::json("tab\there\x01"), "string \"tab\\there\\u{1}\""},
      {nlohmann::json("é"), "string \"é\""},
      {nlohmann::json(false), "boolean `false`"},
      {nlohmann::json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(describe_json_value(value), text);
}

}  // namespace
}  // namespace tovik
