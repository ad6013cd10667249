/*
 * Builds the GTK window with its web view and implements the handle through which the application
 * drives it. The handle and the signal handlers share one window state; most calls run on the main
 * thread through a common helper that first checks that the window is still open. Navigation
 * records the address as owed before loading it, which is what recovery relies on, and a load
 * requested while browsing data is being cleared starts when the last clearing ends.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>

#include "app_impl.h"
#include "desktop_identity.h"
#include "recovery.h"

namespace webshell {
namespace detail {
namespace {

// The script runs at document start, ahead of the page's own scripts, and without URI lists it
// applies to every address. The string copy supplies the terminating null that a view may lack,
// and the manager keeps its own reference to the script.
void add_top_frame_script(WebKitUserContentManager* manager, std::string_view source) {
  std::string text(source);
  WebKitUserScript* script = webkit_user_script_new(
      text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  // Four bytes per pixel: a 32 by 32 icon needs at least 4096. The product is computed as
  // `size_t`, so large sides do not overflow `int`. An icon that fails is skipped and the window
  // is built without one.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() < static_cast<size_t>(icon.width) * icon.height * 4)
    return;
  // The pixels are static: the pixbuf borrows them and frees nothing.
  GRef<GdkPixbuf> pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
      nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

// The result is between 1 and 1000000, so GTK gets a positive size and the rounded value fits an
// `int`: 800.5 gives 801, -3 gives 1.
int pixels(double logical) {
  if (!(logical > 1)) return 1;  // also NaN
  if (logical > 1e6) return 1000000;
  return static_cast<int>(std::lround(logical));
}

void notify(WindowState& state, WindowEvent event) {
  // A listener may add listeners; iterate over a snapshot.
  auto listeners = state.listeners;
  // A listener added during this loop first hears the next event.
  for (auto& listener : listeners) listener(event);
}

}  // namespace

// Puts the window together and starts its first load. Handlers get weak pointers to the state, so
// the returned pointer, not a signal connection, decides how long it lives.
tovik::Result<std::shared_ptr<WindowState>> build_window(std::shared_ptr<MainQueue> main,
                                                         WebKitWebContext* context,
                                                         const WindowScripts& scripts,
                                                         const WindowIcon& icon,
                                                         const std::string& app_id,
                                                         WindowSettings settings) {
  if (settings.label.empty()) return tovik::Err_text("a window needs a label");
  auto state = std::make_shared<WindowState>();
  state->main = std::move(main);
  state->label = settings.label;

  GRef<WebKitUserContentManager> content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Scripts are injected in the order they are added: the bootstrap comes first so that the API
  // scripts and the window's own script can use what it defines.
  add_top_frame_script(content.get(), scripts.bootstrap);
  for (auto script : scripts.global_api) add_top_frame_script(content.get(), script);
  if (!settings.init_script.empty()) add_top_frame_script(content.get(), settings.init_script);

  // Context and content manager can only be given at construction, so the scripts are collected
  // before the web view is created.
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content.get(), nullptr));
  if (!webview) return tovik::Err_text("the web engine could not create a web view");
  // Ties a copy of the label to the web view, so code that holds only the view can find it; the
  // copy is freed with the view.
  g_object_set_data_full(G_OBJECT(webview), kLabelKey, g_strdup(settings.label.c_str()), g_free);
  state->stopped_message = std::move(settings.stopped_message);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = GTK_WINDOW(window);
  if (!app_id.empty()) carry_app_id(state->window, app_id);
  state->webview = webview;
  gtk_window_set_title(state->window, settings.title.c_str());
  gtk_window_set_default_size(state->window, pixels(settings.inner_size.width), pixels(settings.inner_size.height));
  gtk_window_set_resizable(state->window, settings.resizable);
  if (settings.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = pixels(settings.min_inner_size->width);
    hints.min_height = pixels(settings.min_inner_size->height);
    gtk_window_set_geometry_hints(state->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  set_icon(state->window, icon);
  // The container takes over the view's floating reference, so the view lives as long as the
  // window holds it.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));

  // Off: drops reach the page as in a browser and the layer reports nothing.
  if (settings.native_drag_drop) {
    connect(webview, "drag-data-received",
            std::function<void(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint)>(
                [weak = std::weak_ptr<WindowState>(state)](GtkWidget* widget, GdkDragContext* drag,
                                                          gint, gint, GtkSelectionData* data, guint,
                                                          guint time) {
                  auto s = weak.lock();
                  if (!s) return;
                  char** uris = gtk_selection_data_get_uris(data);
                  // Null means the drop carries no URIs, dragged text for instance; the signal
                  // then goes on and the page handles it.
                  if (!uris) return;
                  // The list only tells whether this is a file drop; the event carries no paths.
                  g_strfreev(uris);
                  // The layer takes file drops: the page does not see them.
                  g_signal_stop_emission_by_name(widget, "drag-data-received");
                  // Reports the drop as successful and asks the source not to delete its data.
                  gtk_drag_finish(drag, TRUE, FALSE, time);
                  notify(*s, WindowEvent::kFileDrop);
                }));
  }

  std::weak_ptr<WindowState> weak = state;
  connect(window, "focus-in-event", std::function<gboolean(GtkWidget*, GdkEvent*)>([weak](GtkWidget*, GdkEvent*) {
            if (auto s = weak.lock()) notify(*s, WindowEvent::kFocusGained);
            // FALSE lets GTK go on with its own focus handling.
            return FALSE;
          }));
  connect(window, "focus-out-event", std::function<gboolean(GtkWidget*, GdkEvent*)>([weak](GtkWidget*, GdkEvent*) {
            if (auto s = weak.lock()) notify(*s, WindowEvent::kFocusLost);
            return FALSE;
          }));

  std::string address = settings.url ? settings.url->href()
                                     : std::string(kLocalScheme) + "://localhost/" + settings.embedded_path;
  // Used by recovery when nothing has been committed, so it must be set before the watching and
  // the first load begin.
  state->fallback = settings.reload_address ? settings.reload_address->href() : address;
  // Connected before the load starts, so the first commit or an early process end is not missed.
  watch_web_process(state);
  webkit_web_view_load_uri(webview, address.c_str());

  if (settings.maximized) gtk_window_maximize(state->window);
  if (settings.visible) {
    gtk_widget_show_all(window);
    if (settings.focused) gtk_window_present(state->window);
  } else {
    // The view is made visible inside the hidden window. `focus()` presents only the window
    // itself, which would otherwise appear empty.
    gtk_widget_show(GTK_WIDGET(webview));
  }
  return state;
}

}  // namespace detail

namespace {

tovik::Status<> closed_error(const detail::WindowState& s) {
  return tovik::Err_text("window `" + s.label + "` is closed");
}

// Runs `fn` on the main thread against the open window.
tovik::Status<> on_open_window(const std::shared_ptr<detail::WindowState>& s,
                               const std::function<void(detail::WindowState&)>& fn) {
  // Written on the main thread and read after the wait, it tells a window that had closed from a
  // queue that did not run the job. The check belongs inside the job because the window can close
  // while the job is queued.
  bool was_open = false;
  bool ran = s->main->run_wait([&] {
    if (!s->open || !s->window) return;
    was_open = true;
    fn(*s);
  });
  if (!ran) return tovik::Err_text("the application has ended");
  if (!was_open) return closed_error(*s);
  return tovik::kOk;
}

}  // namespace

Window::Window(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const { return state_->label; }
bool Window::is_open() const { return state_->open; }

tovik::Status<> Window::show() const {
  // Shows the children too, so it works for a window that was built hidden.
  return on_open_window(state_, [](detail::WindowState& s) { gtk_widget_show_all(GTK_WIDGET(s.window)); });
}

tovik::Status<> Window::focus() const {
  return on_open_window(state_, [](detail::WindowState& s) { gtk_window_present(s.window); });
}

// Success means the load was requested or is being held, not that the page has arrived.
tovik::Status<> Window::navigate(const weburl::Url& url) const {
  return on_open_window(state_, [&url](detail::WindowState& s) {
    // Set before the load so that a process end, or a page that stops answering, leads to this
    // address. The next commit clears it.
    s.owed = url.href();
    detail::load_when_clear(s, url.href());
  });
}

// The status is dropped, so a closed window, an ended application and a view without an address
// all read as no value.
std::optional<weburl::Url> Window::url() const {
  std::optional<weburl::Url> out;
  (void)on_open_window(state_, [&out](detail::WindowState& s) {
    const char* uri = webkit_web_view_get_uri(s.webview);
    if (uri) out = weburl::parse(uri);
  });
  return out;
}

// What the network side stores, which the engine clears without asking the web processes; the
// rest (their memory caches and tracking-prevention state) waits for every web process to answer.
constexpr auto kStoredData = static_cast<WebKitWebsiteDataTypes>(
    WEBKIT_WEBSITE_DATA_ALL & ~(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_ITP));
// Cleared separately, because waiting for these types would make the next navigation depend on a
// page that may not answer.
constexpr auto kWebProcessData =
    static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_ITP);

// Returns once the clearing has been started, not when it is done. A `navigate()` made right
// afterwards is held until the stored data has been cleared.
tovik::Status<> Window::clear_all_browsing_data() const {
  return on_open_window(state_, [this](detail::WindowState& s) {
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(s.webview);
    if (!data) return;
    // Counted rather than flagged, since clearings can overlap: with two running, the first to
    // finish takes the count from 2 to 1 and the held load goes on waiting for the second.
    ++s.clearings;
    webkit_website_data_manager_clear(
        data, kStoredData, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
          // Takes back the heap-allocated pointer passed as user data, which keeps the state alive
          // until the answer comes, even if the window has closed by then.
          std::unique_ptr<std::shared_ptr<detail::WindowState>> kept(
              static_cast<std::shared_ptr<detail::WindowState>*>(user));
          GError* error = nullptr;
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
          if (error) g_error_free(error);  // a failed clearing still lets the load go
          detail::WindowState& s = **kept;
          if (--s.clearings > 0 || !s.load_after_clearing) return;
          std::string uri = std::move(*s.load_after_clearing);
          // A moved-from string still counts as a value in the optional, so without the reset the
          // next clearing would load it again.
          s.load_after_clearing.reset();
          // The window may have closed while the engine was clearing; the held address is then
          // dropped.
          if (s.open && s.window) webkit_web_view_load_uri(s.webview, uri.c_str());
        },
        new std::shared_ptr<detail::WindowState>(state_));
    // A web process gets this before any later load of its own, so none of its pages is
    // served from what it held; nothing waits for the answer.
    webkit_website_data_manager_clear(data, kWebProcessData, 0, nullptr, nullptr, nullptr);
  });
}

// `fn` runs on the main thread while the caller waits, which is why it can be captured by
// reference. It is not called when the window is closed.
tovik::Status<> Window::with_webview(const std::function<void(WebKitWebView*)>& fn) const {
  return on_open_window(state_, [&fn](detail::WindowState& s) { fn(s.webview); });
}

void Window::on_event(std::function<void(WindowEvent)> listener) const {
  auto s = state_;
  // Posted without waiting, so the listener misses events delivered before the job runs, and one
  // meant for a closed window is dropped. The job holds the state itself, so this handle may be
  // destroyed first.
  s->main->post([s, listener = std::move(listener)]() mutable {
    if (s->open) s->listeners.push_back(std::move(listener));
  });
}

// Both pointers are borrowed and become null here once the window has closed; GTK expects them to
// be used on the main thread.
WebKitWebView* Window::webview() const { return state_->open ? state_->webview : nullptr; }
GtkWindow* Window::gtk_window() const { return state_->open ? state_->window : nullptr; }

}  // namespace webshell
