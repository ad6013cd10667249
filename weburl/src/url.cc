/*
 * Reads the parts of a parsed URL by cutting slices out of one string at stored offsets, so the
 * offsets and the string must change together. The port is kept apart as a number and is turned
 * back into text on demand. The origin is built from these pieces, or from a nested URL for blobs.
 */
#include "weburl/url.h"

namespace weburl {

std::string_view Url::scheme() const { return view(0, scheme_end_); }

std::string Url::protocol() const { return std::string(view(0, scheme_end_ + 1)); }

std::string Url::username() const { return std::string(view(username_start_, username_end_)); }

std::string Url::password() const {
  if (username_end_ + 1 >= host_start_) return {};
  return std::string(view(username_end_ + 1, host_start_ - 1));
}

std::string Url::hostname() const { return std::string(view(host_start_, host_end_)); }

std::string Url::host() const {
  std::string out(view(host_start_, host_end_));
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const { return std::string(view(path_start_, path_end_)); }

std::string Url::search() const {
  // A bare "?" counts as an empty query and yields no "?".
  if (!has_query_ || query_end_ == path_end_ + 1) return {};
  return std::string(view(path_end_, query_end_));
}

std::string Url::hash() const {
  if (!has_fragment_ || href_.size() == query_end_ + 1) return {};
  return href_.substr(query_end_);
}

std::string Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    auto inner = parse(view(path_start_, path_end_));
    // Only http and https are accepted inside, so the recursion stops after one level.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || s == "file") return "null";
  std::string out(view(0, scheme_end_));
  out += "://";
  out += host();
  return out;
}

bool Url::has_host() const { return has_host_; }

bool Url::has_opaque_path() const { return opaque_path_; }

std::optional<uint16_t> Url::port_number() const { return port_; }

bool Url::is_special() const {
  std::string_view s = scheme();
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

}  // namespace weburl
