// The watch for a sign-out everywhere made by another of the maker's shells.
#pragma once

#include <string>

#include "webshell/webshell.h"

namespace tovik {

// Registered once by the setup hook, for the main window, when the shared sign-in is on.
void watch_for_sign_out(webshell::App& app, const webshell::Window& main_window,
                        const std::string& start_address);

}  // namespace tovik
