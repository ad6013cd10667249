#include "json_body.h"

namespace webshell::detail {
namespace {

// The nesting depth of the containers, counted outside strings; stops once over `limit`,
// so a body of a million "[" costs one pass and no recursion.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[': case '{':
        if (++depth > limit) return false;
        break;
      case ']': case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

}  // namespace

tovik::Result<nlohmann::json> parse_json_body(std::string_view body, std::size_t max_depth) {
  if (body.empty()) return nlohmann::json();
  if (!nesting_within(body, max_depth))
    return tovik::Err_text("invalid call arguments: JSON nested deeper than " +
                           std::to_string(max_depth) + " levels");
  auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return tovik::Err_text("invalid call arguments: not valid JSON");
  return value;
}

}  // namespace webshell::detail
