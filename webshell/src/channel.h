// The command channel: page fetches on the channel scheme, checked and handed to handlers.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <string>

#include "webshell/access.h"
#include "webshell/invocation.h"

namespace webshell {
class App;
namespace detail {

class MainQueue;

// Four times the largest piece the self-update needs (16 MiB of base64). The engine already
// holds about two copies of a body in this process when the call arrives, and the body and its
// parsed value add two more at most, so a call costs the process less than 4x its size plus
// the parse's fixed bound (see JsonLimits).
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;
inline constexpr const char* kNoopPath = "/__noop";

struct ChannelSettings {
  std::string invoke_key;
  const CommandAccess* access = nullptr;  // null refuses everything
  const CommandHandler* handler = nullptr;
  bool noop_route = false;
  std::shared_ptr<MainQueue> main;  // answers are finished through it, from any thread
};

// Who made a call, from what the engine reports: the Origin header of the calling frame.
CallerPage caller_from_origin(const char* origin_header);

class Channel {
 public:
  Channel(App& app, ChannelSettings settings) : app_(app), settings_(std::move(settings)) {}
  void install(WebKitWebContext* context, const std::string& scheme);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);
  App& app_;
  ChannelSettings settings_;
};

}  // namespace detail
}  // namespace webshell
