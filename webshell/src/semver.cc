/*
 * Parses a version strictly into three numbers plus optional pre-release and build text, and
 * prints it back. Parsing peels the text from the right: build metadata first, then the
 * pre-release, then the numbers. Since leading zeros and empty parts are refused, printing a
 * parsed version gives the text that was read.
 */
#include <charconv>

#include "webshell/context.h"

namespace webshell {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_ident_char(c)) return false;
      if (c < '0' || c > '9') numeric = false;
    }
    // Only all-digit identifiers are held to this: "0" and "0a1" pass, "01" does not.
    if (numeric_no_leading_zero && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    // After a trailing dot, `start` equals the text's size, so the next part is empty and is
    // refused.
    start = dot + 1;
  }
}

}  // namespace

tovik::Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The plus must be looked for before the dash, because build metadata may contain dashes: in
  // "1.0.0+a-b" the dash belongs to the build. A second plus fails the identifier check.
  size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(plus + 1), false))
      return tovik::Err_text("invalid build metadata in version \"" + std::string(text) + "\"");
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  // The first dash ends the numbers and later ones belong to the pre-release: "1.0.0-x-y" gives
  // "x-y".
  size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(dash + 1), true))
      return tovik::Err_text("invalid pre-release in version \"" + std::string(text) + "\"");
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos)
      return tovik::Err_text("version \"" + std::string(text) + "\" needs major.minor.patch");
    std::string_view number = rest.substr(0, end);
    if (number.empty() || (number.size() > 1 && number[0] == '0'))
      return tovik::Err_text("invalid number in version \"" + std::string(text) + "\"");
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), *fields[i]);
    // Refuses a number too large for 64 bits as well as one followed by other characters.
    if (ec != std::errc() || ptr != number.data() + number.size())
      return tovik::Err_text("invalid number in version \"" + std::string(text) + "\"");
    rest = i < 2 ? rest.substr(end + 1) : std::string_view();
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace webshell
