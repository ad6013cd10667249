// What one sign-in operation works on. Built anew for every operation and dropped when
// it ends: no context, client or lock is shared between operations.
#pragma once

#include <chrono>
#include <filesystem>

#include "signin/http.h"
#include "signin/keyring.h"

namespace tovik::signin {

struct SigninContext {
  std::filesystem::path dir;  // the sign-in directory the caller computed
  std::chrono::milliseconds lock_wait{3000};
  KeyringTarget keyring;
  HttpClient http;
};

// The context for a sign-in directory: the 3 s lock wait, the entry's built-in names and
// a new client with the sign-in's settings.
SigninContext make_signin_context(std::filesystem::path dir);

}  // namespace tovik::signin
