// The command-line sign-in flags, handled before anything else of start-up.
#pragma once

#include <string>
#include <vector>

namespace tovik {

// Given the whole command line, the program's name first. Acting on a flag ends the process;
// when no flag is present it returns and start-up goes on.
void handle_signin_flags(const std::vector<std::string>& args);

}  // namespace tovik
