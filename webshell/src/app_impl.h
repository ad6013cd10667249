// The App's insides, shared by the files that build it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "gobj.h"
#include "main_queue.h"
#include "webshell/app.h"

namespace webshell {
namespace detail {

class Channel;
class LocalScheme;

// One window and its one web view. Main-thread members are touched only there.
struct WindowState {
  // Shared, so a handle that outlives the App fails cleanly instead of touching freed memory.
  std::shared_ptr<MainQueue> main;
  std::string label;
  std::atomic<bool> open{true};
  GtkWindow* window = nullptr;     // main thread; owned by GTK's toplevel list until destroyed
  WebKitWebView* webview = nullptr;  // main thread; child of `window`
  std::vector<std::function<void(WindowEvent)>> listeners;  // main thread
  int clearings = 0;  // main thread; clearings of the data store not yet finished
  std::optional<std::string> load_after_clearing;  // main thread; the latest navigation asked meanwhile

  // What the window loads when its web process ends (main thread): the navigation the
  // application asked for until it commits, else the address last committed, else `fallback`.
  std::optional<std::string> owed;
  std::optional<std::string> committed;
  std::string fallback;
  std::string stopped_message;
  std::deque<std::chrono::steady_clock::time_point> process_ends;  // main thread; the last minute's
};

// Label the layer stamps on each of its web views.
inline constexpr const char* kLabelKey = "webshell-label";

struct WindowScripts {
  std::string bootstrap;
  std::vector<std::string_view> global_api;  // empty when the global API is off
};

// `app_id`: the name the desktop knows the window by; "" leaves GTK's own.
tovik::Result<std::shared_ptr<WindowState>> build_window(std::shared_ptr<MainQueue> main,
                                                         WebKitWebContext* context,
                                                         const WindowScripts& scripts,
                                                         const WindowIcon& icon,
                                                         const std::string& app_id,
                                                         WindowSettings settings);

}  // namespace detail

// Cleared by ~App under its lock, so an ExitHandle never reaches a destroyed App.
struct ExitHandle::Gate {
  std::mutex mutex;
  App* app = nullptr;
};

struct App::Impl {
  AppContext context;
  Environment environment;
  CommandHandler handler;
  bool noop_route = false;
  std::string invoke_key;
  detail::WindowScripts scripts;
  std::string app_id;  // what every window carries to the desktop; "" for GTK's own

  std::shared_ptr<detail::MainQueue> main = std::make_shared<detail::MainQueue>();
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
  detail::GRef<WebKitWebContext> web_context;
  std::unique_ptr<detail::Channel> channel;
  std::unique_ptr<detail::LocalScheme> local_scheme;
  // `loop` is created before the run and released after it; loop_mutex keeps an exit request
  // from another thread off a loop that is being released.
  std::mutex loop_mutex;
  GMainLoop* loop = nullptr;
  std::atomic<bool> loop_ended{false};
  std::atomic<int> exit_code{0};
  std::shared_ptr<ExitHandle::Gate> exit_gate = std::make_shared<ExitHandle::Gate>();
  bool windows_seen = false;  // main thread

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<detail::WindowState>, std::less<>> windows;

  mutable std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;
};

}  // namespace webshell
