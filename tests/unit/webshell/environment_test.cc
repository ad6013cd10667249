/*
 * Checks that Environment::from_process() reports APPIMAGE and APPDIR as the process has them,
 * with an unset variable distinct from an empty one.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "webshell/app.h"

namespace webshell {
namespace {

// Sets or clears a variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv or unsetenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Environment, ReadsAppImageAndAppDir) {
  struct Case {
    const char* appimage;
    const char* appdir;
  };
  for (const Case& c : {Case{nullptr, nullptr}, Case{"/opt/Probe.AppImage", "/tmp/.mount_x"},
                        Case{"", nullptr}, Case{nullptr, "/d"}}) {
    // Both are restored at the end of each pass, so no row sees the values of the one before.
    ScopedEnv a("APPIMAGE", c.appimage), d("APPDIR", c.appdir);
    Environment env = Environment::from_process();
    EXPECT_EQ(env.appimage, c.appimage ? std::optional<std::string>(c.appimage) : std::nullopt);
    EXPECT_EQ(env.appdir, c.appdir ? std::optional<std::string>(c.appdir) : std::nullopt);
  }
}

}  // namespace
}  // namespace webshell
