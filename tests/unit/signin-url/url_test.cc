// The hand-off address and its two helpers.
#include "signin/url.h"

#include <gtest/gtest.h>

#include <string>

#include "quiet_stderr.h"
#include "tovik/build_settings.h"

namespace tovik::signin {
namespace {

using SigninUrl = testing::QuietStderrTest;

TEST_F(SigninUrl, PercentEncodeKeepsOnlyTheUnreservedBytes) {
  // The inputs are std::string and not C strings, so the last case can hold a NUL byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"/", "%2F"},
      {"a+b=c&d?e#f%", "a%2Bb%3Dc%26d%3Fe%23f%25"},
      {"\xd9\xbe", "%D9%BE"},  // a Persian letter: two bytes, upper-case digits
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(percent_encode(text), want) << text;

  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  const std::string encoded = percent_encode(every);
  // 26 + 26 letters, 10 digits and 4 marks make 66 bytes that stay single. The other 190 become
  // three characters each, so the total is 66 + 570 = 636.
  EXPECT_EQ(encoded.size(), 66u + 3u * (256u - 66u));
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
            std::string::npos);
}

TEST_F(SigninUrl, NextPathStaysOnThisSite) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://evil.example/app/x?y=1#z", "/app/x?y=1#z"},
      {"https://evil.example", "/"},
      {"https://evil.example?q=1", "/?q=1"},
      {"https://evil.example#f", "/#f"},
      {"//evil.example/x", "/evil.example/x"},
      {"https://evil.example///x", "/x"},
      {"https://user:pw@evil.example:8443/p", "/p"},
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"///", "/"},
      {"app/x", "/x"},
      {"app", "/"},
      {"?q", "/?q"},
      {"/app?u=https://evil.example/x", "/x"},
      {"  \t/app/velmar?standalone=1\n ", "/app/velmar?standalone=1"},
      {"\xe3\x80\x80/a\xc2\xa0", "/a"},  // ideographic and no-break spaces are trimmed
      {"/a%2F%2Fb/../c", "/a%2F%2Fb/../c"},  // neither decoded nor normalised
      {"javascript:alert(1)", "/"},
      // Browsers read these as "//host", another site.
      {"/\\evil.example", "/evil.example"},
      {"https://h/\\/\\evil.example/x", "/evil.example/x"},
      {"/\t/evil.example", "/evil.example"},
      {"/\r\n/evil.example", "/evil.example"},
      {"/a\\b/\t//c", "/a\\b/\t//c"},  // only the leading run
  };
  for (const auto& [address, want] : cases) {
    const std::string got = sanitize_next_path(address);
    EXPECT_EQ(got, want) << address;
    // An empty result would make the index below invalid.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], '/');
    // A lone "/" has no second character. In a longer path, a slash or backslash there would start
    // a host name, and browsers drop tabs and line breaks, which could bring such a slash forward.
    if (got.size() > 1) {
      EXPECT_EQ(std::string_view("/\\\t\r\n").find(got[1]), std::string_view::npos) << "another site: " << got;
    }
  }
}

TEST_F(SigninUrl, HandoffAddress) {
  const std::string ticket = secret("T0k3n-._~ticketAAAA");
  // The ticket has unreserved characters only and appears unchanged. In the path "/", "?" and "="
  // become %2F, %3F and %3D, so its own query stays inside the value of `next`.
  EXPECT_EQ(handoff_url(ticket, "/app/velmar?standalone=1"),
            std::string(settings::kPlatformServerOrigin) + "/api/sso/session?ticket=" + ticket +
                "&next=%2Fapp%2Fvelmar%3Fstandalone%3D1");
  // A ticket of unsafe characters cannot add parameters of its own.
  EXPECT_EQ(handoff_url("a&next=//evil", "/"),
            std::string(settings::kPlatformServerOrigin) + "/api/sso/session?ticket=a%26next%3D%2F%2Fevil&next=%2F");
}

}  // namespace
}  // namespace tovik::signin
