// Any body a page can send: parsed or refused, never a crash, never deeper than the limit; and
// path normalisation is stable.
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
  std::string once = webshell::detail::normalize_path(text);
  if (webshell::detail::normalize_path(once) != once) std::abort();
  return 0;
}
