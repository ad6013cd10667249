// Reading a call's JSON body without trusting its shape.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovik/result.h"

namespace webshell::detail {

inline constexpr std::size_t kMaxJsonDepth = 128;

// An empty body is null. Fails with a text for the page on bad JSON or deeper nesting.
tovik::Result<nlohmann::json> parse_json_body(std::string_view body,
                                              std::size_t max_depth = kMaxJsonDepth);

}  // namespace webshell::detail
