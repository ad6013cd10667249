// The gate commands, which show the main window, and the test that the calling window is the
// application's own panel page in the main window.
#pragma once

#include <nlohmann/json.hpp>

#include "tovik/result.h"
#include "webshell/webshell.h"

namespace tovik {

inline constexpr char kGateRefusal[] = "gate: not the application's own page";

// The calling frame, as the engine reported it, is an https page on the host of the built-in
// start address (port, path, query and user information are not compared).
bool is_trusted_caller(const webshell::CallerPage& caller);

// The window is labelled "main", shows an https page on the host of the built-in start
// address, and the call came from a frame of that host (is_trusted_caller): a frame of
// another origin inside the panel is not the application's own page.
bool is_trusted_main_window(const webshell::Window& window, const webshell::CallerPage& caller);

// One command under two names: shows the calling window when it is the trusted main window
// and answers null; otherwise the layer's text or kGateRefusal.
Result<nlohmann::json> tovik_gate_open(const webshell::Invocation& call);
Result<nlohmann::json> tovik_gate_show(const webshell::Invocation& call);

}  // namespace tovik
