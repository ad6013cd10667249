/*
 * Builds the main window and ties its web view to the panel. setup_shell lets the shared sign-in
 * pick the first address, fills the window settings, creates the window and only then touches the
 * web view, since the media settings and the permission handler need an existing one. Two
 * addresses run through it: the one first loaded, and the configured start address, which feeds
 * the page script, the reload address, the permission host and the sign-out watch.
 */
#include "main_window.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "page_scripts.h"
#include "script_literal.h"
#include "update.h"
#include "signin/startup_handoff.h"
#include "signin/signout_watch.h"
#include "weburl/url.h"

namespace tovik {
namespace {

constexpr char kMainLabel[] = "main";

// A prefix test only: it holds for https too, and passing it does not mean that the text parses.
bool begins_with_http(std::string_view text) { return text.starts_with("http"); }

std::optional<std::string> permission_host_of(std::string_view address) {
  auto parsed = weburl::parse(address);
  if (!parsed || !parsed->has_host() || parsed->hostname().empty()) return std::nullopt;
  return parsed->hostname();
}

[[noreturn]] void fail_invalid_start_address() {
  std::fputs("invalid start address\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::string panel_init_script(std::string_view address) {
  std::string script = "window.__TK_PANEL_URL=";
  script += quote_script_string(address);
  script += ";\n";
  script += PAGE_SCRIPTS;
  return script;
}

void enable_media_capture(WebKitWebView* webview) {
  WebKitSettings* settings = webview ? webkit_web_view_get_settings(webview) : nullptr;
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

bool permission_allowed(const char* page_address, const char* permission_host,
                        PermissionKind kind) {
  // A missing page address or permission host refuses every kind of request, so a handler
  // connected without a host denies everything.
  if (page_address == nullptr || permission_host == nullptr) return false;
  auto page_host = permission_host_of(page_address);
  // Host names must be equal as a whole; a subdomain of the permission host does not match.
  if (!page_host || *page_host != permission_host) return false;
  return kind == PermissionKind::kGeolocation || kind == PermissionKind::kUserMedia;
}

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer permission_host) {
  GType type = G_OBJECT_TYPE(request);
  // A request type that matches neither test below stays kOther, which permission_allowed refuses.
  PermissionKind kind = PermissionKind::kOther;
  if (g_type_is_a(type, webkit_geolocation_permission_request_get_type())) {
    kind = PermissionKind::kGeolocation;
  } else if (g_type_is_a(type, webkit_user_media_permission_request_get_type())) {
    kind = PermissionKind::kUserMedia;
  }
  // The address is read anew for each request, so the decision follows the page as it navigates.
  const char* page = webkit_web_view_get_uri(webview);
  if (permission_allowed(page, static_cast<const char*>(permission_host), kind)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // TRUE tells WebKit that the request has been dealt with and stops further handlers of the
  // signal.
  return TRUE;
}

void free_permission_host(gpointer permission_host, GClosure*) { g_free(permission_host); }

void hook_permission_requests(WebKitWebView* webview,
                              const std::optional<std::string>& permission_host) {
  if (webview == nullptr) return;
  // The signal connection owns this copy: GLib calls free_permission_host when the closure goes
  // away, for instance with the web view. A null copy is fine, as g_free ignores null.
  gpointer copy = permission_host ? g_strdup(permission_host->c_str()) : nullptr;
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(on_permission_request), copy,
                        free_permission_host, static_cast<GConnectFlags>(0));
}

Status<> setup_shell(webshell::App& app, const SetupCapture& capture) {
  app.manage<UpdateSlot>();

  std::string first_address = start_shared_signin(capture.start_address);

  webshell::WindowSettings settings;
  settings.label = kMainLabel;
  if (begins_with_http(first_address)) {
    auto url = weburl::parse(first_address);
    // An address that starts like a web address but does not parse ends the process here, before
    // any window exists.
    if (!url) fail_invalid_start_address();
    settings.url = std::move(*url);
  }
  settings.embedded_path = "index.html";
  // The page is told the start address, even when first_address differs from it.
  settings.init_script = panel_init_script(capture.start_address);
  settings.title = capture.title;
  settings.inner_size = {1280, 800};
  settings.min_inner_size = webshell::Size{480, 360};
  settings.maximized = true;
  settings.visible = true;
  settings.native_drag_drop = false;
  // A page that ends before it has committed anything comes back on the start address: the
  // hand-off address holds a ticket that was used up the first time.
  if (begins_with_http(capture.start_address)) settings.reload_address = weburl::parse(capture.start_address);
  settings.stopped_message = kPanelStoppedMessage;

  auto window = app.create_window(std::move(settings));
  if (!window) return Err{window.take_error()};

  enable_media_capture(window->webview());
  if (begins_with_http(capture.start_address)) {
    // The host comes from the start address, so a first page on another host gets no geolocation
    // or capture.
    hook_permission_requests(window->webview(), permission_host_of(capture.start_address));
  }

  if (shared_signin_enabled()) watch_for_sign_out(app, *window, capture.start_address);
  return kOk;
}

}  // namespace tovik
