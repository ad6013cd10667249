// Label globs and the small URL-pattern subset the capability table compiles.
#pragma once

#include <string>
#include <string_view>

#include "tovik/result.h"
#include "weburl/url.h"

namespace weburl {

// Whole-label, case-sensitive glob: "*" matches any run of characters (empty too),
// "?" exactly one character; every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// A compiled glob, for patterns matched many times.
class Glob {
 public:
  explicit Glob(std::string pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

// "https://" + host pattern [+ "/" ]. "*" in the host matches any run of characters.
// No path (or "/") matches any path; query and fragment always match.
class UrlPattern {
 public:
  static tovik::Result<UrlPattern> compile(std::string_view text);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  Glob host_{""};
};

}  // namespace weburl
