/*
 * Serves an in-memory map of pages over HTTP with libsoup. The constructor binds a port and
 * registers a single handler for all paths, which logs the request and then answers from `pages`
 * or with 404; the main loop has to run for it to be called.
 */
#include "http_server.h"

#include <stdexcept>

namespace webshell::testing {

HttpServer::HttpServer(std::map<std::string, std::string> p) : pages(std::move(p)) {
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server_, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
        auto* server = static_cast<HttpServer*>(self);
        const char* cookie = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Cookie");
        // Logged before the lookup, so a request that ends in 404 is recorded too.
        server->requests.emplace_back(path, cookie ? cookie : "");
        auto& pages = server->pages;
        auto it = pages.find(path);
        if (it == pages.end()) {
          soup_server_message_set_status(msg, 404, nullptr);
          return;
        }
        soup_server_message_set_status(msg, 200, nullptr);
        // libsoup copies the body, so `pages` may change afterwards.
        soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                         it->second.data(), it->second.size());
      },
      this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free one, which is read back below for origin().
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("test HTTP server: " + why);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

HttpServer::~HttpServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

}  // namespace webshell::testing
