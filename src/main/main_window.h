// The setup hook: the main window on the panel, its page scripts, and the media and
// permission policy of its web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "script_literal.h"
#include "tovik/result.h"
#include "webshell/webshell.h"

typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
typedef struct _GClosure GClosure;
typedef int gboolean;
typedef void* gpointer;

namespace tovik {

// What start-up hands the setup hook; neither changes while the process runs.
struct SetupCapture {
  std::string title;
  std::string start_address;
};

// Runs once on the main thread when the event loop is ready: the sign-in start chooses the
// first address, then the maximized main window opens on it. Fails with the layer's error when
// the window cannot be built.
Status<> setup_shell(webshell::App& app, const SetupCapture& capture);

// What a panel window shows once its page has stopped too often to be loaded again by itself.
inline constexpr std::string_view kPanelStoppedMessage = "The panel stopped unexpectedly.";

// "window.__TK_PANEL_URL=" + the address as a script string literal + ";\n" + PAGE_SCRIPTS.
std::string panel_init_script(std::string_view address);

// WebRTC and media streams on; nothing else in the engine settings changes.
void enable_media_capture(WebKitWebView* webview);

// Connects on_permission_request with its own copy of `permission_host`.
void hook_permission_requests(WebKitWebView* webview,
                              const std::optional<std::string>& permission_host);

// Decides every request (true): geolocation and user media are allowed only while the
// top-level page is on the permission host; everything else is denied.
gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer permission_host);
void free_permission_host(gpointer permission_host, GClosure* closure);

enum class PermissionKind { kGeolocation, kUserMedia, kOther };

// The decision of on_permission_request, for the address of the top-level page (null when
// the web view has none).
bool permission_allowed(const char* page_address, const char* permission_host,
                        PermissionKind kind);

}  // namespace tovik
