// The capability check of the command channel: which pages in which windows may call which
// command keys. The layer asks it before any handler runs; the application supplies it.
#pragma once

#include <optional>
#include <string_view>

#include "weburl/url.h"

namespace webshell {

// The page that makes a call, as the engine reports it (never as the page claims).
struct CallerPage {
  bool local = false;                 // served by the layer's own local scheme
  std::optional<weburl::Url> address;  // remote pages: the calling frame's origin or address
};

class CommandAccess {
 public:
  virtual ~CommandAccess() = default;
  virtual bool allows(std::string_view key, std::string_view window_label,
                      std::string_view webview_label, const CallerPage& page) const = 0;
};

}  // namespace webshell
