// The layer's own script, injected before anything else into the top frame of every page.
#pragma once

#include <string>
#include <string_view>

namespace webshell::detail {

// Defines `window.__TOVIK_IPC__` (invoke, handler bookkeeping, event delivery) carrying this
// process's invocation key.
std::string channel_bootstrap_script(std::string_view invoke_key);

// Script delivering one event to handler ids of a page.
std::string event_delivery_script(const std::string& event_json, const std::string& payload_json,
                                  const std::string& ids_json);

}  // namespace webshell::detail
