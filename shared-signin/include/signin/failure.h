// Why a sign-in task, or a sign-out everywhere, failed: one short fixed text each, which
// is what the page, the command line and the log lines show. No message of the lock,
// the Secret Service or the HTTP client ever gets into one.
#pragma once

#include <string_view>

#include "signin/http.h"

namespace tovik::signin {

class SigninFailure {
 public:
  enum class Kind { Busy, Refused, NoVault, Other };

  static SigninFailure busy() { return {Kind::Busy, "busy"}; }
  static SigninFailure refused() { return {Kind::Refused, "refused"}; }
  static SigninFailure no_vault() { return {Kind::NoVault, "no-vault"}; }
  static SigninFailure unavailable() { return {Kind::Other, "unavailable"}; }
  static SigninFailure bad_reply() { return {Kind::Other, "bad-reply"}; }
  static SigninFailure bad_token() { return {Kind::Other, "bad-token"}; }
  static SigninFailure bad_ticket() { return {Kind::Other, "bad-ticket"}; }
  static SigninFailure from(HttpFailure failure);

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  friend bool operator==(const SigninFailure& a, const SigninFailure& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  SigninFailure(Kind kind, std::string_view text) : kind_(kind), text_(text) {}
  Kind kind_;
  std::string_view text_;
};

}  // namespace tovik::signin
