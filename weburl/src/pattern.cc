#include "weburl/pattern.h"

namespace weburl {

namespace {

// "?" stands for one character, so it takes a whole UTF-8 sequence.
size_t next_char(std::string_view text, size_t i) {
  ++i;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

// Greedy matching with one resumption point: a later "*" supersedes an earlier one, so the
// text is never rescanned for an earlier star. Worst case O(pattern x text), never
// exponential.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    // The pattern's wildcards come before the literal test: a "*" or "?" in the text is
    // only a character, and must not take the pattern's wildcard as its literal twin.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t = next_char(text, t);
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = star_text = next_char(text, star_text);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Glob::Glob(std::string pattern) : pattern_(std::move(pattern)) {}

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

namespace {

bool is_host_pattern_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '*';
}

}  // namespace

tovik::Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return tovik::Err{std::string("unsupported URL pattern \"") + std::string(text) + "\": " +
                      std::string(why)};
  };
  constexpr std::string_view kPrefix = "https://";
  if (text.substr(0, kPrefix.size()) != kPrefix) return refuse("it must begin with \"https://\"");
  std::string_view rest = text.substr(kPrefix.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return refuse("the host is missing");
  std::string host;
  host.reserve(rest.size());
  for (char c : rest) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    if (!is_host_pattern_char(lower)) {
      return refuse(std::string("only a host of letters, digits, \"-\", \".\", \"_\" and \"*\" "
                                "may follow the scheme, found \"") + c + "\"");
    }
    host += lower;
  }
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = "https";
  pattern.host_ = Glob(std::move(host));
  return pattern;
}

// The text names no port, so only the scheme's default port (which the parser drops)
// matches; user name, password, path, query and fragment are not looked at.
bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_ || !url.has_host() || url.port_number().has_value()) return false;
  return host_.matches(url.hostname());
}

}  // namespace weburl
