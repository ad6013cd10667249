// Any bytes become one script string literal that holds no raw line terminator or control
// character and whose value, read back by the language's escape rules, is the input (with
// U+FFFD for each byte that is not UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "main/script_literal.h"
#include "main/utf8.h"

namespace {

// What a script engine makes of the literal's escapes, for the forms the quoting writes.
std::optional<std::string> read_back(const std::string& literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    if (c == '"') return std::nullopt;  // a bare quote would end the literal early
    if (c != '\\') {
      value += c;
      continue;
    }
    if (i + 2 >= literal.size()) return std::nullopt;
    char e = literal[++i];
    switch (e) {
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      case 't': value += '\t'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case '0':
        if (literal[i + 1] >= '0' && literal[i + 1] <= '9') return std::nullopt;  // octal
        value += '\0';
        break;
      case 'u': {
        std::size_t close = literal.find('}', i);
        if (literal[i + 1] != '{' || close == std::string::npos) return std::nullopt;
        std::string hex = literal.substr(i + 2, close - i - 2);
        if (hex.empty() || hex.size() > 6 || (hex.size() > 1 && hex[0] == '0')) return std::nullopt;
        char* end = nullptr;
        unsigned long code = std::strtoul(hex.c_str(), &end, 16);
        if (*end != '\0' || code > 0x10FFFF) return std::nullopt;
        tovik::append_utf8(value, static_cast<char32_t>(code));
        i = close;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return value;
}

std::string with_replacement_characters(std::string_view input) {
  std::string out;
  for (std::size_t at = 0; at < input.size();) {
    auto one = tovik::decode_utf8_char(input, at);
    out.append(one ? input.substr(at, one->length) : std::string_view("\xEF\xBF\xBD"));
    at += one ? one->length : 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string literal = tovik::quote_script_string(input);
  if (!tovik::is_valid_utf8(literal)) std::abort();
  for (std::size_t at = 0; at < literal.size();) {
    auto one = tovik::decode_utf8_char(literal, at);
    char32_t c = one->code_point;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) std::abort();
    at += one->length;
  }
  auto value = read_back(literal);
  if (!value || *value != with_replacement_characters(input)) std::abort();
  return 0;
}
