// The sign-in directory's name and where it goes, by the environment.
#include "signin/signin_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "quiet_stderr.h"

namespace tovik::signin {
namespace {

using SigninDir = testing::QuietStderrTest;

// Env saves and restores just these names, pairing them with saved_ by index. A test that sets a
// variable not listed here would leak it into the tests after it.
const char* const kVars[] = {"TOVIK_SIGNIN_DIR", "XDG_RUNTIME_DIR", "TMPDIR", "HOME"};

// Sets the four variables for one case and puts the old values back afterwards.
class Env {
 public:
  Env() {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // The text is copied because a later setenv may invalidate the pointer from getenv. nullopt
      // records "was unset", which is not the same as an empty value.
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
  }
  ~Env() {
    for (size_t i = 0; i < saved_.size(); ++i) set(kVars[i], saved_[i]);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(SigninDir, NameHashesHome) {
  EXPECT_EQ(signin_dir_name("/home/user"), "tovik-signin-09ba673d");
  EXPECT_EQ(signin_dir_name("/root"), "tovik-signin-d5b83f0a");
  EXPECT_EQ(signin_dir_name(""), "tovik-signin-84222325");
  // Zero-padded to eight digits whatever the value.
  for (const char* home : {"/home/a", "/home/b", "/x", "\xd8\xb3"}) {
    const auto name = signin_dir_name(home);
    // 13 characters of "tovik-signin-" plus 8 hex digits; the search for a non-hex character
    // therefore starts at index 13.
    ASSERT_EQ(name.size(), 21u) << home;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), std::string::npos) << name;
  }
}

TEST_F(SigninDir, VariablesInTheirOrder) {
  using V = std::optional<std::string>;
  const V unset;
  struct Case {
    V signin, runtime, tmp, home;
    std::string want;
  };
  // An empty TOVIK_SIGNIN_DIR or XDG_RUNTIME_DIR counts as unset, but an empty TMPDIR does not: it
  // gives a bare relative name, while an unset one gives /tmp. TOVIK_SIGNIN_DIR is used as it
  // stands, with no name appended. An unset or non-UTF-8 HOME hashes like an empty one.
  const Case cases[] = {
      {"/some/dir", "/run/user/1000", "/var/tmp", "/home/user", "/some/dir"},
      {"rel/dir", unset, unset, "/home/user", "rel/dir"},
      {"", "/run/user/1000", unset, "/home/user", "/run/user/1000/tovik-signin-09ba673d"},
      {unset, "/run/user/1000", "/var/tmp", "/root", "/run/user/1000/tovik-signin-d5b83f0a"},
      {unset, "/run/user/1000/", unset, "/root", "/run/user/1000/tovik-signin-d5b83f0a"},
      {unset, "", unset, "/home/user", "/tmp/tovik-signin-09ba673d"},
      {unset, unset, unset, "/home/user", "/tmp/tovik-signin-09ba673d"},
      {unset, unset, "/var/tmp/", "/home/user", "/var/tmp/tovik-signin-09ba673d"},
      {unset, "", "", "/home/user", "tovik-signin-09ba673d"},
      {unset, unset, unset, unset, "/tmp/tovik-signin-84222325"},
      {unset, unset, unset, "/ho\xffme", "/tmp/tovik-signin-84222325"},  // not UTF-8
      {unset, "/run/\xff", unset, "/root", "/run/\xff/tovik-signin-d5b83f0a"},  // raw bytes kept
  };
  for (const auto& c : cases) {
    // Made anew in each round, so the old environment is back before the next case and after the
    // last.
    Env env;
    Env::set("TOVIK_SIGNIN_DIR", c.signin);
    Env::set("XDG_RUNTIME_DIR", c.runtime);
    Env::set("TMPDIR", c.tmp);
    Env::set("HOME", c.home);
    EXPECT_EQ(signin_dir().string(), c.want);
  }
}

}  // namespace
}  // namespace tovik::signin
