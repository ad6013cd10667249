// Texts written into page scripts as string literals.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// A double-quoted script literal whose value is exactly `text`: the double quote and the
// backslash get a backslash, tab, line feed, carriage return and NUL their short escapes, and
// every character that is not printable (controls, line and paragraph separators, format
// characters, unassigned code points) is written as \u{hex}. Bytes that are not UTF-8 are
// written as U+FFFD, since a page can only be given text.
std::string quote_script_string(std::string_view text);

}  // namespace tovik
