// A page-call round trip against a bare fetch on the same scheme, in the same page.
// The application is the shell's own (built-in context, capability table, dispatcher); the
// only addition is the layer's no-op route, which answers without key test, check or dispatch.
// Usage: roundtrip_bench <page address>   (driven by run_bench.py inside tools/e2e-env)
#include <cstdio>

#include "app_context.h"
#include "main/dispatch.h"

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
        webshell::WindowSettings settings;
        settings.label = "main";
        settings.url = page;
        settings.title = "ipc round trip";
        auto window = app.create_window(std::move(settings));
        if (!window) return tovik::Err{window.error()};
        return tovik::kOk;
      });
  auto ran = builder.run(argc, argv);
  if (!ran) {
    std::fprintf(stderr, "roundtrip_bench: %s\n", ran.error().c_str());
    return 1;
  }
  return *ran;
}
