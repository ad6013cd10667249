// Byte classes of the URL grammar: percent-encode sets and forbidden host code points.
// Every byte of a multi-byte UTF-8 sequence is >= 0x80 and lies in every encode set, so
// encoding byte by byte gives the same text as encoding code point by code point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl::detail {

enum EncodeSet : uint16_t {
  kC0ControlSet = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
  kForbiddenHost = 64,
  kForbiddenDomain = 128,
  kEndsSegment = 256,         // "/", "?", "#": ends a path segment
  kEndsSpecialSegment = 512,  // the same and "\\", in special URLs
};

constexpr std::array<uint16_t, 256> make_classes() {
  std::array<uint16_t, 256> t{};
  auto add = [&t](std::string_view chars, uint16_t bits) {
    for (char ch : chars) t[static_cast<uint8_t>(ch)] |= bits;
  };
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) t[c] |= kC0ControlSet | kFragmentSet | kQuerySet |
                                       kSpecialQuerySet | kPathSet | kUserinfoSet;
    if (c < 0x20 || c == 0x7F) t[c] |= kForbiddenDomain;
  }
  add(" \"<>`", kFragmentSet);
  add(" \"#<>", kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet);
  add("'", kSpecialQuerySet);
  add("?^`{}", kPathSet | kUserinfoSet);
  add("/:;=@[\\]^|", kUserinfoSet);
  std::string_view forbidden_host("\0\t\n\r #/:<>?@[\\]^|", 17);
  add(forbidden_host, kForbiddenHost | kForbiddenDomain);
  add("%", kForbiddenDomain);
  add("/?#", kEndsSegment | kEndsSpecialSegment);
  add("\\", kEndsSpecialSegment);
  return t;
}

inline constexpr std::array<uint16_t, 256> kClasses = make_classes();

inline bool in_set(unsigned char c, uint16_t set) { return (kClasses[c] & set) != 0; }

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Appends `text` to `out`, percent-encoding the bytes that lie in `set`. Runs of bytes that
// need no encoding are copied in one piece.
// With `stop` given, encoding ends before the first byte in that class; the return value is
// the number of bytes of `text` consumed.
inline size_t append_encoded(std::string& out, std::string_view text, uint16_t set,
                             uint16_t stop = 0) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t run = 0, i = 0;
  for (; i < text.size(); ++i) {
    const uint16_t cls = kClasses[static_cast<unsigned char>(text[i])];
    if ((cls & (set | stop)) == 0) continue;
    if ((cls & stop) != 0) break;
    out.append(text.data() + run, i - run);
    const auto c = static_cast<unsigned char>(text[i]);
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, 3);
    run = i + 1;
  }
  out.append(text.data() + run, i - run);
  return i;
}

}  // namespace weburl::detail
