/*
 * Builds the application from the Builder's parts and runs it on the GTK main loop until an exit
 * is asked for, then takes it down in a fixed order. Builder::run fills an App::Impl, hands it to
 * an App, sets up the web context with the local and channel schemes, and posts the setup hook to
 * the loop. Windows live in a map shared between threads under a mutex, while building and
 * destroying them stays on the main thread. Teardown drains the run time first, then closes the
 * main queue, the windows and finally the loop, because each step may still need the later ones.
 */
#include <sys/random.h>

#include <cstdio>
#include <thread>

#include "app_impl.h"
#include "channel.h"
#include "desktop_identity.h"
#include "events.h"
#include "local_scheme.h"
#include "page_scripts.h"

namespace webshell {
namespace {

// An unset variable gives nothing, while one set to "" gives an empty string, so callers can tell
// the two apart.
std::optional<std::string> env_value(const char* name) {
  const char* value = g_getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// 32 random bytes as hex, from the kernel's generator.
tovik::Result<std::string> random_key() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so each pass continues after the `got` bytes
  // already filled; a call interrupted by a signal is simply repeated.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tovik::Err_text(std::string("no random source for the invocation key: ") + g_strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xaf becomes "af", so 32 bytes give a key of 64 characters.
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

}  // namespace

Environment Environment::from_process() { return {env_value("APPIMAGE"), env_value("APPDIR")}; }

std::string_view layer_version() { return "1.0.0"; }

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->exit_gate->app = this; }
App::~App() {
  // Waits for an exit request that is inside ExitHandle::request_exit, then clears the pointer.
  // Handles share ownership of the gate, so later requests find null and return false.
  std::lock_guard lock(impl_->exit_gate->mutex);
  impl_->exit_gate->app = nullptr;
}

ExitHandle App::exit_handle() const { return ExitHandle(impl_->exit_gate); }

bool ExitHandle::request_exit(int code) const {
  // Held across the whole call, so ~App cannot finish while the App is in use. The order is gate
  // mutex, then loop_mutex; taking them the other way round elsewhere could deadlock.
  std::lock_guard lock(gate_->mutex);
  return gate_->app != nullptr && gate_->app->request_exit(code);
}

const AppContext& App::context() const { return impl_->context; }
const Environment& App::environment() const { return impl_->environment; }
Runtime& App::runtime() { return *impl_->runtime; }
bool App::on_main_thread() const { return impl_->main->on_main(); }
void App::post_fn(std::function<void()> fn) { impl_->main->post(std::move(fn)); }
bool App::run_on_main(const std::function<void()>& fn) { return impl_->main->run_wait(fn); }

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->state_mutex);
  // The first value of a type stays: emplace changes nothing when the type is already present, and
  // the caller gets false. Pointers handed out by state_any therefore keep pointing at the same
  // object.
  return impl_->states.emplace(type, std::move(value)).second;
}

void* App::state_any(std::type_index type) const {
  std::lock_guard lock(impl_->state_mutex);
  auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : it->second.get();
}

std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<Window> out;
  for (auto& [label, state] : impl_->windows) out.emplace_back(state);
  return out;
}

tovik::Result<Window> App::create_window(WindowSettings settings) {
  // Filled in on the main thread while the caller waits; it stays empty if the function never ran,
  // which the check at the end reports as an ended application.
  std::optional<tovik::Result<Window>> out;
  bool ran = run_on_main([&] {
    // The lookup and the later emplace lock separately. They hold together because both happen in
    // one main-thread call, so another creation cannot slip in between with the same label.
    if (window(settings.label)) {
      out.emplace(tovik::Err_text("a window with label `" + settings.label + "` already exists"));
      return;
    }
    if (!impl_->web_context) {
      out.emplace(tovik::Err_text("the application is not running"));
      return;
    }
    auto built = detail::build_window(impl_->main, impl_->web_context.get(), impl_->scripts,
                                      impl_->context.default_window_icon, impl_->app_id,
                                      std::move(settings));
    if (!built) {
      out.emplace(tovik::Err_text(built.error()));
      return;
    }
    std::shared_ptr<detail::WindowState> state = *built;
    {
      std::lock_guard lock(impl_->windows_mutex);
      impl_->windows.emplace(state->label, state);
    }
    impl_->windows_seen = true;
    Impl* impl = impl_.get();
    App* self = this;
    detail::connect(state->window, "destroy",
                    std::function<void(GtkWidget*)>([impl, self, weak = std::weak_ptr(state)](GtkWidget*) {
                      auto s = weak.lock();
                      if (!s) return;
                      // Cleared before anything else, so listeners called further down already see
                      // the window as closed.
                      s->open = false;
                      {
                        std::lock_guard lock(impl->windows_mutex);
                        auto it = impl->windows.find(s->label);
                        // Compares the state as well as the label, so a different window
                        // registered under this label would keep its entry.
                        if (it != impl->windows.end() && it->second == s) impl->windows.erase(it);
                      }
                      if (auto* events = self->state<detail::EventRegistry>()) events->forget(s->label);
                      // Moved out before the calls, so a listener that registers another one does
                      // not disturb the vector being walked. The native pointers are nulled after
                      // the loop, once the listeners have run.
                      auto listeners = std::move(s->listeners);
                      for (auto& l : listeners) l(WindowEvent::kDestroyed);
                      s->window = nullptr;
                      s->webview = nullptr;
                      // Tested after the listeners, so a window opened by one of them keeps the
                      // application running. The lock is released before the exit request is made.
                      bool last = false;
                      {
                        std::lock_guard lock(impl->windows_mutex);
                        last = impl->windows.empty();
                      }
                      // Closing the last window ends the application, as users expect.
                      if (last) self->request_exit(0);
                    }));
    // A new document starts with no event listeners.
    detail::connect(state->webview, "load-changed",
                    std::function<void(WebKitWebView*, WebKitLoadEvent)>(
                        [self, label = state->label](WebKitWebView*, WebKitLoadEvent event) {
                          // Earlier load stages may still fail and leave the old document in
                          // place, with its listeners still needed; at commit the new one has
                          // replaced it.
                          if (event != WEBKIT_LOAD_COMMITTED) return;
                          if (auto* events = self->state<detail::EventRegistry>()) events->forget(label);
                        }));
    out.emplace(Window(state));
  });
  if (!ran || !out) return tovik::Err_text("the application has ended");
  return std::move(*out);
}

tovik::Status<> App::emit(std::string_view event, const nlohmann::json& payload) {
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw instead.
  return emit_text(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

tovik::Status<> App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
  return emit_text(event,
                   payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

tovik::Status<> App::emit_text(std::string_view event, std::string payload_json) {
  if (impl_->loop_ended) return tovik::Err_text("the application has ended");
  // Quoted and escaped as a JSON string: the name saved becomes "saved", quotes included. Success
  // from this method means the delivery was posted, not that a page has received it.
  std::string event_json = nlohmann::json(std::string(event)).dump();
  post_to_main([this, name = std::string(event), event_json, payload_json] {
    detail::deliver_event(*this, name, event_json, payload_json, std::nullopt);
  });
  return tovik::kOk;
}

bool App::request_exit(int code) {
  std::lock_guard lock(impl_->loop_mutex);
  // Also keeps the exit code during teardown: after an exit with 3, destroying the last window
  // asks for exit 0, but loop_ended is already set, so 3 is still returned.
  if (impl_->loop_ended || !impl_->loop) return false;
  impl_->exit_code = code;
  g_main_loop_quit(impl_->loop);
  return true;
}

// ---- Builder ----------------------------------------------------------------------------

struct Builder::Parts {
  SetupHook setup;
  CommandHandler handler;
  std::optional<AppContext> context;
  bool noop_route = false;
  std::optional<std::string> fixed_key;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::setup(SetupHook hook) { parts_->setup = std::move(hook); return *this; }
Builder& Builder::commands(CommandHandler handler) { parts_->handler = std::move(handler); return *this; }
Builder& Builder::context(AppContext context) { parts_->context = std::move(context); return *this; }
Builder& Builder::install_noop_route_for_benchmarks(bool on) { parts_->noop_route = on; return *this; }
Builder& Builder::fixed_invoke_key_for_tests(std::string key) {
  parts_->fixed_key = std::move(key);
  return *this;
}

tovik::Result<int> Builder::run() {
  int argc = 0;
  char** argv = nullptr;
  return run(argc, argv);
}

tovik::Result<int> Builder::run(int& argc, char**& argv) {
  if (!parts_->context) return tovik::Err_text("no application context was given");
  // These checks come before anything is moved out of the parts, so a failure here leaves the
  // Builder as it was.
  if (!gtk_init_check(&argc, &argv)) return tovik::Err_text("failed to initialise GTK: no display");
  auto key = parts_->fixed_key ? tovik::Result<std::string>(*parts_->fixed_key) : random_key();
  if (!key) return tovik::Err_text(key.error());

  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(*parts_->context);
  // A moved-from optional still counts as holding a value; the reset makes a second run() stop at
  // the context check.
  parts_->context.reset();
  impl->app_id = detail::desktop_app_id(impl->context.config.identifier);
  impl->environment = Environment::from_process();
  impl->handler = std::move(parts_->handler);
  impl->noop_route = parts_->noop_route;
  impl->invoke_key = std::move(*key);
  impl->scripts.bootstrap = detail::channel_bootstrap_script(impl->invoke_key);
  if (impl->context.config.global_api) impl->scripts.global_api = impl->context.global_api_scripts;
  // Stays valid after the move below, which passes on ownership without relocating the Impl. The
  // channel relies on this too, as it keeps the address of the handler inside it.
  App::Impl* raw = impl.get();
  App app(std::move(impl));
  app.manage<Environment>(raw->environment);
  app.manage<detail::EventRegistry>();

  if (raw->context.assets) raw->context.assets->setup();
  raw->web_context = detail::GRef<WebKitWebContext>::adopt(webkit_web_context_new());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(raw->web_context.get());
  std::string local(kLocalScheme), channel(kChannelScheme);
  // Local pages call the channel across schemes, which the engine treats as cross-origin, so both
  // schemes are registered for CORS and as secure before a window can load anything.
  webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, local.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, channel.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, channel.c_str());
  raw->local_scheme = std::make_unique<detail::LocalScheme>(raw->context.assets.get());
  raw->local_scheme->install(raw->web_context.get(), local);
  raw->channel = std::make_unique<detail::Channel>(
      app, detail::ChannelSettings{raw->invoke_key, raw->context.access.get(), &raw->handler,
                                   raw->noop_route, raw->main});
  raw->channel->install(raw->web_context.get(), channel);

  raw->loop = g_main_loop_new(nullptr, FALSE);
  std::optional<std::string> setup_error;
  // Posted so that it runs inside the loop: g_main_loop_run marks the loop as running, which would
  // undo a quit made before it. The references captured here outlive the call, since run() is
  // still on the stack.
  raw->main->post([&] {
    if (!parts_->setup) return;
    auto status = parts_->setup(app);
    if (!status) {
      setup_error = status.error();
      app.request_exit(1);
    }
  });
  g_main_loop_run(raw->loop);
  // From here on request_exit returns false and emit is refused, though the main thread goes on
  // serving queued work.
  raw->loop_ended = true;

  // Tasks still running may wait on the main thread: keep serving it until they end.
  std::atomic<bool> runtime_done{false};
  // stop() blocks until the jobs end, so it gets its own thread. The flag is set before the
  // wakeup; otherwise the main thread could wake, see no change and go back to sleep in its
  // blocking iteration.
  std::thread stopper([&] {
    raw->runtime->stop();
    runtime_done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!runtime_done) g_main_context_iteration(nullptr, TRUE);
  stopper.join();
  // Closed only after the join, because a job waiting on the main thread would otherwise not be
  // served.
  raw->main->close();

  // windows() returns a copy, so the destroy handlers can erase from the map during this walk.
  for (auto& window : app.windows())
    if (GtkWindow* w = window.gtk_window()) gtk_widget_destroy(GTK_WIDGET(w));
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  {
    // Released under the lock, so a request from another thread either finishes with the loop
    // first or finds null.
    std::lock_guard lock(raw->loop_mutex);
    g_main_loop_unref(raw->loop);
    raw->loop = nullptr;
  }

  // A failed setup hook takes precedence: the caller gets its error text, not the exit code 1 used
  // to end the loop.
  if (setup_error) return tovik::Err_text(*setup_error);
  return raw->exit_code.load();
}

}  // namespace webshell
