#include "signin/url.h"

#include "tovik/build_settings.h"
#include "unicode_space.h"

namespace tovik::signin {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string sanitize_next_path(std::string_view address) {
  std::string_view text = detail::trim_white_space(address);
  // The first "://" anywhere counts, one inside a query too: whatever precedes it could
  // name another site.
  if (auto at = text.find("://"); at != std::string_view::npos) text.remove_prefix(at + 3);
  std::string path;
  const auto first = text.find_first_of("/?#");
  if (first == std::string_view::npos) {
    path = "/";
  } else if (text[first] == '/') {
    path = text.substr(first);
  } else {
    path = "/";
    path += text.substr(first);
  }
  // After the first "/", browsers read "/", "\\" and a run broken by tab or line breaks
  // (which they strip) as "//": the start of another site's address. Drop that run.
  std::size_t run = 1;
  while (run < path.size() && (path[run] == '/' || path[run] == '\\' || path[run] == '\t' || path[run] == '\n' ||
                               path[run] == '\r')) {
    ++run;
  }
  path.erase(1, run - 1);
  return path;
}

std::string handoff_url(std::string_view ticket, std::string_view next_path) {
  std::string out = settings::kPlatformServerOrigin;
  out += "/api/sso/session?ticket=";
  out += percent_encode(ticket);
  out += "&next=";
  out += percent_encode(next_path);
  return out;
}

}  // namespace tovik::signin
