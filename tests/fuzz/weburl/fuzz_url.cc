// Any input: no crash, and every serialisation the parser gives reads back as itself. The
// text after the first NUL byte, when there is one, is used as the base.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "weburl/pattern.h"
#include "weburl/url.h"

namespace {

// The getters are views of one serialisation: put back together they must give href.
std::string reassemble(const weburl::Url& url) {
  std::string whole = url.protocol();
  if (url.has_host()) {
    whole += "//";
    // A password without a user name still needs the at sign: password p alone gives :p@ before
    // the host.
    if (!url.username().empty() || !url.password().empty()) {
      whole += url.username();
      if (!url.password().empty()) whole += ":" + url.password();
      whole += "@";
    }
    whole += url.host();
  } else if (!url.has_opaque_path() && url.pathname().rfind("//", 0) == 0) {
    // Without a host, a path such as //a would read back as the host a, so the serialisation puts
    // /. in front of it.
    whole += "/.";
  }
  whole += url.pathname();
  // min keeps substr from throwing when the pieces are already longer than href; the caller's
  // comparison then finds the difference.
  std::string_view rest = std::string_view(url.href()).substr(std::min(whole.size(), url.href().size()));
  // search() is empty both for no query and for a bare question mark, so href tells which it was.
  if (url.search().empty() && rest.substr(0, 1) == "?") whole += "?";
  whole += url.search();
  // A bare fragment mark is told by length: for a:b# whole holds 3 characters here and href 4.
  if (url.hash().empty() && url.href().size() == whole.size() + 1) whole += "#";
  whole += url.hash();
  return whole;
}

void check_stable(const weburl::Url& url, std::string_view input) {
  if (reassemble(url) != url.href()) {
    std::fprintf(stderr, "getters disagree with href: input \"%.*s\" -> \"%s\" vs \"%s\"\n",
                 static_cast<int>(input.size()), input.data(), url.href().c_str(),
                 reassemble(url).c_str());
    std::abort();
  }
  // No base is passed, so href must be absolute by itself. The parts are compared too, since equal
  // text could still be split differently.
  auto again = weburl::parse(url.href());
  if (again && again->href() == url.href() && again->pathname() == url.pathname() &&
      again->host() == url.host() && again->search() == url.search() &&
      again->hash() == url.hash()) {
    return;
  }
  std::fprintf(stderr, "not stable: input \"%.*s\" -> \"%s\" -> \"%s\"\n",
               static_cast<int>(input.size()), input.data(), url.href().c_str(),
               again ? again->href().c_str() : "(failure)");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nul = text.find('\0');
  std::string_view input = text.substr(0, nul);

  // Built on the first input and kept for later ones. The base has a path, a query and a fragment
  // for relative inputs to inherit or replace.
  static const auto panel = weburl::parse("https://app.tovik.example/app/velmar?standalone=1#x");
  static const auto pattern = weburl::UrlPattern::compile("https://*.tovik.example");

  if (auto url = weburl::parse(input)) {
    check_stable(*url, input);
    (void)url->origin();
    (void)pattern->matches(*url);
  }
  if (auto url = weburl::parse(input, &*panel)) check_stable(*url, input);
  if (nul != std::string_view::npos) {
    // A NUL as the last byte gives an empty base; nul + 1 then equals the size, which substr still
    // accepts.
    if (auto url = weburl::parse(input, text.substr(nul + 1))) check_stable(*url, input);
  }
  (void)weburl::domain_to_ascii(input, false);
  (void)weburl::domain_to_ascii(input, true);
  (void)weburl::UrlPattern::compile(input);
  (void)weburl::glob_match(input, text.substr(nul == std::string_view::npos ? size : nul + 1));
  return 0;
}
