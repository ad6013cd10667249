// Reading a call's JSON body without trusting its shape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovik/result.h"

namespace webshell::detail {

// What one body may hold. A value costs the parsed document up to about 160 bytes beyond its
// text (an empty object inside an object), so the count bounds what a body of many tiny
// values costs, whatever its size: about 40 MiB at most; strings cost about their length.
// Converting a very long number takes long: numbers are cut to what any writer of doubles or
// 64-bit integers needs.
struct JsonLimits {
  std::size_t max_depth = 128;
  std::size_t max_values = std::size_t{1} << 18;  // 262,144
  std::size_t max_number_chars = 256;
  // The shortest string that parse_owned_json_body lets take over the body's buffer.
  std::size_t take_body_at_least = 64 * 1024;
};

inline constexpr std::size_t kMaxJsonDepth = JsonLimits{}.max_depth;
inline constexpr std::size_t kMaxJsonValues = JsonLimits{}.max_values;

// An empty body is null. Reads what nlohmann::json::parse reads, to the same value. Fails with
// a text for the page on bad JSON, deeper nesting or more values than the limits allow; stops
// reading at the first value over a limit.
tovik::Result<nlohmann::json> parse_json_body(std::string_view body, JsonLimits limits = {});
// The same, taking the body over: one long string without escapes that is most of the body
// keeps the body's buffer as its own instead of a copy. The body is gone either way.
tovik::Result<nlohmann::json> parse_owned_json_body(std::string&& body, JsonLimits limits = {});

}  // namespace webshell::detail
