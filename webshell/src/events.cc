/*
 * Keeps the ids of page handlers by window label and event name, and delivers events to them by
 * running a script in each listening web view. The registry's methods take one mutex, and delivery
 * works on copied ids, so no lock is held while scripts are started.
 */
#include "events.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "page_scripts.h"
#include "webshell/app.h"

namespace webshell::detail {

void EventRegistry::listen(const std::string& label, const std::string& event, int64_t id) {
  std::lock_guard lock(mutex_);
  by_window_[label][event].insert(id);
}

void EventRegistry::unlisten(const std::string& label, const std::string& event, int64_t id) {
  std::lock_guard lock(mutex_);
  auto w = by_window_.find(label);
  if (w == by_window_.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  e->second.erase(id);
  // Drops the event's entry with its last id; the window's own entry stays until forget.
  if (e->second.empty()) w->second.erase(e);
}

void EventRegistry::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  by_window_.erase(label);
}

std::vector<int64_t> EventRegistry::handlers(const std::string& label, const std::string& event) const {
  std::lock_guard lock(mutex_);
  auto w = by_window_.find(label);
  if (w == by_window_.end()) return {};
  auto e = w->second.find(event);
  if (e == w->second.end()) return {};
  return {e->second.begin(), e->second.end()};
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which bytes above
  // 127 could be as plain char.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// `event` is the plain name for the lookup, while event_json and payload_json must already be JSON
// text.
void deliver_event(App& app, const std::string& event, const std::string& event_json,
                   const std::string& payload_json, const std::optional<std::string>& target) {
  auto* registry = app.state<EventRegistry>();
  if (!registry) return;
  for (const Window& window : app.windows()) {
    if (target && window.label() != *target) continue;
    auto ids = registry->handlers(window.label(), event);
    WebKitWebView* webview = window.webview();
    if (ids.empty() || !webview) continue;
    std::string script = event_delivery_script(event_json, payload_json, nlohmann::json(ids).dump());
    // Started without a callback, so a failing script goes unnoticed here.
    webkit_web_view_evaluate_javascript(webview, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace webshell::detail
