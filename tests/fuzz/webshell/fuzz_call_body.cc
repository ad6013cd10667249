// Any body a page can send: parsed or refused, never a crash, and read exactly as the JSON
// library reads it, down to the kind of every number; a refusal for a limit only where the
// library's own reader meets a value over that limit before it stops; and path
// normalisation is stable.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_body.h"
#include "path_ops.h"

namespace {

using nlohmann::json;
namespace wd = webshell::detail;

constexpr std::string_view kNotJson = "invalid call arguments: not valid JSON";

// Limits small enough that short inputs reach each of them.
constexpr wd::JsonLimits kSmall{.max_depth = 5, .max_values = 24, .max_number_chars = 12};

// The same value, kind by kind: an integer is not a double of the same value, a signed
// integer is not an unsigned one, and -0.0 is not 0.0, though == holds for each pair.
bool same(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::null:
      return true;
    case json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case json::value_t::number_integer:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case json::value_t::number_unsigned:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    case json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x.key() != y.key() || !same(*x, *y)) return false;
      return true;
    }
    case json::value_t::binary:
    case json::value_t::discarded:
      break;  // never read from JSON text
  }
  return false;
}

bool exactly(const json& a, const json& b) { return same(a, b) && a.dump() == b.dump(); }

enum Limit : unsigned { kValues = 1, kDepth = 2, kNumberLength = 4 };

std::size_t decimal_digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Follows the library's own reader up to where it stops (the end of the text, a NUL byte
// where a value could end, or what makes the text no JSON) and notes which limits the first
// value over any limit breaks. Every value counts one, containers and the root included;
// a container opens one level deeper; a number's length is that of its text.
class LimitWatch {
 public:
  explicit LimitWatch(wd::JsonLimits limits) : limits_(limits) {}

  unsigned first_breach() const { return breach_; }

  bool null() { return value(0); }
  bool boolean(bool) { return value(0); }
  // Only "-" and digits make a signed integer, "-0" among them.
  bool number_integer(json::number_integer_t v) {
    return number(1 + decimal_digits(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v)));
  }
  bool number_unsigned(json::number_unsigned_t v) { return number(decimal_digits(v)); }
  bool number_float(json::number_float_t, const json::string_t& text) { return number(text.size()); }
  bool string(json::string_t&) { return value(0); }
  bool binary(json::binary_t&) { return value(0); }
  bool key(json::string_t&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // A number beyond a double ends the library's reading at that number: no value, but its
  // length still tells.
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) {
    if (error.id == 406 && token.size() > limits_.max_number_chars) breach_ = kNumberLength;
    return false;
  }

 private:
  bool number(std::size_t length) { return value(length > limits_.max_number_chars ? kNumberLength : 0); }
  bool open() {
    ++depth_;
    return value(depth_ > limits_.max_depth ? kDepth : 0);
  }
  bool close() {
    --depth_;
    return true;
  }
  bool value(unsigned broken) {
    if (++values_ > limits_.max_values) broken |= kValues;
    breach_ = broken;
    return broken == 0;  // nothing after the first breach matters
  }

  wd::JsonLimits limits_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  unsigned breach_ = 0;
};

// The limit whose text the reader refused with; 0 for a text it has no business giving.
unsigned limit_named(const std::string& refusal, const wd::JsonLimits& limits) {
  const std::string prefix = "invalid call arguments: ";
  if (refusal == prefix + "more than " + std::to_string(limits.max_values) + " JSON values") return kValues;
  if (refusal == prefix + "JSON nested deeper than " + std::to_string(limits.max_depth) + " levels") return kDepth;
  if (refusal == prefix + "a JSON number longer than " + std::to_string(limits.max_number_chars) + " characters")
    return kNumberLength;
  return 0;
}

// The reader's answer for `text` under `limits`, judged against the library's reader.
void check(std::string_view text, const tovik::Result<json>& parsed, const wd::JsonLimits& limits) {
  if (text.empty()) {
    if (!parsed || !parsed->is_null()) std::abort();  // ours alone: the empty body is null
    return;
  }
  LimitWatch watch(limits);
  json::sax_parse(text, &watch);
  const unsigned breach = watch.first_breach();
  if (!parsed && parsed.error() != kNotJson) {
    // Refused for a limit: the first value over any limit must break that one.
    if ((limit_named(parsed.error(), limits) & breach) == 0) std::abort();
    return;
  }
  if (breach != 0) std::abort();  // read, or refused as no JSON, past a value over a limit
  auto library = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (library.is_discarded() == parsed.ok()) std::abort();
  if (parsed && !exactly(library, *parsed)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = wd::parse_json_body(text);
  check(text, parsed, {});
  check(text, wd::parse_json_body(text, kSmall), kSmall);
  if (parsed) {
    // What was read writes back and reads again to the same text. (Its kinds may differ:
    // -0 is read as a signed integer and written as 0.)
    auto again = wd::parse_json_body(parsed->dump());
    if (!again || again->dump() != parsed->dump()) std::abort();
  }
  // Taking the body over changes nothing of what is read, whichever string takes it.
  auto owned = wd::parse_owned_json_body(std::string(text), {.take_body_at_least = 1});
  if (owned.ok() != parsed.ok()) std::abort();
  if (owned ? !exactly(*owned, *parsed) : owned.error() != parsed.error()) std::abort();
  std::string once = wd::normalize_path(text);
  if (wd::normalize_path(once) != once) std::abort();
  return 0;
}
