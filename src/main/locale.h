// The main window's title follows the user's language: Persian for a Persian locale, English
// for every other.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

inline constexpr std::string_view WINDOW_TITLE_EN = "Audit & Compliance";
inline constexpr std::string_view WINDOW_TITLE_FA =
    "\u062D\u0633\u0627\u0628\u0631\u0633\u06CC \u0648 \u0627\u0646\u0637\u0628\u0627\u0642";

// Reads LC_ALL, LC_MESSAGES, LANG and LANGUAGE (a value that is not valid UTF-8 counts as
// unset). The "C" and "POSIX" locales are English whatever LANGUAGE says.
std::string window_title_for_locale();

// The tag's language code (before the first "-", ".", "@" or "_", ASCII case folded) is one
// of fa, fas, per, pes, prs.
bool is_persian_locale(std::string_view tag);

}  // namespace tovik
