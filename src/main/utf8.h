// Strict UTF-8 reading for the texts the shell gets from outside (environment, command line).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // bytes
};

// The character that starts at byte `at`; nothing for an overlong form, a surrogate, a value
// above U+10FFFF or a cut-off sequence.
std::optional<Utf8Char> decode_utf8_char(std::string_view text, std::size_t at);
bool is_valid_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property.
bool is_unicode_space(char32_t code_point);

// The text without White_Space characters at both ends; nothing when it is not valid UTF-8.
std::optional<std::string_view> trim_unicode_space(std::string_view text);

// The environment variable's value when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name);

}  // namespace tovik
