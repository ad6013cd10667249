// What start-up and the local scheme pay for the shell's own work, each beside its floor:
// the configuration built on its 8 MiB thread against the same build inline; a get of the
// fallback page (brotli decode) against copying its stored bytes; the main window's script
// against plain concatenation of the same parts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app_context.h"
#include "main/main_window.h"
#include "main/page_scripts.h"
#include "main/startup.h"

namespace {

void BM_ContextInline(benchmark::State& state) {
  for (auto _ : state) {
    auto context = tovik::config::build_app_context(tovik::config::make_embedded_asset_table());
    benchmark::DoNotOptimize(context.access.get());
  }
}
BENCHMARK(BM_ContextInline);

void BM_ContextOnConfigThread(benchmark::State& state) {
  for (auto _ : state) {
    auto context =
        tovik::build_app_context_on_config_thread(tovik::config::make_embedded_asset_table());
    benchmark::DoNotOptimize(context.access.get());
  }
}
BENCHMARK(BM_ContextOnConfigThread);

void BM_IndexCopyStored(benchmark::State& state) {
  auto table = tovik::config::make_embedded_asset_table();
  std::vector<uint8_t> stored;
  table.iterate([&](std::string_view, std::span<const uint8_t> bytes) {
    stored.assign(bytes.begin(), bytes.end());
  });
  for (auto _ : state) {
    std::vector<uint8_t> copy(stored.begin(), stored.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_IndexCopyStored);

void BM_IndexGet(benchmark::State& state) {
  auto table = tovik::config::make_embedded_asset_table();
  for (auto _ : state) {
    auto page = table.get("/index.html");
    benchmark::DoNotOptimize(page->data());
  }
}
BENCHMARK(BM_IndexGet);

void BM_InitScriptConcatenate(benchmark::State& state) {
  const std::string address(tovik::DEFAULT_START_ADDRESS);
  for (auto _ : state) {
    std::string script = "window.__TK_PANEL_URL=\"" + address + "\";\n";
    script += tovik::PAGE_SCRIPTS;
    benchmark::DoNotOptimize(script.data());
  }
}
BENCHMARK(BM_InitScriptConcatenate);

void BM_InitScript(benchmark::State& state) {
  const std::string address(tovik::DEFAULT_START_ADDRESS);
  for (auto _ : state) {
    std::string script = tovik::panel_init_script(address);
    benchmark::DoNotOptimize(script.data());
  }
}
BENCHMARK(BM_InitScript);

}  // namespace

BENCHMARK_MAIN();
