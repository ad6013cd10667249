// The application: builder, run loop, window registry, managed state, main-thread calls,
// events to pages, exit.
#pragma once

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovik/result.h"
#include "webshell/context.h"
#include "webshell/invocation.h"
#include "webshell/runtime.h"
#include "webshell/window.h"

namespace webshell {

// Read once when the application is built; also managed as state (`state<Environment>()`).
struct Environment {
  std::optional<std::string> appimage;  // APPIMAGE
  std::optional<std::string> appdir;    // APPDIR
  static Environment from_process();
};

// A copyable way to end the run loop that stays safe to use after the App is gone: any
// thread; request_exit() is App::request_exit(), and false once the App has ended.
class ExitHandle {
 public:
  bool request_exit(int code) const;

 private:
  friend class App;
  struct Gate;
  explicit ExitHandle(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<Gate> gate_;
};

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const AppContext& context() const;
  const Environment& environment() const;
  Runtime& runtime();  // the task pool and the blocking pool

  // Windows. Any thread (runs on the main thread). Fails with
  // "a window with label `<label>` already exists" or a GTK/WebKit failure text.
  // Closing the last window ends the run with exit code 0.
  tovik::Result<Window> create_window(WindowSettings settings);
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Managed state by type; one value per type, kept until the App ends. manage() returns
  // false (and keeps the first value) when the type is already managed. Any thread.
  template <class T, class... A>
  bool manage(A&&... args) {
    return manage_any(typeid(T), std::make_shared<T>(std::forward<A>(args)...));
  }
  template <class T>
  T* state() const {
    return static_cast<T*>(state_any(typeid(T)));
  }

  // Main-thread calls from any thread. On the main thread the waiting forms run inline;
  // post_to_main always queues. The App serves them until run() returns.
  template <class F>
  void post_to_main(F fn) { post_fn(Runtime::copyable(std::move(fn))); }
  // Waits until fn has run; from another thread, false (fn not run) once run() has returned.
  bool run_on_main(const std::function<void()>& fn);
  template <class F>
  auto call_on_main(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      run_on_main(fn);
    } else {
      std::optional<R> out;
      run_on_main([&] { out.emplace(fn()); });
      if (!out) std::abort();  // called after run() returned: there is no answer to give
      return std::move(*out);
    }
  }
  bool on_main_thread() const;

  // Sends `event` with `payload` to every page of every window that listens for it (pages
  // listen through "plugin:event|listen"; a new document starts with none). Any thread.
  tovik::Status<> emit(std::string_view event, const nlohmann::json& payload);
  // The same, for a payload whose object keys must reach the page in the order they were
  // added (nlohmann::json sorts them).
  tovik::Status<> emit_ordered(std::string_view event, const nlohmann::ordered_json& payload);

  // Ends the run loop; run() returns `code`. Any thread. False once the loop has ended.
  bool request_exit(int code);
  // For threads that may outlive the App.
  ExitHandle exit_handle() const;

 private:
  friend class Builder;
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  void post_fn(std::function<void()> fn);
  tovik::Status<> emit_text(std::string_view event, std::string payload_json);
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  void* state_any(std::type_index type) const;
  std::unique_ptr<Impl> impl_;
};

using SetupHook = std::function<tovik::Status<>(App&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  // Runs once on the main thread when the loop is ready, before any window is shown.
  // A failure ends run() with that failure.
  Builder& setup(SetupHook hook);
  // The one handler of every page command that passed the capability check; main thread.
  Builder& commands(CommandHandler handler);
  Builder& context(AppContext context);

  // For benchmark programs only: the channel also answers "tovik-ipc://localhost/__noop"
  // with 200 and "null" at once, with no key test, no capability check and no dispatch, so
  // a bench page can time a bare round trip on the same scheme beside a granted command.
  Builder& install_noop_route_for_benchmarks(bool on = true);

  // For test and benchmark programs only: the invocation key is `key` instead of a fresh
  // random one, so that a test page can stand for a page or frame that has learned the key.
  Builder& fixed_invoke_key_for_tests(std::string key);

  // Builds the application (GTK, the web context and its schemes, the core services) and
  // runs the loop until it quits. Yields the exit code, or the failure of the build or of
  // the setup hook; the caller prints "error while running tovik desktop shell: <why>".
  tovik::Result<int> run(int& argc, char**& argv);
  tovik::Result<int> run();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Names of this layer's own services on the channel.
inline constexpr std::string_view kLocalScheme = "tovik";        // local pages
inline constexpr std::string_view kChannelScheme = "tovik-ipc";  // page calls
inline constexpr std::string_view kInvokeKeyHeader = "Tovik-Invoke-Key";
inline constexpr std::string_view kLayerVersionKey = "plugin:app|webshell_version";
std::string_view layer_version();

}  // namespace webshell
