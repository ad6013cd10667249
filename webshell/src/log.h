// The layer's lines on standard error: "[webshell] ", the text and a line feed, written whole.
#pragma once

#include <string_view>

namespace webshell::detail {

void log_line(std::string_view text);

}  // namespace webshell::detail
