// Trimming of Unicode White_Space, shared by the address and marker readers.
#pragma once

#include <string_view>

namespace tovik::signin::detail {

// Whether `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

// `text` without White_Space characters at either end. Bytes that are not well-formed
// UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace tovik::signin::detail
