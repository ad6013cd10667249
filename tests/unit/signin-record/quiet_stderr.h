// Standard error of a test, captured into a file for the test's whole run (children that
// it starts inherit it). At the end the test fails if any text it named secret shows up
// there, or, for parts that never write to standard error, if anything shows up at all.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tovik::signin::testing {

class QuietStderrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stderr);
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    saved_ = ::dup(2);
    ASSERT_GE(saved_, 0);
    ASSERT_GE(::dup2(::fileno(file_), 2), 0);
  }

  void TearDown() override {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    const std::string text = captured();
    std::fclose(file_);
    for (const auto& s : secrets_) {
      EXPECT_EQ(text.find(s), std::string::npos) << "standard error shows a secret: " << s;
    }
    if (expect_silence_) {
      EXPECT_EQ(text, "") << "standard error";
    }
  }

  // Registers a token, ticket or user id that must never reach standard error.
  std::string secret(std::string s) {
    secrets_.push_back(s);
    return s;
  }
  // For parts that may log (in words of their own, never a secret).
  void allow_log_lines() { expect_silence_ = false; }

 private:
  std::string captured() {
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::vector<std::string> secrets_;
  bool expect_silence_ = true;
};

}  // namespace tovik::signin::testing
