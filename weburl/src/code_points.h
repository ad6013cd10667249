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

// Length of the well-formed UTF-8 sequence at in[i], or 0 when it is ill formed; then
// `*broken` is how many bytes one U+FFFD replaces (the maximal subpart, at least one).
inline size_t utf8_sequence(std::string_view in, size_t i, size_t* broken) {
  const auto b = static_cast<unsigned char>(in[i]);
  if (b < 0x80) return 1;
  size_t needed;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    *broken = 1;
    return 0;
  }
  size_t j = i + 1;
  for (size_t seen = 0; seen < needed; ++seen, ++j) {
    if (j >= in.size()) break;
    const auto next = static_cast<unsigned char>(in[j]);
    if (next < lower || next > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  if (j - i == needed + 1) return needed + 1;
  *broken = j - i;  // the byte that broke the sequence is read again
  return 0;
}

// The size of `in` once every ill-formed sequence is replaced with U+FFFD (three bytes).
inline size_t decoded_size(std::string_view in) {
  size_t i = 0, size = 0, broken = 0;
  while (i < in.size()) {
    const size_t length = utf8_sequence(in, i, &broken);
    size += length != 0 ? length : 3;
    i += length != 0 ? length : broken;
  }
  return size;
}

// Replaces every ill-formed UTF-8 sequence of `in` with U+FFFD, one for each maximal
// subpart, as the Encoding Standard's UTF-8 decoder does. False when `in` was well formed
// (then `out` is untouched).
inline bool replace_invalid_utf8(std::string_view in, std::string& out) {
  size_t i = 0, broken = 0;
  while (i < in.size()) {
    size_t length = utf8_sequence(in, i, &broken);
    if (length == 0) break;
    i += length;
  }
  if (i == in.size()) return false;
  out.assign(in.substr(0, i));
  while (i < in.size()) {
    size_t length = utf8_sequence(in, i, &broken);
    if (length != 0) {
      out.append(in.data() + i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += broken;
    }
  }
  return true;
}

}  // namespace weburl::detail
