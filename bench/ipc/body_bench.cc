// What one call's body costs the shell process: for bodies of the worst shapes, the rise of the
// process's peak resident memory over its resident size before the call, and the longest time
// the main thread did not get back to its loop while the call was served.
//
// The application is the shell's own (built-in context, capability table, dispatcher), with a
// key the bench page knows and three bench commands beside the shell's: mark (reset the peak
// and the hold), read (the figures since the mark) and done (print and end). The page, on the
// local fallback page of the main window, sends every shape at every size to `tts_available`,
// which reads nothing of its arguments, a piece of an update to `tovik_update_chunk`, and one body of each size with a wrong key, which the
// channel refuses before it reads the body: what the engine itself costs.
// Run: tools/e2e-env --display -- build/bench/ipc/body_bench [MiB...]   (default: 16 64 255)
#include <glib.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_context.h"
#include "main/dispatch.h"
#include "main/update.h"

namespace {

constexpr char kKey[] = "bench-known-key";

using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

struct Meter {
  long base_kib = 0;
  Clock::time_point last_tick = Clock::now();
  Clock::duration longest{};

  void mark() {
    // Freed heap goes back first, so that no call reuses pages an earlier one left resident.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    base_kib = status_kib("VmRSS:");
    last_tick = Clock::now();
    longest = {};
  }
  void tick() {
    auto now = Clock::now();
    longest = std::max(longest, now - last_tick);
    last_tick = now;
  }
  nlohmann::json read() {
    tick();
    return {{"rise_mib", (status_kib("VmHWM:") - base_kib) / 1024.0},
            {"hold_ms", std::chrono::duration<double, std::milli>(longest).count()}};
  }
};

Meter meter;

// The shell's table, and the bench commands for anyone.
class BenchAccess : public webshell::CommandAccess {
 public:
  explicit BenchAccess(std::unique_ptr<webshell::CommandAccess> shell) : shell_(std::move(shell)) {}
  bool allows(std::string_view key, std::string_view window, std::string_view webview,
              const webshell::CallerPage& page) const override {
    return key.starts_with("bench_") || shell_->allows(key, window, webview, page);
  }

 private:
  std::unique_ptr<webshell::CommandAccess> shell_;
};

std::string read_file(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json sizes = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stod(argv[i]));
  if (sizes.empty()) sizes = {16, 64, 255};
  std::string script = read_file(BODY_BENCH_SCRIPT);
  if (script.empty()) {
    std::fprintf(stderr, "body_bench: cannot read %s\n", BODY_BENCH_SCRIPT);
    return 1;
  }
  script = "window.__BENCH__ = " + nlohmann::json({{"key", kKey}, {"sizes", sizes}}).dump() + ";\n" + script;

  auto context = tovik::config::build_app_context(tovik::config::make_embedded_asset_table());
  context.access = std::make_unique<BenchAccess>(std::move(context.access));
  int exit_code = 0;
  webshell::Builder builder;
  builder.context(std::move(context))
      .fixed_invoke_key_for_tests(kKey)
      .commands([&exit_code](webshell::Invocation&& call) {
        const std::string& name = call.command();
        if (name == "bench_mark") return meter.mark(), call.resolve(nullptr), true;
        if (name == "bench_read") return call.resolve(meter.read()), true;
        if (name == "bench_done") {
          const nlohmann::json* report = call.json();
          std::printf("%s\n", report ? report->dump(1).c_str() : "no report");
          if (!report || report->contains("error")) exit_code = 1;
          call.resolve(nullptr);
          call.app().request_exit(exit_code);
          return true;
        }
        return tovik::dispatch_command(std::move(call));
      })
      .setup([script](webshell::App& app) -> tovik::Status<> {
        app.manage<tovik::UpdateSlot>();
        g_timeout_add(1, [](gpointer) -> gboolean { meter.tick(); return G_SOURCE_CONTINUE; }, nullptr);
        webshell::WindowSettings settings;
        settings.label = "main";
        settings.title = "body bench";
        settings.init_script = script;
        auto window = app.create_window(std::move(settings));
        if (!window) return tovik::Err{window.error()};
        return tovik::kOk;
      });
  int fake_argc = 1;
  auto ran = builder.run(fake_argc, argv);
  if (!ran) {
    std::fprintf(stderr, "body_bench: %s\n", ran.error().c_str());
    return 1;
  }
  return *ran;
}
