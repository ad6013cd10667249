#include <gtest/gtest.h>

#include <string>

#include "desktop_identity.h"

namespace webshell::detail {
namespace {

// The identifier reaches the desktop as it is, or not at all: a refused one is named in one
// line on standard error, and an empty one (none asked for) is refused quietly.
TEST(DesktopIdentity, AcceptsApplicationIdsAndNamesWhatItRefuses) {
  struct Case {
    std::string identifier;
    bool accepted;
    std::string named = identifier;  // as the line shows a refused one
  };
  const Case cases[] = {
      {"example.tovik.desktop.velmar", true},
      {"org.example.Panel-2_x", true},
      {"a." + std::string(253, 'b'), true},  // 255 characters
      {"a." + std::string(254, 'b'), false},
      {"velmar", false},
      {"example.9tovik", false},
      {"example..velmar", false},
      {".example.velmar", false},
      {"example.velmar.", false},
      {"example.tovik velmar", false},
      {"example.t\xc3\xb6vik", false, "example.t\\303\\266vik"},
      {"example.velmar\n[webshell] forged", false, "example.velmar\\n[webshell] forged"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    std::string got = desktop_app_id(c.identifier);
    std::string said = ::testing::internal::GetCapturedStderr();
    if (c.accepted) {
      EXPECT_EQ(got, c.identifier);
      EXPECT_EQ(said, "") << c.identifier;
    } else {
      EXPECT_EQ(got, "") << c.identifier;
      EXPECT_EQ(said, "[webshell] \"" + c.named + "\" is not an application ID (two or more "
                      "dot-separated names of letters, digits, _ and -, none starting with a "
                      "digit, 255 characters at most); windows go by the program's name on the "
                      "desktop\n");
    }
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(desktop_app_id(""), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace webshell::detail
