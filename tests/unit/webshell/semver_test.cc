#include <gtest/gtest.h>

#include "webshell/context.h"

namespace webshell {
namespace {

struct Good {
  const char* text;
  uint64_t major, minor, patch;
  const char* pre;
  const char* build;
};

TEST(SemVer, ParsesAndWritesBack) {
  const Good cases[] = {
      {"1.0.0", 1, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.2.3-rc.1", 1, 2, 3, "rc.1", ""},
      {"1.2.3+build.7", 1, 2, 3, "", "build.7"},
      {"1.2.3-alpha-x.0+001", 1, 2, 3, "alpha-x.0", "001"},  // build ids may have leading zeros
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre_release, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+",
                           "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "v1.0.0", " 1.0.0", "1.0.0 ",
                           "-1.0.0", "1.-1.0", "18446744073709551616.0.0", "1.0.x"}) {
    auto v = SemVer::parse(text);
    EXPECT_FALSE(v) << '"' << text << "\" parsed";
    if (!v) {
      EXPECT_NE(v.error().find(text), std::string::npos) << v.error();
    }
  }
}

}  // namespace
}  // namespace webshell
