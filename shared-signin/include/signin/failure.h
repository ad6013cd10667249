// Why a sign-in task, or a sign-out everywhere, failed: one short fixed text each, which
// is what the page and the command line show. No message of the Secret Service or the HTTP
// client ever gets into one.
//
// A lock that could not be made at all (the sign-in directory is a link, another user's,
// or cannot be made owner-only) is "busy" like one that another holder kept, but no wait
// will ever end it: it keeps the lock's reason for the task's log line, so that a user or
// administrator whose sign-out keeps failing can see why.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "signin/http.h"

namespace tovik::signin {

struct LockError;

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
  // Busy; with the lock's reason when the lock could not be made at all.
  static SigninFailure from(const LockError& error);

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  // Empty unless the lock could not be made; for the log line, never for the page.
  const std::string& reason() const { return reason_; }
  // The text, then the reason in parentheses when there is one: "busy (the sign-in
  // directory /run/user/1000/tovik-signin-09ba673d belongs to another user)".
  std::string log_text() const;

  friend bool operator==(const SigninFailure& a, const SigninFailure& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.reason_ == b.reason_;
  }

 private:
  SigninFailure(Kind kind, std::string_view text, std::string reason = {})
      : kind_(kind), text_(text), reason_(std::move(reason)) {}
  Kind kind_;
  std::string_view text_;
  std::string reason_;
};

}  // namespace tovik::signin
