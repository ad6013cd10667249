// Windows: each holds one web view with the same label, found by label in the App.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tovik/result.h"
#include "weburl/url.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace webshell {

// Logical pixels; GTK lays windows out in whole pixels, so fractions are rounded.
struct Size {
  double width = 0;
  double height = 0;
};

struct WindowSettings {
  std::string label;
  // Loaded directly when set; otherwise the local page `embedded_path` ("tovik://localhost/").
  std::optional<weburl::Url> url;
  std::string embedded_path = "index.html";
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  bool resizable = true;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  // Injected into the top frame of every page at document start, after the layer's own scripts.
  std::string init_script;
  // On: files dropped on the window are taken by the layer and reported as WindowEvent::kFileDrop
  // (not seen by the page). Off: drops reach the page's own drag-and-drop handling.
  bool native_drag_drop = true;
  // When the window's web process ends, the window loads its page again: the navigation asked
  // for that has not committed yet, else the address it last committed, else `reload_address`
  // (its first address when unset). After 3 ends within 60 s it shows a small page instead,
  // with `stopped_message` and a link that loads the page again.
  std::optional<weburl::Url> reload_address;
  std::string stopped_message = "The page stopped unexpectedly.";
};

enum class WindowEvent { kFocusGained, kFocusLost, kFileDrop, kDestroyed };

namespace detail { struct WindowState; }

// A handle; copies refer to the same window. Every method may be called from any thread: it
// runs on the main thread (inline when already there, otherwise the caller waits for it), so
// requests from one thread are carried out in the order they are made. Once the window is
// closed, methods fail with "window `<label>` is closed" (url() yields nothing); once run()
// has returned, with "the application has ended".
class Window {
 public:
  const std::string& label() const;
  tovik::Status<> show() const;
  tovik::Status<> focus() const;
  // A web process that stops answering while the navigation waits on it is ended, and the
  // navigation goes on in a fresh one.
  tovik::Status<> navigate(const weburl::Url& url) const;
  // Current top-level address of the web view, parsed; nothing when none or not parseable.
  std::optional<weburl::Url> url() const;
  // Starts clearing every kind of website data of the web view's data store, of all time;
  // does not wait for the clearing to finish. A navigation of this window asked for before the
  // stored data (cookies, storage, databases, caches) is gone starts once it is (the latest
  // one, when several were asked for), so the page it loads is sent and finds none of it. The
  // web processes drop what they hold in memory as each gets to it; a page that does not
  // answer holds back neither this window's navigation nor any other's.
  tovik::Status<> clear_all_browsing_data() const;
  // Listener for this window's events; runs on the main thread. Several may be added.
  void on_event(std::function<void(WindowEvent)> listener) const;
  bool is_open() const;

  // Runs `fn` with the native web view on the main thread (inline there) and waits; fails
  // when the window is closed. For the application's own policy hooks from any thread.
  tovik::Status<> with_webview(const std::function<void(WebKitWebView*)>& fn) const;

  // Main thread only; null once closed. For the application's own policy hooks.
  WebKitWebView* webview() const;
  GtkWindow* gtk_window() const;

  explicit Window(std::shared_ptr<detail::WindowState> state);

 private:
  std::shared_ptr<detail::WindowState> state_;
};

}  // namespace webshell
