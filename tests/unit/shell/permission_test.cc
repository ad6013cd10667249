/*
 * Checks the rule that grants or refuses a page's permission request. Each row passes the page's
 * address, the permission host and the kind of request; the expected answers let through only user
 * media and geolocation, on a page whose parsed host equals the permission host.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "main/main_window.h"
#include "tovik/build_settings.h"

namespace tovik {
namespace {

using Kind = PermissionKind;

TEST(PermissionPolicy, OnlyLocationAndCaptureForTheTopPageOnThePermissionHost) {
  const std::string host = settings::kPlatformHost;
  struct Case {
    const char* page;  // the top-level page's address; null: none
    const char* permission_host;
    Kind kind;
    bool allowed;
  };
  const std::string https = "https://" + host + "/app/velmar";
  const std::string http = "http://" + host + "/app/velmar";
  const std::string port = "https://" + host + ":8443/x";
  std::string upper = "https://" + host + "/";
  // The cast to unsigned char is needed because toupper is undefined for most negative values. The
  // loop raises the scheme as well as the host.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string sub = "https://sub." + host + "/";
  // The rows keep bare pointers into the strings above, which must stay alive and unchanged until
  // the loop ends. The whole host must match, so "sub." in front fails.
  const Case cases[] = {
      {https.c_str(), host.c_str(), Kind::kUserMedia, true},
      {https.c_str(), host.c_str(), Kind::kGeolocation, true},
      {https.c_str(), host.c_str(), Kind::kOther, false},
      {http.c_str(), host.c_str(), Kind::kUserMedia, true},  // only the host is compared
      {port.c_str(), host.c_str(), Kind::kGeolocation, true},
      {sub.c_str(), host.c_str(), Kind::kUserMedia, false},
      {"https://other.example/", host.c_str(), Kind::kGeolocation, false},
      {https.c_str(), nullptr, Kind::kUserMedia, false},
      {nullptr, host.c_str(), Kind::kUserMedia, false},
      {"", host.c_str(), Kind::kUserMedia, false},
      {"about:blank", host.c_str(), Kind::kGeolocation, false},
      {"file:///tmp/page.html", host.c_str(), Kind::kUserMedia, false},
      {"not an address", host.c_str(), Kind::kUserMedia, false},
      {upper.c_str(), host.c_str(), Kind::kUserMedia, true},  // the parser lower-cases hosts
  };
  for (const auto& row : cases) {
    EXPECT_EQ(permission_allowed(row.page, row.permission_host, row.kind), row.allowed)
        << (row.page ? row.page : "(no page)") << " kind " << static_cast<int>(row.kind);
  }
}

}  // namespace
}  // namespace tovik
