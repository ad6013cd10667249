// The shell's own application (built-in context, capability table, dispatcher, update slot)
// with the layer's no-op route added, on one page given by the driver.
// Usage: update_bench <page address>   (driven by run_bench.py inside tools/e2e-env)
#include <cstdio>

#include "app_context.h"
#include "main/dispatch.h"
#include "main/update.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <page address>\n", argv[0]);
    return 64;
  }
  auto page = weburl::parse(argv[1]);
  if (!page) {
    std::fprintf(stderr, "not an address: %s\n", argv[1]);
    return 64;
  }
  webshell::Builder builder;
  builder.context(tovik::config::build_app_context(tovik::config::make_embedded_asset_table()))
      .commands(tovik::dispatch_command)
      .install_noop_route_for_benchmarks()
      .setup([page = *page](webshell::App& app) -> tovik::Status<> {
        app.manage<tovik::UpdateSlot>();
        webshell::WindowSettings settings;
        settings.label = "main";
        settings.url = page;
        settings.title = "update bench";
        auto window = app.create_window(std::move(settings));
        if (!window) return tovik::Err{window.error()};
        return tovik::kOk;
      });
  auto ran = builder.run(argc, argv);
  if (!ran) {
    std::fprintf(stderr, "update_bench: %s\n", ran.error().c_str());
    return 1;
  }
  return *ran;
}
