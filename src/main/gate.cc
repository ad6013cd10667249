/*
 * Shows the main window on request, but only for the application's own page. Both commands go
 * through show_trusted_window, which tests the calling frame first, then the window's current
 * address and label. Each address has to be https on the host of the built-in start address.
 */
#include "gate.h"

#include "tovik/build_settings.h"

namespace tovik {
namespace {

const std::optional<weburl::Url>& default_start_address() {
  // Parsed once, on first use. If the setting does not parse, the optional stays empty and
  // is_platform_page turns every page away.
  static const std::optional<weburl::Url> address = weburl::parse(settings::kDefaultStartAddress);
  return address;
}

bool is_platform_page(const weburl::Url& address) {
  const auto& expected = default_start_address();
  return expected && address.scheme() == "https" && address.hostname() == expected->hostname();
}

Result<nlohmann::json> show_trusted_window(const webshell::Invocation& call) {
  auto window = call.window();
  if (!window) return Err{window.error()};
  if (!is_trusted_main_window(*window, call.caller())) return Err_text(kGateRefusal);
  auto shown = window->show();
  if (!shown) return Err{shown.error()};
  return nlohmann::json(nullptr);
}

}  // namespace

bool is_trusted_caller(const webshell::CallerPage& caller) {
  return !caller.local && caller.address && is_platform_page(*caller.address);
}

bool is_trusted_main_window(const webshell::Window& window, const webshell::CallerPage& caller) {
  // The caller first: it needs no trip to the main thread for the window's address.
  if (!is_trusted_caller(caller)) return false;
  auto current = window.url();
  if (!current || !is_platform_page(*current)) return false;
  return window.label() == "main";
}

Result<nlohmann::json> tovik_gate_open(const webshell::Invocation& call) {
  return show_trusted_window(call);
}

Result<nlohmann::json> tovik_gate_show(const webshell::Invocation& call) {
  return show_trusted_window(call);
}

}  // namespace tovik
