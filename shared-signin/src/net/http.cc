#include "signin/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "tovik/build_settings.h"

namespace tovik::signin {
namespace {

using Clock = std::chrono::steady_clock;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header value may hold tab and visible bytes, nothing else of the control range.
bool fits_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

// What the callbacks learn while one transfer runs.
struct Transfer {
  CURL* easy = nullptr;
  bool head_done = false;
  long status = 0;
  Clock::time_point head_at{};
  bool read_body = true;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim 1xx head is followed by the real one.
    if (code >= 200) {
      t->head_done = true;
      t->status = code;
      t->head_at = Clock::now();
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The body of a non-2xx reply, or of a reply nobody reads, is never taken in.
  if (!t->read_body || t->status < 200 || t->status > 299) return CURL_WRITEFUNC_ERROR;
  t->body.append(data, size * count);
  return size * count;
}

}  // namespace

HttpSettings HttpSettings::library_defaults() {
  return HttpSettings{std::chrono::milliseconds(0), std::chrono::milliseconds(30000), ""};
}

struct HttpClient::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {
  global_init_once();
  auto handle = std::make_unique<Handle>();
  handle->easy = curl_easy_init();
  handle->multi = curl_multi_init();
  if (!handle->easy || !handle->multi) return;
  // Try the settings once here, so that a client that cannot take them is known at once.
  if (!apply_settings(handle->easy)) return;
  curl_easy_reset(handle->easy);
  handle_ = std::move(handle);
}

bool HttpClient::apply_settings(void* easy) const {
  if (settings_.connect_timeout.count() > 0 &&
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count())) !=
          CURLE_OK)
    return false;
  if (!settings_.user_agent.empty() &&
      curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str()) != CURLE_OK)
    return false;
  return true;
}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpReply, HttpFailure> HttpClient::post_json(std::string_view path, const nlohmann::json& body,
                                                      std::optional<std::string_view> bearer, bool read_body) {
  if (!handle_) return Err{HttpFailure::Unavailable};
  if (bearer && !fits_header_value(*bearer)) return Err{HttpFailure::Unavailable};
  std::string payload;
  try {
    payload = body.dump();
  } catch (const nlohmann::json::exception&) {
    return Err{HttpFailure::Unavailable};
  }

  Slist headers;
  // "Expect:" stops libcurl from holding a larger body back for a 100-continue.
  if (!append(headers, "Content-Type: application/json") || !append(headers, "Expect:"))
    return Err{HttpFailure::Unavailable};
  if (bearer && !append(headers, "Authorization: Bearer " + std::string(*bearer)))
    return Err{HttpFailure::Unavailable};

  CURL* easy = handle_->easy;
  curl_easy_reset(easy);
  Transfer t;
  t.easy = easy;
  t.read_body = read_body;
  const std::string url = std::string(settings::kPlatformServerOrigin) + std::string(path);
  bool set = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) ==
                 CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.c_str()) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!set || !apply_settings(easy)) return Err{HttpFailure::Unavailable};

  CURLM* multi = handle_->multi;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return Err{HttpFailure::Unavailable};
  const auto sent_at = Clock::now();
  const auto limit = settings_.request_timeout;
  CURLcode outcome = CURLE_OK;
  bool finished = false;
  bool body_late = false;
  bool head_late = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      outcome = CURLE_FAILED_INIT;
      finished = true;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        outcome = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    const auto now = Clock::now();
    if (t.head_done && (!read_body || t.status < 200 || t.status > 299)) break;
    Clock::time_point deadline;
    if (!t.head_done) {
      deadline = sent_at + limit;
      if (now >= deadline) {
        head_late = true;
        break;
      }
    } else {
      deadline = t.head_at + limit;
      if (now >= deadline) {
        body_late = true;
        break;
      }
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  // The options point into this frame's strings; leave nothing dangling in the handle.
  curl_easy_reset(easy);

  if (head_late || !t.head_done) return Err{HttpFailure::Unavailable};
  HttpReply reply;
  reply.status = t.status;
  const bool success_status = t.status >= 200 && t.status <= 299;
  if (success_status && read_body) {
    reply.body_complete = finished && !body_late && outcome == CURLE_OK;
    reply.body = std::move(t.body);
  }
  return reply;
}

HttpClient signin_http_client() {
  HttpClient client{HttpSettings{}};
  if (client.usable()) return client;
  return HttpClient{HttpSettings::library_defaults()};
}

Result<nlohmann::json, HttpFailure> read_json_reply(HttpReply&& reply) {
  if (reply.status == 401 || reply.status == 403) return Err{HttpFailure::Refused};
  if (reply.status < 200 || reply.status > 299) return Err{HttpFailure::Unavailable};
  if (!reply.body_complete) return Err{HttpFailure::BadReply};
  // The JSON reader skips a leading UTF-8 byte-order mark and ends the text at a NUL byte;
  // neither belongs to one JSON text with nothing but white space around it.
  const std::string_view body = reply.body;
  if (body.substr(0, 3) == "\xEF\xBB\xBF" || body.find('\0') != std::string_view::npos)
    return Err{HttpFailure::BadReply};
  HttpReply taken = std::move(reply);
  nlohmann::json value = nlohmann::json::parse(taken.body, nullptr, false);
  if (value.is_discarded()) return Err{HttpFailure::BadReply};
  return value;
}

}  // namespace tovik::signin
