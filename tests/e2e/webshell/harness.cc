#include "harness.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <thread>

namespace webshell::testing {

AppContext Harness::make_context() {
  AppContext ctx;
  ctx.config.product_name = "Probe";
  ctx.config.version = "2.3.4";
  ctx.config.identifier = "example.test.probe";
  ctx.config.global_api = global_api;
  ctx.assets = std::make_unique<MapAssets>(pages);
  ctx.identity.name = "Probe";
  ctx.identity.version = *SemVer::parse("2.3.4");
  ctx.access = std::make_unique<RecordingAccess>(keys, grant_core, windows, remote_origins, &questions, &mutex);
  ctx.global_api_scripts = {global_api_script()};
  if (adjust) adjust(ctx);
  return ctx;
}

bool Harness::handle(Invocation&& call) {
  ++dispatched;
  const std::string cmd = call.command();
  if (auto it = extra.find(cmd); it != extra.end()) return it->second(std::move(call));
  if (cmd == "report") {
    {
      std::lock_guard lock(mutex);
      report = call.json() ? call.json()->value("value", nlohmann::json()) : nlohmann::json();
    }
    call.resolve(nullptr);
    call.app().request_exit(0);
    return true;
  }
  if (cmd == "note") {
    bool done = false;
    {
      std::lock_guard lock(mutex);
      notes.push_back({{"label", call.webview_label()},
                       {"value", call.json() ? call.json()->value("value", nlohmann::json()) : nlohmann::json()}});
      done = notes_to_exit && notes.size() >= notes_to_exit;
    }
    call.resolve(nullptr);
    if (done) call.app().request_exit(0);
    return true;
  }
  if (cmd == "echo") {
    call.resolve(call.json() ? *call.json() : nlohmann::json("bytes"));
    return true;
  }
  if (cmd == "bytes") {
    const Bytes* bytes = call.bytes();
    if (!bytes) return call.reject("not bytes"), true;
    nlohmann::json first = nlohmann::json::array();
    for (size_t i = 0; i < bytes->size() && i < 4; ++i) first.push_back((*bytes)[i]);
    call.resolve({{"size", bytes->size()}, {"first", first}});
    return true;
  }
  if (cmd == "fail") return call.reject("boom"), true;
  if (cmd == "twice") {
    call.resolve("first");
    call.reject("second");
    return true;
  }
  if (cmd == "drop") {
    Invocation gone = std::move(call);
    return true;
  }
  if (cmd == "decline") return false;
  if (cmd == "whoami") {
    auto window = call.window();
    if (!window) return call.reject(window.error()), true;
    call.resolve(window->label());
    return true;
  }
  if (cmd == "later") {
    // Answered from a task-pool thread after a blocking job.
    App& app = call.app();
    app.runtime().spawn_blocking_then(
        [] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return 42;
        },
        [resolver = call.take_resolver()](int value) mutable { resolver.resolve(value); });
    return true;
  }
  if (cmd == "main_from_task") {
    App& app = call.app();
    app.runtime().spawn([&app, call = std::move(call)]() mutable {
      bool task_on_main = app.on_main_thread();
      bool inner_on_main = app.call_on_main([&app] { return app.on_main_thread(); });
      auto url = call.window() ? call.window()->url() : std::nullopt;
      call.resolve({{"task_on_main", task_on_main}, {"inner_on_main", inner_on_main},
                    {"url", url ? url->href() : ""}});
    });
    return true;
  }
  if (cmd == "emit_native") {
    nlohmann::json args = call.json() ? *call.json() : nlohmann::json::object();
    App& app = call.app();
    std::thread([&app, args] { (void)app.emit(args.value("event", ""), args.value("payload", nlohmann::json())); })
        .join();
    call.resolve(nullptr);
    return true;
  }
  return false;
}

// A failing page explains itself on standard output.
void show_console(const Window& window) {
  WebKitSettings* settings = webkit_web_view_get_settings(window.webview());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

tovik::Result<Window> Harness::open(App& app, const std::string& label, const std::string& path,
                                    std::string init_script) {
  WindowSettings settings;
  settings.label = label;
  settings.title = "probe " + label;
  settings.embedded_path = path;
  settings.init_script = std::move(init_script);
  auto window = app.create_window(std::move(settings));
  if (window) show_console(*window);
  return window;
}

tovik::Result<int> Harness::run(SetupHook setup) {
  Builder builder;
  builder.context(make_context());
  builder.install_noop_route_for_benchmarks(noop_route);
  if (!invoke_key.empty()) builder.fixed_invoke_key_for_tests(invoke_key);
  builder.commands([this](Invocation&& call) { return handle(std::move(call)); });
  builder.setup([this, setup](App& app) -> tovik::Status<> {
    timeout_ = g_timeout_source_new(timeout_ms);
    g_source_set_callback(timeout_, [](gpointer data) -> gboolean {
      static_cast<App*>(data)->request_exit(99);
      return G_SOURCE_REMOVE;
    }, &app, nullptr);
    g_source_attach(timeout_, nullptr);
    if (setup) return setup(app);
    auto window = open(app, "main", "index.html", init_script);
    if (!window) return tovik::Err_text(window.error());
    return tovik::kOk;
  });
  auto result = builder.run();
  if (timeout_) {
    g_source_destroy(timeout_);
    g_source_unref(timeout_);
    timeout_ = nullptr;
  }
  return result;
}

std::vector<AccessQuestion> Harness::asked(const std::string& key) {
  std::lock_guard lock(mutex);
  std::vector<AccessQuestion> out;
  for (auto& q : questions)
    if (q.key == key) out.push_back(q);
  return out;
}

}  // namespace webshell::testing
