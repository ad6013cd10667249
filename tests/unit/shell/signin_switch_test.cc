/*
 * Checks that shared sign-in stays on unless TOVIK_SHARED_SIGNIN is 0 once white space is trimmed,
 * and that a change to the variable shows in the next call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "env_guard.h"
#include "signin/startup_handoff.h"

namespace tovik {
namespace {

TEST(SharedSigninSwitch, OffOnlyForATrimmedZero) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", true},        {"1", true},          {"00", true},
      {"false", true},      {"0x", true},      {"0", false},         {" 0\t\n", false},
      {"\u3000" "0\u2003", false},             {"0\xff", true},      {"\xff", true},
  };
  for (const auto& [value, enabled] : cases) {
    testing::EnvGuard guard({"TOVIK_SHARED_SIGNIN"});
    // Unset and empty are separate rows, so nullopt must skip setenv rather than pass an empty
    // string.
    if (value) setenv("TOVIK_SHARED_SIGNIN", value->c_str(), 1);
    EXPECT_EQ(shared_signin_enabled(), enabled) << (value ? '"' + *value + '"' : "(unset)");
  }
}

TEST(SharedSigninSwitch, IsReadAfreshOnEveryCall) {
  testing::EnvGuard guard({"TOVIK_SHARED_SIGNIN"});
  // Relies on the variable being unset once the guard is made.
  EXPECT_TRUE(shared_signin_enabled());
  setenv("TOVIK_SHARED_SIGNIN", "0", 1);
  EXPECT_FALSE(shared_signin_enabled());
  unsetenv("TOVIK_SHARED_SIGNIN");
  EXPECT_TRUE(shared_signin_enabled());
}

}  // namespace
}  // namespace tovik
