// Generates URL inputs from a seed and prints, one JSON line each, the case and weburl's answer,
// for compare.js to check against the URL Standard's reference implementation.
//   weburl_diff_driver SEED COUNT
// A line is {"input": hex, "base": hex or null, "url": components or null} for the URL parser,
// or {"domain": hex, "lax": text or null, "strict": text or null} for domain to ASCII. Inputs
// travel as hex because many of them are not UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "weburl/url.h"

namespace {

// splitmix64, so that a seed gives the same cases with any standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <size_t N>
  std::string_view pick(const std::string_view (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

using sv = std::string_view;

// Text inside components: what the encode sets, the decoder and the dot-segment rules treat
// differently. Ill-formed sequences sit beside the bytes that could complete them.
const sv kPieces[] = {
    "a", "Z", "0", "9", "-", "_", ".", "~", "!", "$", "&", "'", "(", ")", "*", "+", ",", ";",
    "=", ":", "@", "/", "\\", "?", "#", "[", "]", "<", ">", "\"", "`", "{", "}", "^", "|", " ",
    "%", "%41", "%2e", "%2E", "%zz", "%4", "%25", "%00", "%C3%BC", "%FF", "%3A", "%2F",
    "\x01", "\x1F", "\x7F", "\t", "\n", "\r",
    "\xC3\xA9", "\xC3\x9F", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xE2\x80\x8D", "\xEF\xBF\xBD",
    "\xC2\xA0", "\xEF\xBB\xBF",
    "\xFF", "\xFE", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF0\x9F", "\x80", "\xBF", "\xC0\xAF",
    "\xC1\x81", "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80",
    "\xF8\x88\x80\x80\x80",
};

std::string text(Random& r, size_t max_pieces) {
  std::string out;
  for (size_t n = r.below(max_pieces + 1); n > 0; --n) out += r.pick(kPieces);
  return out;
}

std::string segment(Random& r) {
  static const sv kDots[] = {".", "..", "%2e", "%2E", ".%2e", "%2e.", "%2E%2e", "", "C:", "c|",
                             "C%3A", "C%7C"};
  if (r.chance(25)) return std::string(r.pick(kDots));
  return text(r, 3);
}

// Labels for IDNA: hyphens where CheckHyphens looks, "xn--" with good and bad Punycode,
// mappings, joiners, bidi text, and characters the host parser forbids.
const sv kLabels[] = {
    "a", "ab", "tovik", "EXAMPLE", "Ab-Cd", "-a", "a-", "-", "--", "a--", "ab--cd", "ab--",
    "xn--", "xn--a", "xn--zca", "xn--bcher-kva", "xn--nxasmq6b", "xn--ls8h", "XN--ZCA",
    "xn--a-yoc", "xn--1ug", "xn--ab--cd", "xn--xn--a", "123", "0x1f", "a_b", "a b", "a%b",
    "a*b", "a~b", "a!b",
    "b\xC3\xBC" "cher", "fa\xC3\x9F", "\xC3\x9F-", "-\xC3\x9F", "\xCF\x82", "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xD7\x90", "\xD7\x90" "1", "\xD7\x90" "a", "\xD8\xA7\xD9\x84", "1\xD7\x90",
    "a\xE2\x80\x8D" "b", "a\xE2\x80\x8C" "b", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D",
    "\xC2\xAD", "a\xC2\xAD" "b", "\xEF\xBC\xA1\xEF\xBC\xA2",  // soft hyphen, fullwidth AB
    "\xE2\x84\xAA", "\xE2\x85\xB7", "\xE3\x8C\x80", "\xCC\x81" "a",  // K sign, roman 8, a word, a mark
    "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xFF", "a\tb", "a\nb", "%41", "%2e", "%C3%BC", "%zz",
    "\xE2\x86\x83", "\xE1\xBA\x9E",  // read otherwise by newer mapping tables than ICU 72's
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",   // 63 bytes
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",  // 64 bytes
};

std::string domain(Random& r) {
  static const sv kDots[] = {".", ".", ".", ".", "\xE3\x80\x82", "\xEF\xBC\x8E", "%2e", ".."};
  std::string out;
  if (r.chance(5)) out += ".";
  const size_t labels = 1 + r.below(r.chance(5) ? 8 : 4);
  for (size_t i = 0; i < labels; ++i) {
    if (i > 0) out += r.pick(kDots);
    out += r.pick(kLabels);
  }
  if (r.chance(15)) out += ".";
  return out;
}

std::string ipv4(Random& r) {
  static const sv kParts[] = {"0", "1", "127", "192", "255", "256", "300", "00", "010", "08",
                              "09", "0x", "0X", "0x7f", "0xFF", "0x100", "0xffffffff",
                              "4294967295", "4294967296", "99999999999999999999", "1e", ""};
  std::string out;
  if (r.chance(10)) out += std::string(r.pick(kLabels)) + ".";
  const size_t parts = 1 + r.below(5);
  for (size_t i = 0; i < parts; ++i) {
    if (i > 0) out += ".";
    out += r.pick(kParts);
  }
  if (r.chance(15)) out += ".";
  return out;
}

std::string ipv6(Random& r) {
  static const sv kPieces6[] = {"0", "1", "ffff", "FFFF", "abcd", "12345", "", "g", "0000",
                                "1.2.3.4", "192.0.2.1", "1.2.3", "1.2.3.256", "01.2.3.4",
                                "1.2.3.4.5", "%31", " "};
  std::string out = "[";
  const size_t pieces = r.below(10);
  const size_t compress = r.chance(60) ? r.below(pieces + 1) : pieces + 1;
  for (size_t i = 0; i < pieces; ++i) {
    out += i == compress ? "::" : (i > 0 ? ":" : "");
    out += r.pick(kPieces6);
  }
  if (compress == pieces) out += "::";
  if (!r.chance(5)) out += "]";
  return out;
}

std::string host(Random& r) {
  switch (r.below(10)) {
    case 0: case 1: case 2: case 3: return domain(r);
    case 4: case 5: return ipv4(r);
    case 6: case 7: return ipv6(r);
    case 8: return r.chance(50) ? std::string() : std::string("localhost");
    default: return text(r, 3);
  }
}

std::string port(Random& r) {
  static const sv kPorts[] = {"", "0", "21", "80", "443", "8080", "65535", "65536", "00080",
                              "099999", "99999999999", "8a", "a", " 1", "%31", "\xEF\xBC\x91"};
  return ":" + std::string(r.pick(kPorts));
}

std::string path(Random& r) {
  std::string out;
  for (size_t n = r.below(5); n > 0; --n) {
    out += r.chance(80) ? "/" : "\\";
    out += segment(r);
  }
  return out;
}

std::string query_and_fragment(Random& r) {
  std::string out;
  if (r.chance(35)) out += "?" + text(r, 4);
  if (r.chance(30)) out += "#" + text(r, 4);
  return out;
}

const sv kSchemes[] = {"https", "http", "HTTP", "ws", "wss", "ftp", "file", "FILE", "sc",
                       "web+demo", "mailto", "javascript", "blob", "data", "a1+-.", "1sc", ""};
const sv kSeparators[] = {":", "://", "://", "://", ":/", ":\\\\", ":///", ":\\/", "://\\"};

std::string absolute(Random& r) {
  std::string out(r.pick(kSchemes));
  out += r.pick(kSeparators);
  if (r.chance(20)) out += text(r, 3) + (r.chance(50) ? ":" + text(r, 2) : "") + "@";
  out += host(r);
  if (r.chance(25)) out += port(r);
  out += path(r);
  out += query_and_fragment(r);
  return out;
}

std::string file(Random& r) {
  static const sv kStarts[] = {"file:", "file:/", "file://", "file:///", "file:\\\\",
                               "file://localhost/", "file://LOCALHOST", "file://h/",
                               "file://C:/", "file:C:", "file:C|", "file:/C|/", "file:c:/..",
                               "file://%43%3A/", "file://1.2.3.4/", "file://[::1]/", ""};
  std::string out(r.pick(kStarts));
  out += path(r);
  out += query_and_fragment(r);
  return out;
}

std::string opaque(Random& r) {
  static const sv kOpaque[] = {"sc:", "mailto:", "javascript:", "data:", "urn:", "a:"};
  std::string out(r.pick(kOpaque));
  out += text(r, 5);
  if (r.chance(40)) out += " ";
  out += query_and_fragment(r);
  return out;
}

std::string relative(Random& r) {
  static const sv kStarts[] = {"", "", ".", "..", "./", "../", "/", "\\", "//", "\\\\", "/\\",
                               "?", "#", "sc:", "https:", "http:", "file:", "C:", "C|", "/C:",
                               "//C:", "\\\\C|\\"};
  std::string out(r.pick(kStarts));
  if (r.chance(30)) out += host(r);
  out += path(r);
  if (out.empty() || r.chance(50)) out += segment(r);
  out += query_and_fragment(r);
  return out;
}

std::string base(Random& r) {
  static const sv kBases[] = {
      "https://u:p@app.tovik.example:8443/app/velmar?standalone=1#top",
      "http://h/a/b/c",
      "http://h",
      "wss://h/a/",
      "file:///C:/dir/file",
      "file://host/dir/file?q",
      "file:///",
      "file:",
      "sc://h/a/b?q#f",
      "sc:/a/b",
      "sc:opaque?q#f",
      "mailto:someone@example.com",
      "about:blank",
      "web+demo:/.//x/y",
      "blob:https://app.tovik.example/5f1d",
  };
  if (r.chance(15)) return absolute(r);
  return std::string(r.pick(kBases));
}

// Tabs and newlines anywhere, inside multi-byte sequences too, and blanks around the input.
void disturb(Random& r, std::string& input) {
  static const sv kBlanks[] = {"\t", "\n", "\r"};
  static const sv kEdges[] = {" ", "\t", "\x01", "\x1F", "\n", "  \r\n"};
  if (r.chance(35)) {
    for (size_t n = 1 + r.below(3); n > 0; --n) {
      input.insert(r.below(input.size() + 1), r.pick(kBlanks));
    }
  }
  if (r.chance(10)) input.insert(0, r.pick(kEdges));
  if (r.chance(10)) input += r.pick(kEdges);
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

nlohmann::json components(const weburl::Url& url) {
  return {{"href", url.href()},         {"origin", url.origin()},
          {"protocol", url.protocol()}, {"username", url.username()},
          {"password", url.password()}, {"host", url.host()},
          {"hostname", url.hostname()}, {"port", url.port()},
          {"pathname", url.pathname()}, {"search", url.search()},
          {"hash", url.hash()}};
}

nlohmann::json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED COUNT\n", argv[0]);
    return 2;
  }
  Random r(std::strtoull(argv[1], nullptr, 10));
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  for (unsigned long i = 0; i < count; ++i) {
    nlohmann::json line;
    const size_t kind = r.below(20);
    if (kind < 2) {
      std::string d = domain(r);
      line["domain"] = hex(d);
      line["lax"] = text_or_null(weburl::domain_to_ascii(d, false));
      line["strict"] = text_or_null(weburl::domain_to_ascii(d, true));
    } else {
      std::string input, against;
      bool with_base = false;
      if (kind < 11) {
        input = absolute(r);
        with_base = r.chance(20);
      } else if (kind < 14) {
        input = file(r);
        with_base = r.chance(50);
      } else if (kind < 16) {
        input = opaque(r);
        with_base = r.chance(20);
      } else {
        input = relative(r);
        with_base = true;
      }
      if (with_base) against = base(r);
      disturb(r, input);
      auto url = with_base ? weburl::parse(input, against) : weburl::parse(input);
      line["input"] = hex(input);
      line["base"] = with_base ? nlohmann::json(hex(against)) : nlohmann::json(nullptr);
      line["url"] = url ? components(*url) : nlohmann::json(nullptr);
    }
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return std::cout.good() ? 0 : 1;
}
