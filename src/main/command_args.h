// Reading a command's arguments from a page call, with the texts pages see when an argument
// is missing or of the wrong kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovik/result.h"

namespace tovik {

// How a JSON reader names a value it did not expect: "integer `5`", "string \"5\"", "map".
std::string describe_json_value(const nlohmann::json& value);

// Reads keyed arguments of one call. `payload` is the call's JSON value, or nothing when the
// page sent raw bytes (then every keyed read fails). Each failure is the full text the call
// is rejected with: "invalid args `key` for command `name`: detail".
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json* payload)
      : command_(command), payload_(payload) {}

  Result<std::string> string(std::string_view key) const;
  // The same string without a copy, valid as long as the payload: for long text.
  Result<std::string_view> string_view(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<double>> optional_f64(std::string_view key) const;
  Result<std::optional<float>> optional_f32(std::string_view key) const;
  Result<std::optional<uint64_t>> optional_u64(std::string_view key) const;

 private:
  // The value under `key`, nothing when absent; an error for a raw-bytes payload.
  Result<const nlohmann::json*> lookup(std::string_view key) const;
  std::string failure(std::string_view key, std::string_view detail) const;
  std::string mismatch(std::string_view key, const nlohmann::json& found,
                       std::string_view expected) const;

  std::string_view command_;
  const nlohmann::json* payload_;
};

}  // namespace tovik
