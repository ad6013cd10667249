// The local scheme: pages from the asset provider; a path it does not hold answers 404.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "webshell/context.h"

namespace webshell::detail {

class LocalScheme {
 public:
  explicit LocalScheme(const AssetProvider* assets) : assets_(assets) {}
  void install(WebKitWebContext* context, const std::string& scheme);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request) const;
  const AssetProvider* assets_;
};

// Content type by extension, for the few kinds a bundled page uses.
const char* mime_type_for(std::string_view path);

// Finishes `request` with `status`, `content_type`, `body` and extra headers.
void finish_request(WebKitURISchemeRequest* request, unsigned status, const char* content_type,
                    std::string body, const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace webshell::detail
