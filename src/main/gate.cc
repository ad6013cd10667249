#include "gate.h"

#include "tovik/build_settings.h"

namespace tovik {
namespace {

const std::optional<weburl::Url>& default_start_address() {
  static const std::optional<weburl::Url> address = weburl::parse(settings::kDefaultStartAddress);
  return address;
}

Result<nlohmann::json> show_trusted_window(const webshell::Invocation& call) {
  auto window = call.window();
  if (!window) return Err{window.error()};
  if (!is_trusted_main_window(*window)) return Err_text(kGateRefusal);
  auto shown = window->show();
  if (!shown) return Err{shown.error()};
  return nlohmann::json(nullptr);
}

}  // namespace

bool is_trusted_main_window(const webshell::Window& window) {
  const auto& expected = default_start_address();
  if (!expected) return false;
  auto current = window.url();
  if (!current) return false;
  if (current->scheme() != "https") return false;
  if (current->hostname() != expected->hostname()) return false;
  return window.label() == "main";
}

Result<nlohmann::json> tovik_gate_open(const webshell::Invocation& call) {
  return show_trusted_window(call);
}

Result<nlohmann::json> tovik_gate_show(const webshell::Invocation& call) {
  return show_trusted_window(call);
}

}  // namespace tovik
