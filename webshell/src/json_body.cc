#include "json_body.h"

#include <vector>

namespace webshell::detail {
namespace {

using nlohmann::json;

// Builds the document as the reader goes and gives up at the first value over a limit, so a
// body of millions of tiny values costs no more than the limit allows. The reader itself keeps
// its own stack, so depth costs no recursion here either.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(JsonLimits limits) : limits_(limits) {}

  bool null() { return put(json()); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json(std::move(v))); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool key(json::string_t& k) {
    member_ = &(*open_.back())[std::move(k)];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (refusal_.empty()) refusal_ = "invalid call arguments: not valid JSON";
    return false;
  }

  json take() { return std::move(root_); }
  const std::string& refusal() const { return refusal_; }

 private:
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
  bool open(json::value_t type) {
    if (!count()) return false;
    if (open_.size() >= limits_.max_depth) {
      refusal_ = "invalid call arguments: JSON nested deeper than " +
                 std::to_string(limits_.max_depth) + " levels";
      return false;
    }
    open_.push_back(place(json(type)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  JsonLimits limits_;
  json root_;
  std::vector<json*> open_;  // the containers being filled, outermost first
  json* member_ = nullptr;
  std::size_t values_ = 0;
  std::string refusal_;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The longest run of number characters outside strings: one pass before the reader runs.
std::size_t longest_number(std::string_view text) {
  std::size_t longest = 0, run = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (is_number_char(c)) {
      longest = std::max(longest, ++run);
      continue;
    }
    run = 0;
    in_string = c == '"';
  }
  return longest;
}

}  // namespace

tovik::Result<nlohmann::json> parse_json_body(std::string_view body, JsonLimits limits) {
  if (body.empty()) return nlohmann::json();
  if (longest_number(body) > limits.max_number_chars)
    return tovik::Err_text("invalid call arguments: a JSON number longer than " +
                           std::to_string(limits.max_number_chars) + " characters");
  BoundedBuilder builder(limits);
  if (!json::sax_parse(body, &builder, json::input_format_t::json, /*strict=*/true))
    return tovik::Err_text(builder.refusal().empty() ? "invalid call arguments: not valid JSON"
                                                     : builder.refusal());
  return builder.take();
}

}  // namespace webshell::detail
