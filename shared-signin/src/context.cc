/*
 * Moves the path in and fills the other members by position, in their declared order.
 */
#include "signin/context.h"

#include <utility>

namespace tovik::signin {

SigninContext make_signin_context(std::filesystem::path dir) {
  return SigninContext{std::move(dir), std::chrono::milliseconds(3000), signin_keyring_target(),
                       signin_http_client()};
}

}  // namespace tovik::signin
