// The four sign-in requests to the platform server. Only the named reply fields are
// read; the callers check what they keep. Nothing is retried or logged here.
#pragma once

#include <string>
#include <string_view>

#include "signin/http.h"

namespace tovik::signin {

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

struct RefreshedTokens {
  std::string token;
  std::string refresh_token;
};

// A one-time ticket (at least 16 bytes) for the user the access token names.
Result<std::string, HttpFailure> request_ticket(HttpClient& client, std::string_view access_token);
Result<ClientSession, HttpFailure> exchange_ticket_for_session(HttpClient& client, std::string_view ticket);
Result<RefreshedTokens, HttpFailure> refresh_session(HttpClient& client, std::string_view refresh_token);
// Best effort: every failure is dropped and the reply is never read.
void logout_everywhere(HttpClient& client, std::string_view refresh_token);

}  // namespace tovik::signin
