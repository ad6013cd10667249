/*
 * Answers WebKit's requests for a custom scheme from the asset provider. install() registers
 * on_request(), which turns the user-data pointer back into the object and calls serve(). That
 * looks the path up and passes the bytes, or a 404 text, to finish_request(), which wraps them in
 * a stream and a response with headers.
 */
#include "local_scheme.h"

#include <libsoup/soup.h>

#include "gobj.h"

#include <utility>
#include <vector>

namespace webshell::detail {

// Compares the end of the path with each extension, dot included, so "/app.mjs" does not match
// ".js" and "/data.json" reaches its own entry. Case counts: "/LOGO.PNG" gets the fallback type.
const char* mime_type_for(std::string_view path) {
  static const std::pair<std::string_view, const char*> kTypes[] = {
      // Bundled text is UTF-8; without a charset the engine would read HTML as windows-1252.
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".svg", "image/svg+xml"},       {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},         {".ico", "image/x-icon"},     {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},        {".txt", "text/plain; charset=utf-8"},
  };
  for (auto& [ext, type] : kTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

void finish_request(WebKitURISchemeRequest* request, unsigned status, const char* content_type,
                    std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
  // The body moves to the heap because the engine may read the stream after this function returns.
  // The GBytes owns the string and deletes it with its last reference; the stream holds a
  // reference of its own, so dropping ours at the end frees nothing too early.
  auto* text = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // The engine shows pages only the headers given here, so the type goes in them too.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", content_type);
  for (auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void LocalScheme::install(WebKitWebContext* context, const std::string& scheme) {
  // WebKit keeps the bare `this` and gets no destroy notify, so this object must outlive any
  // request the context can still make.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &LocalScheme::on_request, this, nullptr);
}

void LocalScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<LocalScheme*>(self)->serve(request);
}

void LocalScheme::serve(WebKitURISchemeRequest* request) const {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  // Only the root maps to the index page: "/" becomes "/index.html", while "/docs/" is looked up
  // as it stands.
  if (path.empty() || path == "/") path = "/index.html";
  // Without a provider each path counts as not found.
  std::optional<Bytes> content = assets_ ? assets_->get(path) : std::nullopt;
  if (!content) {
    finish_request(request, 404, "text/plain", "not found: " + path);
    return;
  }
  finish_request(request, 200, mime_type_for(path), std::string(content->begin(), content->end()));
}

}  // namespace webshell::detail
