// The shell's own page scripts (scripts/*.js in name order, with the build's platform host and
// domain written in), built into the program.
#pragma once

#include <string_view>

namespace tovik {

// The blocks joined by one line feed; no line break after the last character.
extern const std::string_view PAGE_SCRIPTS;

}  // namespace tovik
