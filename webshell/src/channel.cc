#include "channel.h"

#include <libsoup/soup.h>

#include <cstring>
#include <optional>

#include "app_impl.h"
#include "core_services.h"
#include "gobj.h"
#include "json_body.h"
#include "local_scheme.h"
#include "main_queue.h"
#include "webshell/app.h"

namespace webshell::detail {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Calls come from pages on the local scheme and from remote pages; the answer must be
// readable by exactly the frame that asked.
Headers cors_headers(const char* origin) {
  return {{"Access-Control-Allow-Origin", origin && *origin ? origin : "*"},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", std::string("Content-Type, ") + std::string(kInvokeKeyHeader)},
          {"Access-Control-Max-Age", "600"},
          {"Vary", "Origin"}};
}

void reject_now(WebKitURISchemeRequest* request, unsigned status, const std::string& text,
                const Headers& headers) {
  finish_request(request, status, "application/json", nlohmann::json(text).dump(), headers);
}

// A call's body, read into one buffer. The engine does not say how long a body is, so a body
// longer than one read gets a buffer as large as the limit at once: pages the body does not
// reach are never touched, and the allocator gives a buffer of that size its own mapping,
// returned whole when the body goes. The parse may keep the buffer as the text of the body's
// one long string. A body of one read, most calls, costs just its size.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, bool& too_large) {
  too_large = false;
  std::string body;
  GRef<GInputStream> stream =
      GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[64 * 1024];
  while (true) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      g_error_free(error);
      return std::nullopt;
    }
    if (n == 0) return body;
    if (body.size() + static_cast<size_t>(n) > kMaxBodyBytes) {
      too_large = true;
      return std::nullopt;
    }
    if (!body.empty() && body.capacity() < kMaxBodyBytes) body.reserve(kMaxBodyBytes);
    body.append(buffer, static_cast<size_t>(n));
  }
}

std::string command_from_path(const char* path) {
  if (!path || path[0] != '/') return {};
  GChars decoded(g_uri_unescape_string(path + 1, nullptr));
  return decoded ? std::string(decoded.get()) : std::string();
}

// Takes as long for a near miss as for a far one, so the key cannot be guessed byte by byte.
bool same_key(const std::string& expected, const char* given) {
  if (!given) return false;
  size_t n = std::strlen(given);
  unsigned char diff = n == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ (i < n ? given[i] : 0));
  return diff == 0;
}

bool has_prefix(const char* text, const char* prefix) {
  return text && g_ascii_strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

struct Refusal {
  unsigned status;
  std::string text;
};

// The call's payload, from a body read here and gone again before the command runs.
tovik::Result<Payload, Refusal> read_payload(WebKitURISchemeRequest* request, const char* type) {
  bool too_large = false;
  auto body = read_body(request, too_large);
  if (!body) {
    if (too_large) {
      return tovik::Err{
          Refusal{413, "call body is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB"}};
    }
    return tovik::Err{Refusal{400, "call body could not be read"}};
  }
  if (has_prefix(type, "application/octet-stream"))
    return Payload(Bytes(body->begin(), body->end()));
  auto json = parse_owned_json_body(std::move(*body));
  if (!json) return tovik::Err{Refusal{400, json.take_error()}};
  return Payload(std::move(*json));
}

}  // namespace

CallerPage caller_from_origin(const char* origin_header) {
  CallerPage page;
  if (!origin_header) return page;
  auto url = weburl::parse(origin_header);
  if (!url) return page;
  if (url->scheme() == kLocalScheme) {
    page.local = true;
    return page;
  }
  page.address = std::move(url);
  return page;
}

void Channel::install(WebKitWebContext* context, const std::string& scheme) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &Channel::on_request, this, nullptr);
}

void Channel::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Channel*>(self)->handle(request);
}

void Channel::handle(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  Headers cors = cors_headers(origin);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);

  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish_request(request, 204, "text/plain", "", cors);
    return;
  }
  if (settings_.noop_route && path && std::strcmp(path, kNoopPath) == 0) {
    finish_request(request, 200, "application/json", "null", cors);
    return;
  }
  if (!method || std::strcmp(method, "POST") != 0) {
    reject_now(request, 405, "calls must be POST requests", cors);
    return;
  }
  std::string command = command_from_path(path);
  if (command.empty()) {
    reject_now(request, 400, "no command named in the call", cors);
    return;
  }
  WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
  const char* label = webview ? static_cast<const char*>(g_object_get_data(G_OBJECT(webview), kLabelKey)) : nullptr;
  if (!label) {
    reject_now(request, 400, "the call came from no window of this application", cors);
    return;
  }
  auto window = app_.window(label);
  // One window, one web view, same label: the window's label is the web view's.
  std::string window_label = window ? window->label() : std::string();
  CallerPage caller = caller_from_origin(origin);
  if (!settings_.access || !settings_.access->allows(command, window_label, label, caller)) {
    reject_now(request, 403, "Command " + command + " not allowed by ACL", cors);
    return;
  }
  // Only pages that got the layer's script hold the key; a frame or page of a granted origin
  // without it still cannot call.
  const char* key = headers ? soup_message_headers_get_one(headers, std::string(kInvokeKeyHeader).c_str()) : nullptr;
  if (!same_key(settings_.invoke_key, key)) {
    reject_now(request, 401, "invalid invocation key", cors);
    return;
  }

  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  auto payload = read_payload(request, type);
  if (!payload) {
    reject_now(request, payload.error().status, payload.error().text, cors);
    return;
  }

  // A raw reference, dropped in the main-thread closure: the request must not be released
  // on the task thread where a resolver may end.
  auto* held = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
  Resolver resolver(command, [main = settings_.main, held, cors](Answer&& answer) {
    std::string text = answer.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    unsigned status = answer.ok ? 200 : 400;
    auto finish = [held, status, text = std::move(text), cors] {
      finish_request(held, status, "application/json", text, cors);
      g_object_unref(held);
    };
    if (main->on_main()) finish();
    else main->post(std::move(finish));
  });
  Invocation call(command, std::move(*payload), label, &app_, std::move(resolver), std::move(caller));
  bool handled = settings_.handler && *settings_.handler && (*settings_.handler)(std::move(call));
  if (handled || call.answered()) return;
  if (serve_core(call)) return;
  call.reject("Command " + command + " not found");
}

}  // namespace webshell::detail
