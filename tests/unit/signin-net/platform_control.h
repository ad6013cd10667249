// The test platform's control server (tools/e2e-env --platform), and a capture of this
// process's standard error, for the sign-in tests.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tovik::signin::testing {

class PlatformControl {
 public:
  PlatformControl();  // reads TOVIK_TEST_PLATFORM_CONTROL
  void reset();
  void set_state(const nlohmann::json& values);
  nlohmann::json state();
  // Sets or, with null, clears the fault of "POST path".
  void fault(const std::string& path, const nlohmann::json& fault);
  // Requests the platform received for the path, oldest first.
  nlohmann::json requests(const std::string& path);

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const std::string& body = "");
  std::string base_;
};

// Redirects file descriptor 2 into a file until taken, so library writes are caught too.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string take();

 private:
  int saved_ = -1;
  std::string path_;
};

}  // namespace tovik::signin::testing
