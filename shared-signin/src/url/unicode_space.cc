/*
 * Checks UTF-8 and trims white space, both with one strict decoder. A length of 0 from decode()
 * makes valid_utf8() fail and trim_white_space() stop, so ill-formed bytes stay in the text.
 * Nothing is copied: the trimmed text is a view into the caller's bytes and lives no longer than
 * they do.
 */
#include "unicode_space.h"

#include <cstddef>
#include <cstdint>

namespace tovik::signin::detail {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the well-formed sequence at `at`: its length (0 when ill-formed) and value.
std::size_t decode(std::string_view s, std::size_t at, std::uint32_t& cp) {
  // `at` must lie inside the text, as the first byte is read without a check; cont() checks the
  // length for the later ones. `cp` is left as it was when the result is 0.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const std::size_t left = s.size() - at;
  const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  const unsigned c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    cp = ((c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    // Refuses overlong forms (E0 80 80) and surrogates (ED A0 80 would be U+D800). E2 80 83
    // passes: 2 << 12 | 0 << 6 | 3 is U+2003.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
    cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::uint32_t cp = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = decode(text, start, cp);
    if (n == 0 || !is_white_space(cp)) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t at = end - 1;
    while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
    // The character must end exactly at `end`. In 61 80 the step back lands on 61, whose length 1
    // is not 2, so the stray 80 stays and trimming ends.
    const std::size_t n = decode(text, at, cp);
    if (n != end - at || !is_white_space(cp)) break;
    end = at;
  }
  return text.substr(start, end - start);
}

}  // namespace tovik::signin::detail
