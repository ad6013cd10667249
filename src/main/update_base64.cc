#include "update_base64.h"

#include <array>
#include <cstdint>

namespace tovik {
namespace {

// The base64 value of a byte: 0..63, kSkip, kEnd or kForbidden.
constexpr int kSkip = -1;
constexpr int kEnd = -2;
constexpr int kForbidden = -3;
constexpr std::array<int8_t, 256> kBase64Values = [] {
  std::array<int8_t, 256> values{};
  values.fill(kForbidden);
  for (int i = 0; i < 26; ++i) {
    values['A' + i] = static_cast<int8_t>(i);
    values['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(52 + i);
  values['+'] = 62;
  values['/'] = 63;
  for (unsigned char blank : {'\t', '\n', '\r', ' '}) values[blank] = kSkip;
  values['='] = kEnd;
  return values;
}();

}  // namespace

std::optional<std::string> decode_update_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  uint32_t waiting = 0;  // the bits not yet written, at most 13 of them
  int bits = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
    // Four plain letters on a byte boundary make three bytes at once; anything else (a blank,
    // "=", a forbidden byte, or a group shifted by a blank) goes one byte at a time below.
    if (bits == 0 && at + 4 <= size) {
      const int8_t a = kBase64Values[in[at]], b = kBase64Values[in[at + 1]],
                   c = kBase64Values[in[at + 2]], d = kBase64Values[in[at + 3]];
      if ((a | b | c | d) >= 0) {
        const uint32_t group = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) |
                               uint32_t(d);
        out[written] = static_cast<char>(group >> 16);
        out[written + 1] = static_cast<char>((group >> 8) & 0xFF);
        out[written + 2] = static_cast<char>(group & 0xFF);
        written += 3;
        at += 4;
        continue;
      }
    }
    const int value = kBase64Values[in[at++]];
    if (value == kSkip) continue;
    if (value == kEnd) break;
    if (value == kForbidden) return std::nullopt;
    waiting = (waiting << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<char>((waiting >> bits) & 0xFF);
      waiting &= (1u << bits) - 1;
    }
  }
  out.resize(written);
  return out;
}

}  // namespace tovik
