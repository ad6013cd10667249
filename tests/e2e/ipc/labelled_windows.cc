// Opens windows with chosen labels in an application made of the shell's own parts (built-in
// context with the capability table, the dispatcher), so a test can see how the table treats
// window labels and the local fallback page. Pages call a granted command and a gate command
// and post what they got to the report address as "ipc-label" reports.
// Usage: labelled_windows <report address> <label>=<address or "local">...
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_context.h"
#include "main/dispatch.h"

namespace {

std::string probe_script(const std::string& label, const std::string& report) {
  std::string script = R"JS((function () {
  if (window.__ipcLabelProbe) return;
  window.__ipcLabelProbe = true;
  var label = @LABEL@, report = @REPORT@;
  var api = window.__TOVIK_SHELL__ && window.__TOVIK_SHELL__.core;
  function settle(p) {
    return p.then(function (v) { return { ok: true, value: v === undefined ? null : v }; },
                  function (e) { return { ok: false, error: String(e) }; });
  }
  var out = { label: label, href: location.href, hasPageApi: !!api };
  var none = Promise.resolve({ ok: false, error: 'no page API' });
  (api ? settle(api.invoke('tts_available', {})) : none).then(function (r) {
    out.available = r;
    return api ? settle(api.invoke('tovik_gate_open', {})) : none;
  }).then(function (r) {
    out.gate = r;
    fetch(report, { method: 'POST', mode: 'no-cors',
                    body: JSON.stringify({ name: 'ipc-label', data: out }) });
  });
})();)JS";
  auto put = [&script](const std::string& hole, const std::string& value) {
    script.replace(script.find(hole), hole.size(), nlohmann::json(value).dump());
  };
  put("@LABEL@", label);
  put("@REPORT@", report);
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <report address> <label>=<address|local>...\n", argv[0]);
    return 64;
  }
  std::string report = argv[1];
  std::vector<webshell::WindowSettings> windows;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "not label=address: %s\n", argv[i]);
      return 64;
    }
    webshell::WindowSettings settings;
    settings.label = arg.substr(0, eq);
    std::string where = arg.substr(eq + 1);
    if (where != "local") {
      settings.url = weburl::parse(where);
      if (!settings.url) {
        std::fprintf(stderr, "not an address: %s\n", where.c_str());
        return 64;
      }
    }
    settings.title = settings.label;
    settings.init_script = probe_script(settings.label, report);
    windows.push_back(std::move(settings));
  }

  webshell::Builder builder;
  builder.context(tovik::config::build_app_context(tovik::config::make_embedded_asset_table()))
      .commands(tovik::dispatch_command)
      .setup([windows = std::move(windows)](webshell::App& app) mutable -> tovik::Status<> {
        for (auto& settings : windows) {
          auto window = app.create_window(std::move(settings));
          if (!window) return tovik::Err{window.error()};
        }
        return tovik::kOk;
      });
  int fake_argc = 1;
  auto ran = builder.run(fake_argc, argv);
  if (!ran) {
    std::fprintf(stderr, "labelled_windows: %s\n", ran.error().c_str());
    return 1;
  }
  return *ran;
}
