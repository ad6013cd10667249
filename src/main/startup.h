// The program's start-up: sign-in flags, WebKit environment defaults, the start address, the
// window title, the built-in configuration, then the application's event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tovik/build_settings.h"
#include "webshell/webshell.h"

namespace tovik {

namespace config {
class EmbeddedAssetTable;
}

// The built-in panel address; its host is the one every same-host check compares against.
inline constexpr std::string_view DEFAULT_START_ADDRESS = settings::kDefaultStartAddress;

// Runs the shell and yields the process's exit code. Ends the process itself after a sign-in
// flag, and aborts with a message on standard error when start-up cannot go on.
int shell_main(int argc, char** argv);

// The first argument after the program's name, exactly as given, when it parses as an https
// address on the host of DEFAULT_START_ADDRESS; otherwise DEFAULT_START_ADDRESS. Later
// arguments are never looked at; a rejected one is dropped silently.
std::string choose_start_address(const std::vector<std::string>& args);

// Sets the variable to "1".
void set_env_one(const char* name);

// WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE become "1" when unset; a
// present value, also empty or "0", is kept. Only while the process has no other thread.
void set_webkit_env_defaults();

inline constexpr std::size_t CONFIG_THREAD_STACK_BYTES = 8 * 1024 * 1024;

// Runs `job` on a new thread whose stack is CONFIG_THREAD_STACK_BYTES and waits for it to end.
// Aborts with "unable to create thread with 8MiB stack: <why>" when that thread cannot start.
void run_on_config_thread(const std::function<void()>& job);

// Builds the AppContext with run_on_config_thread; the asset table is its only input.
webshell::AppContext build_app_context_on_config_thread(config::EmbeddedAssetTable assets);

}  // namespace tovik
