#include "script_literal.h"

#include <glib.h>

#include <cstdio>

#include "utf8.h"

namespace tovik {
namespace {

// Characters a reader of the script could not see or that end a line in some tools: controls,
// line and paragraph separators, format characters, and what is not assigned at all.
bool needs_escape(char32_t c) {
  if (c == 0x2028 || c == 0x2029) return true;
  return !g_unichar_isprint(static_cast<gunichar>(c));
}

void append_code_point_escape(std::string& out, char32_t c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
  out += hex;
}

}  // namespace

std::string quote_script_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    auto one = decode_utf8_char(text, at);
    char32_t c = one ? one->code_point : 0xFFFD;
    at += one ? one->length : 1;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case 0:
        // "\0" before a digit would read as a legacy octal escape (or fail in strict code).
        if (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          append_code_point_escape(out, 0);
        } else {
          out += "\\0";
        }
        continue;
      default:
        break;
    }
    if (needs_escape(c)) {
      append_code_point_escape(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace tovik
