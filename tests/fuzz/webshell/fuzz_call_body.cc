// Any body a page can send: parsed or refused, never a crash, never deeper than the limit, and
// read exactly as the JSON library reads it; and path normalisation is stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_body.h"
#include "path_ops.h"

namespace {

size_t depth_of(const nlohmann::json& v) {
  size_t deepest = 0;
  if (v.is_structured())
    for (const auto& item : v) deepest = std::max(deepest, depth_of(item));
  return v.is_structured() ? deepest + 1 : 0;
}

bool refused_for_a_limit(const std::string& text) {
  return text != "invalid call arguments: not valid JSON";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = webshell::detail::parse_json_body(text);
  if (parsed) {
    if (depth_of(*parsed) > webshell::detail::kMaxJsonDepth) std::abort();
    // What was read writes back and reads again to the same value.
    auto again = webshell::detail::parse_json_body(parsed->dump());
    if (!again || *again != *parsed) std::abort();
  }
  // Taking the body over changes nothing of what is read, whichever string takes it.
  auto owned = webshell::detail::parse_owned_json_body(std::string(text), {.take_body_at_least = 1});
  if (static_cast<bool>(owned) != static_cast<bool>(parsed)) std::abort();
  if (owned ? *owned != *parsed : owned.error() != parsed.error()) std::abort();
  // The library's own reader agrees on every body within the limits.
  if (!text.empty() && (parsed || !refused_for_a_limit(parsed.error()))) {
    auto library = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (library.is_discarded() == static_cast<bool>(parsed)) std::abort();
    if (parsed && library != *parsed) std::abort();
  }
  std::string once = webshell::detail::normalize_path(text);
  if (webshell::detail::normalize_path(once) != once) std::abort();
  return 0;
}
