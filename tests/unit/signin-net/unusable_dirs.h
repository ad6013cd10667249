// Sign-in directories in which the device lock cannot be made at all, as another local user
// or a broken set-up leaves them, each with the lock's reason as a log line shows it. No
// wait cures any of them, so the lock fails in each at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tovik::signin::testing {

struct UnusableDir {
  std::string what;
  std::filesystem::path dir;  // the sign-in directory to use
  std::string logged_reason;  // the lock's reason, as the sign-in log writes it
};

// Sets up, below `base`, every case this machine allows: those that need root or a file
// system with the immutable flag are left out where they cannot be had, with a note on
// standard output. The immutable flags are taken off again on destruction.
class UnusableDirs {
 public:
  explicit UnusableDirs(const std::filesystem::path& base);
  ~UnusableDirs();
  UnusableDirs(const UnusableDirs&) = delete;
  UnusableDirs& operator=(const UnusableDirs&) = delete;

  const std::vector<UnusableDir>& cases() const { return cases_; }

 private:
  std::vector<UnusableDir> cases_;
  std::vector<std::filesystem::path> immutable_;
};

}  // namespace tovik::signin::testing
