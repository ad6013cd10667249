// URLs by the WHATWG URL Standard: parse, serialise, read components.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weburl {

// A parsed URL record. Component getters follow the Standard's URL API
// (https://url.spec.whatwg.org/#api): e.g. protocol() is "https:", search() is "" or "?q".
class Url {
 public:
  const std::string& href() const { return href_; }
  std::string protocol() const;   // scheme + ":"
  std::string_view scheme() const;  // lower case, no ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;       // hostname plus ":" port when a port is present
  std::string hostname() const;   // serialised host ("" when none; IPv6 in brackets)
  std::string port() const;       // "" when none or default
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  std::string origin() const;     // serialised origin; "null" for opaque origins
  bool has_host() const;          // host is not null (may be the empty host)
  bool has_opaque_path() const;
  std::optional<uint16_t> port_number() const;
  bool is_special() const;

 private:
  friend class Parser;
  std::string_view view(uint32_t begin, uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  std::string href_;
  // Offsets into href_, filled in by the parser. Layout:
  //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
  //   ["?" query] ["#" fragment]
  // username_start_ == username_end_ == host_start_ == host_end_ when there is no host;
  // host_start_ - 1 is "@" whenever credentials are present.
  uint32_t scheme_end_ = 0, username_start_ = 0, username_end_ = 0, host_start_ = 0,
           host_end_ = 0, path_start_ = 0, path_end_ = 0, query_end_ = 0;
  bool has_host_ = false, opaque_path_ = false, has_query_ = false, has_fragment_ = false;
  std::optional<uint16_t> port_;
};

// Parses `input` against an optional `base`. Returns nothing on failure. The input is UTF-8;
// ill-formed sequences are read as U+FFFD, as the web engine's decoder reads them. Inputs of
// more than 1 GiB once decoded fail, and so does any URL whose serialisation would pass 4 GiB.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse(std::string_view input, std::string_view base);

// Domain to ASCII (UTS #46 through ICU, with the Standard's flags). Nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace weburl
