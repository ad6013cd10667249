/*
 * Reads a command's typed arguments out of its JSON payload and words the error when one does not
 * fit. Every getter goes through lookup(), which tells a bytes payload (an error) from a missing
 * key (a null pointer). The getter then decides whether a missing key is an error, checks the JSON
 * type and converts the value. failure() puts the key and the command in front of each error text,
 * and mismatch() adds the found value as describe_json_value() shows it.
 */
#include "command_args.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tovik {
namespace {

// A found string is shown quoted, with escapes for quotes, backslashes and control characters.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// Fixed notation, shortest text that reads back the same, always with a decimal point.
std::string float_text(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(value);
  // to_chars writes 3.0 as "3"; the added ".0" keeps it apart from an integer in the error text.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Round to nearest, ties to even, as the hardware would; spelled out beyond the largest float
// because a plain cast of such a value is undefined.
float nearest_float(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  constexpr double kHalfStep = 0x1p103;  // half the spacing of floats next to the largest
  if (std::fabs(value) <= kLargest) return static_cast<float>(value);
  // The largest float is 2^128 - 2^104, and one more step would be 2^128. Below the midpoint,
  // 2^128 - 2^103, a value goes back to the largest float; the midpoint itself goes to infinity,
  // the even side of the tie. So 3.5e38 gives infinity.
  float magnitude = std::fabs(value) < kLargest + kHalfStep
                        ? std::numeric_limits<float>::max()
                        : std::numeric_limits<float>::infinity();
  return value < 0 ? -magnitude : magnitude;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    // Read as uint64_t because this type also holds numbers above the int64_t range:
    // 18446744073709551615 would otherwise be shown as -1.
    case T::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case T::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case T::string: return "string " + quoted(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
  }
  return "unknown value";
}

std::string CommandArgs::failure(std::string_view key, std::string_view detail) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(detail);
  return text;
}

std::string CommandArgs::mismatch(std::string_view key, const nlohmann::json& found,
                                  std::string_view expected) const {
  return failure(key, "invalid type: " + describe_json_value(found) + ", expected " +
                          std::string(expected));
}

// A null pointer without an error means that the key is missing, and a payload that is no JSON
// object counts as one without keys. A JSON null is found like any other value, so callers must
// test for both. The pointer leads into the payload itself and is good only while that stays
// unchanged.
Result<const nlohmann::json*> CommandArgs::lookup(std::string_view key) const {
  if (!payload_) {
    std::string detail = "command ";
    detail.append(command_)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return Err{failure(key, detail)};
  }
  if (!payload_->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto found = payload_->find(key);
  if (found == payload_->end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*found;
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  auto text = string_view(key);
  if (!text) return Err{text.error()};
  return std::string(*text);
}

// The view points at the string inside the payload, so it must not outlive it; string() returns a
// copy instead. A JSON null is refused here as a wrong type, while the optional getters take it as
// no value.
Result<std::string_view> CommandArgs::string_view(std::string_view key) const {
  auto value = lookup(key);
  if (!value) return Err{value.error()};
  if (!*value) {
    std::string detail = "command ";
    detail.append(command_).append(" missing required key ").append(key);
    return Err{failure(key, detail)};
  }
  if (!(*value)->is_string()) return Err{mismatch(key, **value, "a string")};
  return std::string_view((*value)->get_ref<const std::string&>());
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  auto value = lookup(key);
  if (!value) return Err{value.error()};
  if (!*value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return Err{mismatch(key, **value, "a string")};
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::optional<double>> CommandArgs::optional_f64(std::string_view key) const {
  auto value = lookup(key);
  if (!value) return Err{value.error()};
  if (!*value || (*value)->is_null()) return std::optional<double>();
  // Integers count as numbers and are converted, so 3 gives 3.0; the string "3" is refused, not
  // parsed.
  if (!(*value)->is_number()) return Err{mismatch(key, **value, "f64")};
  return std::optional<double>((*value)->get<double>());
}

Result<std::optional<float>> CommandArgs::optional_f32(std::string_view key) const {
  auto value = lookup(key);
  if (!value) return Err{value.error()};
  if (!*value || (*value)->is_null()) return std::optional<float>();
  if (!(*value)->is_number()) return Err{mismatch(key, **value, "f32")};
  // Integers beyond 2^53 go straight to float so they round once, to the nearest.
  const nlohmann::json& number = **value;
  // This test must come first: is_number_integer() is true for unsigned numbers as well, and
  // reading 2^64 - 1 as int64_t would give -1.
  if (number.is_number_unsigned())
    return std::optional<float>(static_cast<float>(number.get<uint64_t>()));
  if (number.is_number_integer())
    return std::optional<float>(static_cast<float>(number.get<int64_t>()));
  return std::optional<float>(nearest_float(number.get<double>()));
}

Result<std::optional<uint64_t>> CommandArgs::optional_u64(std::string_view key) const {
  auto value = lookup(key);
  if (!value) return Err{value.error()};
  if (!*value || (*value)->is_null()) return std::optional<uint64_t>();
  const nlohmann::json& number = **value;
  if (number.is_number_unsigned()) return std::optional<uint64_t>(number.get<uint64_t>());
  if (number.is_number_integer()) {
    // "-0" reads as a signed zero, which still fits.
    int64_t signed_value = number.get<int64_t>();
    if (signed_value >= 0) return std::optional<uint64_t>(static_cast<uint64_t>(signed_value));
    // A negative integer has the right type but lies out of range, so it gets its own wording: -5
    // gives "invalid value: integer `-5`, expected u64".
    return Err{failure(key, "invalid value: " + describe_json_value(number) + ", expected u64")};
  }
  // Floating-point numbers end here even when they are whole: 3.0 gives "invalid type: floating
  // point `3.0`, expected u64".
  return Err{mismatch(key, number, "u64")};
}

}  // namespace tovik
