#include "signin/exchanges.h"

namespace tovik::signin {
namespace {

constexpr size_t kMinTicketBytes = 16;

Result<nlohmann::json, HttpFailure> post_and_read(HttpClient& client, std::string_view path,
                                                  const nlohmann::json& body,
                                                  std::optional<std::string_view> bearer = std::nullopt) {
  auto reply = client.post_json(path, body, bearer);
  if (!reply) return Err{reply.error()};
  return read_json_reply(std::move(reply.value()));
}

// The string under `key` of an object, or nothing when either is of another kind.
const std::string* string_field(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

Result<std::string, HttpFailure> request_ticket(HttpClient& client, std::string_view access_token) {
  auto reply = post_and_read(client, "/api/sso/ticket", {{"panel", "pelu-desktop"}}, access_token);
  if (!reply) return Err{reply.error()};
  const std::string* ticket = string_field(*reply, "ticket");
  if (!ticket || ticket->size() < kMinTicketBytes) return Err{HttpFailure::BadReply};
  return *ticket;
}

Result<ClientSession, HttpFailure> exchange_ticket_for_session(HttpClient& client, std::string_view ticket) {
  auto reply = post_and_read(client, "/api/sso/client-session", {{"ticket", std::string(ticket)}});
  if (!reply) return Err{reply.error()};
  const nlohmann::json empty;
  const auto user = reply->is_object() && reply->contains("user") ? reply->at("user") : empty;
  const std::string* user_id = string_field(user, "id");
  const std::string* token = string_field(*reply, "token");
  const std::string* refresh = string_field(*reply, "refreshToken");
  if (!user_id || user_id->empty() || !token || !refresh) return Err{HttpFailure::BadReply};
  return ClientSession{*user_id, *token, *refresh};
}

Result<RefreshedTokens, HttpFailure> refresh_session(HttpClient& client, std::string_view refresh_token) {
  auto reply = post_and_read(client, "/api/auth/refresh", {{"refreshToken", std::string(refresh_token)}});
  if (!reply) return Err{reply.error()};
  const std::string* token = string_field(*reply, "token");
  const std::string* refresh = string_field(*reply, "refreshToken");
  if (!token || !refresh) return Err{HttpFailure::BadReply};
  return RefreshedTokens{*token, *refresh};
}

void logout_everywhere(HttpClient& client, std::string_view refresh_token) {
  nlohmann::json body = {{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
  (void)client.post_json("/api/auth/logout", body, std::nullopt, /*read_body=*/false);
}

}  // namespace tovik::signin
