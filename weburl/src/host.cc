/*
 * Turns the host text of a URL into its serialised form, and offers the domain mapping on its own.
 * Bracketed input goes to the IPv6 parser, non-special input becomes an opaque host, and the rest
 * is percent-decoded, mapped to ASCII, checked for forbidden bytes, then read as IPv4 or taken as
 * a domain. That order matters, because an escaped slash or a non-ASCII digit has to be judged by
 * what it turns into. Hosts are appended to the caller's string, while the domain mapping replaces
 * it. The ICU handles are shared by the whole process, the scratch strings by the calls of one
 * thread.
 */
#include "host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>

#include "code_points.h"
#include "weburl/url.h"

namespace weburl::detail {
namespace {

// ICU always checks hyphen placement and lengths. The Standard asks for both (CheckHyphens and
// VerifyDnsLength) only when strict, so these errors count only then.
constexpr uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Both handles are opened on the first call, guarded by the initialisation of a local static, and
// stay open for the life of the process. A failed open leaves null in its slot for good, so the
// caller has to test for it.
const UIDNA* uts46(bool be_strict) {
  static const UIDNA* const instances[2] = {
      [] {
        UErrorCode err = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
      }(),
      [] {
        UErrorCode err = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
      }(),
  };
  return instances[be_strict ? 1 : 0];
}

bool uts46_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
  const UIDNA* idna = uts46(be_strict);
  // ICU takes int32_t lengths. The cap keeps the first buffer size, twice the domain plus 64,
  // within that type too.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
  out.resize(domain.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info,
                                            &err);
    // On overflow ICU reports the length it needs, so the second attempt has enough room. `err`
    // starts afresh in each attempt because ICU functions do nothing when handed a code that is
    // already a failure.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(err)) return false;
    const uint32_t ignored = be_strict ? 0u : kHyphenErrors | kLengthErrors;
    // Problems with the domain itself arrive as bits here while `err` still reports success, so
    // both are tested. "ü-.de" has a trailing hyphen: it passes when lenient and fails when
    // strict.
    if ((info.errors & ~ignored) != 0) return false;
    out.resize(static_cast<size_t>(length));
    // ICU takes a trailing empty label for the root and lets it pass; VerifyDnsLength does not.
    if (be_strict && !out.empty() && out.back() == '.') return false;
    return true;
  }
  return false;
}

// An IPv4 number: decimal, octal after "0", hexadecimal after "0x". Values beyond 32 bits
// saturate, which is enough to reject them later.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] | 0x20) == 'x') {
    // A bare "0x" leaves nothing for the loop to read and so counts as 0.
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : part) {
    int digit;
    if (radix == 16 && is_ascii_hex(ch)) {
      digit = hex_value(ch);
    } else if (is_ascii_digit(ch) && static_cast<unsigned>(ch - '0') < radix) {
      digit = ch - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + static_cast<uint64_t>(digit);
    // The clamp keeps value * radix far below 64-bit overflow however many digits follow, and 2^33
    // is above the largest limit in parse_ipv4, 2^32.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// Looks at the last label only, ignoring one trailing dot. Once this is true the host must parse
// as IPv4 or fail; it cannot fall back to being a domain. "a.0x1f" counts, and so does "a.09" for
// its digits, although 09 is not valid octal. "1.b" does not.
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char ch : last) digits = digits && is_ascii_digit(ch);
  return digits || parse_ipv4_number(last).has_value();
}

void append_decimal(std::string& out, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

bool parse_ipv4(std::string_view domain, std::string& out) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    if (count == 4) return false;
    size_t dot = domain.find('.', start);
    // After the last dot `dot` is npos, so the count is huge and substr() clamps it to the end. An
    // empty part, as in "1..2", fails here.
    auto number = parse_ipv4_number(domain.substr(start, dot - start));
    if (!number) return false;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  uint64_t last = numbers[count - 1];
  // The last number fills all the bytes the others leave. In "1.2.3" count is 3, so 3 must be
  // below 2^16, and the address is (1 << 24) + (2 << 16) + 3, written as 1.2.0.3.
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return false;
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, static_cast<uint32_t>((address >> shift) & 255));
    if (shift != 0) out += '.';
  }
  return true;
}

bool parse_ipv6(std::string_view in, std::string& out) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    // "::" takes up one piece for now; `compress` is the index of the first piece after it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      // The digits were read as hexadecimal, so they are read again as decimal. An IPv4 tail fills
      // two pieces, hence at most six before it.
      p -= static_cast<size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_ascii_digit(at(p))) return false;
        int ipv4_piece = -1;
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Two decimal numbers share a piece: "1.2" gives 1 * 0x100 + 2 = 0x0102.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" may not end the address: "1:" fails, while "1::" still has its second colon
      // here.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end. "1::2" is stored as 1, 0, 2 with compress 2 and
    // piece 3, so one swap exchanges address[2] and address[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '[';
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written its own colon, so one more completes "::". At
      // index 0 there is none.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (v >> shift) & 15;
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return true;
}

// "%" is neither forbidden nor encoded here, so existing escapes pass unchanged. Empty input
// succeeds and appends nothing.
bool parse_opaque_host(std::string_view input, std::string& out) {
  for (char ch : input) {
    if (in_set(static_cast<unsigned char>(ch), kForbiddenHost)) return false;
  }
  append_encoded(out, input, kC0ControlSet);
  return true;
}

// A "%" without two hexadecimal digits after it is copied as it stands. `in` must not view `out`,
// which is cleared first.
void percent_decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
}

}  // namespace

bool domain_to_ascii_into(std::string_view domain, bool be_strict, std::string& out) {
  bool ascii = true;
  for (char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  // An ASCII domain is only lower-cased when not strict: its labels, "xn--" ones included,
  // are taken as they stand.
  if (!be_strict && ascii) {
    out.assign(domain);
    for (char& ch : out) ch = ascii_lower(ch);
  } else if (!uts46_to_ascii(domain, be_strict, out)) {
    return false;
  }
  // Mapping can remove every character, for example from a domain made of soft hyphens only.
  if (out.empty()) return false;
  for (char ch : out) {
    if (in_set(static_cast<unsigned char>(ch), kForbiddenDomain)) return false;
  }
  return true;
}

bool parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  if (!special) return parse_opaque_host(input, out);

  // `domain` may view `decoded` while the mapping writes its result, so the two scratch strings
  // have to be separate.
  thread_local std::string decoded, ascii;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    percent_decode(input, decoded);
    domain = decoded;
  }
  if (!domain_to_ascii_into(domain, false, ascii)) return false;
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii, out);
  out += ascii;
  return true;
}

}  // namespace weburl::detail

namespace weburl {

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string out;
  if (!detail::domain_to_ascii_into(domain, be_strict, out)) return std::nullopt;
  return out;
}

}  // namespace weburl
