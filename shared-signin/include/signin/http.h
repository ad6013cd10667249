// The sign-in's HTTP client for the platform server.
//
// Requests are blocking POSTs of compact JSON to kPlatformServerOrigin. Two deadlines
// apply, each the client's request timeout: the reply head must arrive within it of the
// send, and a 2xx body must be read within it of the head. The Authorization value
// never appears in any diagnostic: failures are the three HttpFailure values, no text.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovik/result.h"

namespace tovik::signin {

enum class HttpFailure { Refused, Unavailable, BadReply };

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{4000};  // zero: the library's own
  std::chrono::milliseconds request_timeout{8000};
  std::string user_agent = "TovikDesktop-Signin/0.1.0";  // empty: none
  // What is left when a client with the sign-in's settings cannot be built.
  static HttpSettings library_defaults();
};

// A reply whose head has arrived. The body is read only for a 2xx status.
struct HttpReply {
  long status = 0;
  bool body_complete = false;  // false: the body stalled past its deadline or broke off
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const HttpSettings& settings() const { return settings_; }
  // False when the client could not be built; its requests then fail as Unavailable.
  bool usable() const { return handle_ != nullptr; }

  // POSTs `body` to the origin followed by `path` (which begins with "/"). A bearer
  // token that cannot stand in a header value fails as Unavailable before anything is
  // sent. With `read_body` false the transfer ends as soon as the head is in.
  Result<HttpReply, HttpFailure> post_json(std::string_view path, const nlohmann::json& body,
                                           std::optional<std::string_view> bearer = std::nullopt,
                                           bool read_body = true);

 private:
  struct Handle;
  bool apply_settings(void* easy) const;
  HttpSettings settings_;
  std::unique_ptr<Handle> handle_;
};

// A client with the sign-in's settings, or with the library defaults when those cannot
// be applied.
HttpClient signin_http_client();

// 401/403: Refused; any other non-2xx: Unavailable; a 2xx body that did not arrive
// whole in time or is not one JSON text: BadReply.
Result<nlohmann::json, HttpFailure> read_json_reply(HttpReply&& reply);

}  // namespace tovik::signin
