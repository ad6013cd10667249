// The shell's own context, capability table and dispatcher, with one main window on the given
// address, and an invocation key that the test chooses. A page cannot learn the key of the
// real shell; with this one the test can hand it to a frame, as if a page had learned it, and
// see that the commands still judge the frame that calls.
// Usage: known_key_shell <key> <address>
#include <cstdio>
#include <string>

#include "app_context.h"
#include "main/dispatch.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <key> <address>\n", argv[0]);
    return 64;
  }
  auto address = weburl::parse(argv[2]);
  if (!address) {
    std::fprintf(stderr, "not an address: %s\n", argv[2]);
    return 64;
  }
  webshell::Builder builder;
  builder.context(tovik::config::build_app_context(tovik::config::make_embedded_asset_table()))
      .commands(tovik::dispatch_command)
      .fixed_invoke_key_for_tests(argv[1])
      .setup([address = *address](webshell::App& app) -> tovik::Status<> {
        webshell::WindowSettings settings;
        settings.label = "main";
        settings.url = address;
        settings.title = "known key";
        auto window = app.create_window(std::move(settings));
        if (!window) return tovik::Err{window.error()};
        return tovik::kOk;
      });
  int fake_argc = 1;
  auto ran = builder.run(fake_argc, argv);
  if (!ran) {
    std::fprintf(stderr, "known_key_shell: %s\n", ran.error().c_str());
    return 1;
  }
  return *ran;
}
