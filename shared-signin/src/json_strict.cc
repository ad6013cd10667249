/*
 * Parses one JSON text into a SharedRecord, from either an object with named fields or an array
 * with the fields in fixed order. A single Reader carries the position; the helpers take it by
 * reference, consume their own part and leave what follows to the caller, so a stray character
 * fails at the next expected delimiter. A failure travels up as a Result and ends the parse, with
 * no second attempt at another reading. Only form, types and integer ranges are checked here, not
 * the length or alphabet of the two texts.
 */
#include "json_strict.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tovik::signin::detail {
namespace {

// A cursor over the text. Every method either consumes a well-formed stretch of RFC 8259
// JSON or fails; nothing is recursive, so deep nesting in a skipped member costs memory
// in a vector, not stack.
class Reader {
 public:
  // Keeps a view, not a copy: the text must outlive the Reader and the digits of a Number taken
  // from it.
  explicit Reader(std::string_view text) : s_(text) {}

  bool at_end() const { return i_ == s_.size(); }
  std::optional<char> peek() const { return at_end() ? std::nullopt : std::optional<char>(s_[i_]); }
  bool eat(char c) {
    if (at_end() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // A string starting at '"', decoded to UTF-8.
  Result<std::string> string() {
    if (!eat('"')) return Err_text("expected a string");
    std::string out;
    while (true) {
      if (at_end()) return Err_text("unterminated string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) return Err_text("control character in a string");
      if (c == '\\') {
        ++i_;
        auto esc = escape(out);
        if (!esc) return Err{esc.take_error()};
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      // Bytes from 0x80 up are copied a whole checked sequence at a time, which keeps the decoded
      // string valid UTF-8.
      const std::size_t n = utf8_length(i_);
      if (n == 0) return Err_text("invalid UTF-8 in a string");
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  // The lexical form of a number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  struct Number {
    bool negative = false;
    std::string_view digits;  // the integer part
    bool integral = true;     // no fraction and no exponent
  };
  Result<Number> number() {
    Number n;
    n.negative = eat('-');
    const std::size_t start = i_;
    // A leading zero stands alone: for "01" the number ends after "0", and the caller then fails
    // on the "1" where it wants a delimiter.
    if (eat('0')) {
    } else if (digit()) {
      while (digit()) {
      }
    } else {
      return Err_text("expected a number");
    }
    n.digits = s_.substr(start, i_ - start);
    if (eat('.')) {
      n.integral = false;
      if (!digit()) return Err_text("expected a digit after '.'");
      while (digit()) {
      }
    }
    if (eat('e') || eat('E')) {
      n.integral = false;
      // Takes at most one sign, so "1e+-2" fails at the digit check.
      if (!eat('+')) eat('-');
      if (!digit()) return Err_text("expected a digit in the exponent");
      while (digit()) {
      }
    }
    return n;
  }

  // Any one value, checked for form and dropped.
  Status<> skip_value() {
    // The stack replaces recursion. For {"a":[1]} it grows to '{' and '[', the 1 ends a value,
    // then ']' and '}' pop one entry each, and the empty stack ends the skip.
    std::vector<char> open;  // '{' or '['
    while (true) {
      skip_space();
      auto c = peek();
      if (!c) return Err_text("expected a value");
      bool closed_now = false;
      if (*c == '{' || *c == '[') {
        ++i_;
        open.push_back(*c);
        skip_space();
        if (*c == '{') {
          if (eat('}')) {
            open.pop_back();
            closed_now = true;
          } else {
            auto key = member_key();
            if (!key) return Err{key.take_error()};
            // The key is consumed and its value comes next, which is what the top of the loop
            // reads.
            continue;
          }
        } else if (eat(']')) {
          open.pop_back();
          closed_now = true;
        } else {
          continue;
        }
      } else {
        auto scalar = skip_scalar();
        if (!scalar) return scalar;
        closed_now = true;
      }
      // A value has just ended: close containers or move to the next element.
      while (closed_now) {
        // Closing a container also ends a value of the container around it, so this loop repeats
        // until a comma asks for another value or nothing is open.
        if (open.empty()) return kOk;
        skip_space();
        if (open.back() == '{' && eat('}')) {
          open.pop_back();
          continue;
        }
        if (open.back() == '[' && eat(']')) {
          open.pop_back();
          continue;
        }
        // No closing bracket is accepted after a comma: in an object member_key wants a string,
        // and in an array skip_scalar refuses the ']', so [1,] fails.
        if (!eat(',')) return Err_text("expected ',' or the end of a container");
        if (open.back() == '{') {
          skip_space();
          auto key = member_key();
          if (!key) return Err{key.take_error()};
        }
        closed_now = false;
      }
    }
  }

  // A key, the white space around the colon and the colon.
  Result<std::string> member_key() {
    // The key comes back decoded, so a key written with escapes matches its plain spelling. White
    // space after the colon is left to the caller.
    auto key = string();
    if (!key) return key;
    skip_space();
    if (!eat(':')) return Err_text("expected ':'");
    return key;
  }

  bool literal(std::string_view word) {
    // substr clips at the end of the text, so a shortened word simply compares unequal and the
    // position stays put.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

 private:
  bool digit() {
    if (at_end() || s_[i_] < '0' || s_[i_] > '9') return false;
    ++i_;
    return true;
  }

  Status<> skip_scalar() {
    // Reads without a bounds check; skip_value has already peeked a character here.
    const char c = s_[i_];
    if (c == '"') {
      auto s = string();
      if (!s) return Err{s.take_error()};
      return kOk;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto n = number();
      if (!n) return Err{n.take_error()};
      return kOk;
    }
    if (literal("true") || literal("false") || literal("null")) return kOk;
    return Err_text("unexpected character");
  }

  std::optional<unsigned> hex4() {
    // The position never passes the end, so the subtraction cannot wrap. It moves on only after
    // all four digits are good.
    if (s_.size() - i_ < 4) return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_ + k];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= unsigned(h - '0');
      else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
      else return std::nullopt;
    }
    i_ += 4;
    return v;
  }

  // After a backslash.
  Status<> escape(std::string& out) {
    if (at_end()) return Err_text("unterminated escape");
    const char e = s_[i_++];
    switch (e) {
      case '"': out.push_back('"'); return kOk;
      case '\\': out.push_back('\\'); return kOk;
      case '/': out.push_back('/'); return kOk;
      case 'b': out.push_back('\b'); return kOk;
      case 'f': out.push_back('\f'); return kOk;
      case 'n': out.push_back('\n'); return kOk;
      case 'r': out.push_back('\r'); return kOk;
      case 't': out.push_back('\t'); return kOk;
      case 'u': break;
      default: return Err_text("unknown escape");
    }
    auto hi = hex4();
    if (!hi) return Err_text("bad \\u escape");
    unsigned cp = *hi;
    // A trailing surrogate is valid only right after a leading one, and that case is consumed
    // below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Err_text("lone trailing surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!literal("\\u")) return Err_text("lone leading surrogate");
      auto lo = hex4();
      if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return Err_text("lone leading surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
    }
    append_utf8(out, cp);
    return kOk;
  }

  // Spreads the code point over one to four bytes, six bits in each continuation byte: 0xE9
  // becomes C3 A9. Surrogates never get here, as escape has combined or refused them.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The length of the well-formed UTF-8 sequence at `at`, or 0.
  std::size_t utf8_length(std::size_t at) const {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[at + k]); };
    const std::size_t left = s_.size() - at;
    const unsigned c = b(0);
    // Checks the bound before the byte, so the b(1) tests below must stay after the cont calls.
    const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    // C0 and C1 could only begin overlong forms, so they fall through to 0, as do stray
    // continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // The first test refuses overlong forms of code points below 0x10000, the second anything
      // above 0x10FFFF.
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Decimal digits (no sign, no leading zero but "0") to an unsigned value, if it fits.
std::optional<std::uint64_t> to_u64(std::string_view digits) {
  std::uint64_t v = 0;
  for (char d : digits) {
    const std::uint64_t x = std::uint64_t(d - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a next digit of 5
    // just fits the maximum, and a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - x) / 10) return std::nullopt;
    v = v * 10 + x;
  }
  return v;
}

Result<std::uint8_t> read_version(Reader& r) {
  // At the end of the text peek is empty, which differs from '-' and compares less than '0', so
  // that case is refused here too.
  if (r.peek() != '-' && !(r.peek() >= '0' && r.peek() <= '9')) return Err_text("v: expected an integer");
  auto n = r.number();
  if (!n) return Err{n.take_error()};
  // The form decides, not the value: -0, 1.0 and 1e0 are all refused.
  if (n->negative || !n->integral) return Err_text("v: expected an integer from 0 to 255");
  auto v = to_u64(n->digits);
  if (!v || *v > 255) return Err_text("v: expected an integer from 0 to 255");
  return static_cast<std::uint8_t>(*v);
}

Result<std::int64_t> read_time(Reader& r) {
  if (r.peek() != '-' && !(r.peek() >= '0' && r.peek() <= '9')) return Err_text("updated_at: expected an integer");
  auto n = r.number();
  if (!n) return Err{n.take_error()};
  if (!n->integral) return Err_text("updated_at: expected an integer");
  auto v = to_u64(n->digits);
  constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further: 9223372036854775808 passes only with a minus sign.
  if (!v || *v > kMax + (n->negative ? 1 : 0)) return Err_text("updated_at: out of range");
  if (!n->negative) return static_cast<std::int64_t>(*v);
  return static_cast<std::int64_t>(0 - *v);  // two's complement: -2^63 included
}

Result<std::string> read_text(Reader& r, const char* field) {
  if (r.peek() != '"') return Err_text(std::string(field) + ": expected a string");
  return r.string();
}

// The order matters twice: the first four values index read_object's seen array and are also the
// element positions in read_array.
enum Field { kV, kUserId, kRefreshToken, kUpdatedAt, kOther };

Field field_of(std::string_view key) {
  if (key == "v") return kV;
  if (key == "user_id") return kUserId;
  if (key == "refresh_token") return kRefreshToken;
  if (key == "updated_at") return kUpdatedAt;
  return kOther;
}

// One field's value into the record.
Status<> read_field(Reader& r, Field f, SharedRecord& rec) {
  switch (f) {
    case kV: {
      auto v = read_version(r);
      if (!v) return Err{v.take_error()};
      rec.v = *v;
      return kOk;
    }
    case kUserId:
    case kRefreshToken: {
      auto s = read_text(r, f == kUserId ? "user_id" : "refresh_token");
      if (!s) return Err{s.take_error()};
      (f == kUserId ? rec.user_id : rec.refresh_token) = std::move(*s);
      return kOk;
    }
    case kUpdatedAt: {
      auto t = read_time(r);
      if (!t) return Err{t.take_error()};
      rec.updated_at = *t;
      return kOk;
    }
    case kOther:
      return r.skip_value();
  }
  return kOk;
}

// Starts just after the '{'. Fields may come in any order, and updated_at may be absent, in which
// case it stays 0.
Result<SharedRecord> read_object(Reader& r) {
  SharedRecord rec;
  rec.updated_at = 0;
  bool seen[4] = {false, false, false, false};
  r.skip_space();
  if (!r.eat('}')) {
    while (true) {
      r.skip_space();
      auto key = r.member_key();
      if (!key) return Err{key.take_error()};
      const Field f = field_of(*key);
      // Unknown keys may repeat and are skipped. The test also keeps kOther, which is 4, from
      // indexing past the four flags.
      if (f != kOther) {
        if (seen[f]) return Err_text("duplicate field " + *key);
        seen[f] = true;
      }
      r.skip_space();
      auto st = read_field(r, f, rec);
      if (!st) return Err{st.take_error()};
      r.skip_space();
      if (r.eat('}')) break;
      if (!r.eat(',')) return Err_text("expected ',' or '}'");
    }
  }
  if (!seen[kV]) return Err_text("missing field v");
  if (!seen[kUserId]) return Err_text("missing field user_id");
  if (!seen[kRefreshToken]) return Err_text("missing field refresh_token");
  return rec;
}

// Starts just after the '['. The position picks the field: [1,"u","t"] sets v, user_id and
// refresh_token and leaves updated_at at 0.
Result<SharedRecord> read_array(Reader& r) {
  SharedRecord rec;
  rec.updated_at = 0;
  int count = 0;
  r.skip_space();
  if (!r.eat(']')) {
    while (true) {
      // Reached with 4 only after a comma behind the fourth element, so the cast below never
      // yields kOther.
      if (count == 4) return Err_text("more than 4 elements");
      r.skip_space();
      auto st = read_field(r, static_cast<Field>(count), rec);
      if (!st) return Err{st.take_error()};
      ++count;
      r.skip_space();
      if (r.eat(']')) break;
      if (!r.eat(',')) return Err_text("expected ',' or ']'");
    }
  }
  if (count < 3) return Err_text("fewer than 3 elements");
  return rec;
}

}  // namespace

Result<SharedRecord> read_record_json(std::string_view text) {
  Reader r(text);
  r.skip_space();
  // This error stands when neither bracket opens the text, empty text included.
  Result<SharedRecord> rec = Err_text("expected an object or an array");
  if (r.eat('{')) rec = read_object(r);
  else if (r.eat('[')) rec = read_array(r);
  if (!rec) return rec;
  r.skip_space();
  // The text must hold one value only; white space after it is fine, but {...}{...} is refused
  // even when the first object is good.
  if (!r.at_end()) return Err_text("trailing characters");
  return rec;
}

}  // namespace tovik::signin::detail
