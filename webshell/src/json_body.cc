#include "json_body.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace webshell::detail {
namespace {

using nlohmann::json;

constexpr const char* kNotJson = "invalid call arguments: not valid JSON";

// Eight bytes at a time: true when none of them ends a plain run of string text (a quote, a
// backslash, a control character or a byte of a multi-byte character).
bool all_plain(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto has_zero = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const bool below_space = ((w - ones * 0x20) & ~w & highs) != 0;
  return (w & highs) == 0 && !below_space && !has_zero(w ^ (ones * '"')) &&
         !has_zero(w ^ (ones * '\\'));
}

bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The bytes of one UTF-8 character starting at `p` (before `end`), or 0 when they are not one
// (overlong forms, surrogates and code points beyond U+10FFFF included).
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const auto in = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  const unsigned char c = *p;
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3)
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Doubles are read as C writes them, whatever locale the application runs in.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Reads strict JSON (RFC 8259, a UTF-8 byte order mark allowed at the start) into a document
// in one pass with its own stack, so depth costs no recursion. It gives up at the first value
// over a limit, so a body of millions of tiny values costs no more than the limit allows.
// String text is checked eight bytes at a time and copied once, straight from the body.
class Reader {
 public:
  // With `owned`, the body's own buffer may become the text of one long string (see take_body).
  Reader(std::string_view text, JsonLimits limits, std::string* owned = nullptr)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()),
        limits_(limits), owned_(owned) {}

  tovik::Result<json> read() {
    if (end_ - p_ >= 1 && *p_ == 0xEF) {
      if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return fail();
      p_ += 3;
    }
    bool want_value = true;
    while (true) {
      if (want_value) {
        if (!value(want_value)) return fail();
        continue;
      }
      skip_blanks();
      if (open_.empty()) break;
      if (p_ == end_) return fail();
      const bool object = open_.back()->is_object();
      const unsigned char c = *p_++;
      if (c == (object ? '}' : ']')) {
        open_.pop_back();
        continue;
      }
      if (c != ',' || (object && !member())) return fail();
      want_value = true;
    }
    // The JSON library takes a NUL byte between values for the end of the text, and so do we.
    if (p_ != end_ && *p_ != '\0') return fail();
    return std::move(root_);
  }

 private:
  tovik::Result<json> fail() { return tovik::Err_text(refusal_.empty() ? kNotJson : refusal_); }

  void skip_blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool count() {
    if (++values_ <= limits_.max_values) return true;
    refusal_ = "invalid call arguments: more than " + std::to_string(limits_.max_values) +
               " JSON values";
    return false;
  }

  // Where the next value goes: the root, the member whose key was just read, or the end of
  // the open array.
  json* place(json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_object()) {
      *member_ = std::move(v);
      return member_;
    }
    parent.push_back(std::move(v));
    return &parent.back();
  }
  bool put(json&& v) {
    if (!count()) return false;
    place(std::move(v));
    return true;
  }

  // A member's key and its colon, after the opening brace or a comma. A key read again
  // keeps only the last value.
  bool member() {
    skip_blanks();
    std::string key;
    if (p_ == end_ || *p_ != '"' || !string(key)) return false;
    skip_blanks();
    if (p_ == end_ || *p_++ != ':') return false;
    member_ = &(*open_.back())[std::move(key)];
    return true;
  }

  // One value. A container is opened here and filled by read()'s loop; `more` tells whether
  // its first value comes next.
  bool value(bool& more) {
    more = false;
    skip_blanks();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_++ == '{';
        if (!count()) return false;
        if (open_.size() >= limits_.max_depth) {
          refusal_ = "invalid call arguments: JSON nested deeper than " +
                     std::to_string(limits_.max_depth) + " levels";
          return false;
        }
        open_.push_back(place(json(object ? json::value_t::object : json::value_t::array)));
        skip_blanks();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          open_.pop_back();
          return true;
        }
        more = true;
        return !object || member();
      }
      case '"': {
        std::string text;
        return string(text, /*may_take_body=*/true) && put(json(std::move(text)));
      }
      case 't': return word("true") && put(json(true));
      case 'f': return word("false") && put(json(false));
      case 'n': return word("null") && put(json());
      default: return number();
    }
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0)
      return false;
    p_ += w.size();
    return true;
  }

  // The string at the opening quote at p_, into `out`. Runs without escapes are taken whole.
  bool string(std::string& out, bool may_take_body = false) {
    ++p_;
    const unsigned char* const start = p_;
    const unsigned char* run = p_;
    while (true) {
      while (end_ - p_ >= 8) {
        uint64_t w;
        std::memcpy(&w, p_, 8);
        if (!all_plain(w)) break;
        p_ += 8;
      }
      while (p_ != end_ && plain(*p_)) ++p_;
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        if (may_take_body && run == start && take_body(start, out)) return true;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        const std::size_t n = utf8_length(p_, end_);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      if (c != '\\') return false;  // a control character
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (!escape(out)) return false;
      run = p_;
    }
  }

  // A string without escapes that is most of the body (an update piece, say) becomes the body's
  // own buffer instead of a copy of it: the text moves to the buffer's start, and reading goes
  // on in a copy of what follows the string, which is shorter than the string. So body and
  // text are never held side by side. `start` is the string's first byte, p_ its closing quote.
  bool take_body(const unsigned char* start, std::string& out) {
    const auto length = static_cast<std::size_t>(p_ - start);
    const auto rest = static_cast<std::size_t>(end_ - p_ - 1);
    if (!owned_ || length < limits_.take_body_at_least || rest > length) return false;
    rest_.assign(reinterpret_cast<const char*>(p_ + 1), rest);
    std::memmove(owned_->data(), start, length);
    owned_->resize(length);
    out = std::move(*owned_);
    owned_ = nullptr;
    p_ = reinterpret_cast<const unsigned char*>(rest_.data());
    end_ = p_ + rest_.size();
    return true;
  }

  // The escape at the backslash at p_, appended to `out`.
  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    const unsigned char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    int32_t code = hex4();
    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate counts only with the low one right after it.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const int32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<uint32_t>(code));
    return true;
  }

  int32_t hex4() {
    if (end_ - p_ < 4) return -1;
    int32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(p_[i]);
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    p_ += 4;
    return code;
  }

  bool digits() {
    const unsigned char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  // An integer that fits 64 bits, signed when negative; any other number as a double, which
  // must be finite.
  bool number() {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') ++p_;
    else digits();
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      integer = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      integer = false;
    }
    // Judged as the number is read, not in a pass before: only a number the reader reaches
    // counts, never one after the text's end or after what made it no JSON or broke another
    // limit first.
    if (static_cast<std::size_t>(p_ - start) > limits_.max_number_chars) {
      refusal_ = "invalid call arguments: a JSON number longer than " +
                 std::to_string(limits_.max_number_chars) + " characters";
      return false;
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    if (integer) {
      if (negative) {
        int64_t v;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc()) return put(json(v));
      } else {
        uint64_t v;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc()) return put(json(v));
      }
    }
    // Integers too large for 64 bits become doubles too.
    const std::string text(first, last);
    const double v = strtod_l(text.c_str(), nullptr, c_locale());
    if (!std::isfinite(v)) return false;
    return put(json(v));
  }

  const unsigned char* p_;
  const unsigned char* end_;
  JsonLimits limits_;
  json root_;
  std::vector<json*> open_;  // the containers being filled, outermost first
  json* member_ = nullptr;
  std::size_t values_ = 0;
  std::string refusal_;
  std::string* owned_;  // the body, until a string has taken it
  std::string rest_;    // what follows that string, read from here on
};

tovik::Result<nlohmann::json> parse(std::string_view body, JsonLimits limits, std::string* owned) {
  if (body.empty()) return nlohmann::json();
  return Reader(body, limits, owned).read();
}

}  // namespace

tovik::Result<nlohmann::json> parse_json_body(std::string_view body, JsonLimits limits) {
  return parse(body, limits, nullptr);
}

tovik::Result<nlohmann::json> parse_owned_json_body(std::string&& body, JsonLimits limits) {
  std::string taken = std::move(body);
  return parse(taken, limits, &taken);
}

}  // namespace webshell::detail
