#include "signin/context.h"
#include "signin/failure.h"

#include <utility>

namespace tovik::signin {

SigninContext make_signin_context(std::filesystem::path dir) {
  return SigninContext{std::move(dir), std::chrono::milliseconds(3000), signin_keyring_target(),
                       signin_http_client()};
}

SigninFailure SigninFailure::from(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::Refused:
      return refused();
    case HttpFailure::BadReply:
      return bad_reply();
    case HttpFailure::Unavailable:
      break;
  }
  return unavailable();
}

}  // namespace tovik::signin
