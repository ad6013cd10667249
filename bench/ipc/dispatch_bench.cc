// Native cost of one page call: the capability check, then the dispatcher with a command that
// answers at once. The channel's transport is measured separately (roundtrip).
#include <benchmark/benchmark.h>

#include "capability/capability_table.h"
#include "main/dispatch.h"
#include "tovik/build_settings.h"

namespace {

const tovik::config::CapabilityTable& table() {
  static const auto built =
      tovik::config::build_capability_table(tovik::config::build_permission_manifests());
  return *built;
}

webshell::CallerPage panel_page() {
  return webshell::CallerPage{false, weburl::parse(tovik::settings::kDefaultStartAddress)};
}

void BM_CheckGranted(benchmark::State& state) {
  const auto page = panel_page();
  for (auto _ : state)
    benchmark::DoNotOptimize(table().allows("tts_available", "main", "main", page));
}
BENCHMARK(BM_CheckGranted);

// The longest refusal: every origin is tested and the matching one tests every label.
void BM_CheckRefusedLabel(benchmark::State& state) {
  const auto page = weburl::parse(std::string("https://deep.sub.") +
                                  tovik::settings::kPlatformDomain + "/x");
  const webshell::CallerPage caller{false, page};
  for (auto _ : state)
    benchmark::DoNotOptimize(table().allows("tovik_signin_forget_here", "tovik-game",
                                            "tovik-game", caller));
}
BENCHMARK(BM_CheckRefusedLabel);

void check_and_dispatch(benchmark::State& state, const char* command,
                        const nlohmann::json& payload) {
  const auto page = panel_page();
  int answers = 0;
  for (auto _ : state) {
    if (!table().allows(command, "main", "main", page)) {
      state.SkipWithError("refused");
      break;
    }
    webshell::Invocation call(command, payload, "main", nullptr,
                              webshell::Resolver(command, [&answers](webshell::Answer&& answer) {
                                benchmark::DoNotOptimize(answer);
                                ++answers;
                              }));
    benchmark::DoNotOptimize(tovik::dispatch_command(std::move(call)));
  }
  if (answers != static_cast<int>(state.iterations())) state.SkipWithError("unanswered call");
}

// tts_available answers from its cached probe after the first call.
void BM_CheckAndDispatchAnswered(benchmark::State& state) {
  check_and_dispatch(state, "tts_available", nlohmann::json::object());
}
BENCHMARK(BM_CheckAndDispatchAnswered);

void BM_CheckAndDispatchArgumentError(benchmark::State& state) {
  check_and_dispatch(state, "tts_speak", nlohmann::json{{"lang", "de"}});
}
BENCHMARK(BM_CheckAndDispatchArgumentError);

void BM_MatchCommand(benchmark::State& state) {
  const std::string_view names[] = {"tts_available", "tovik_signin_state", "pelu_devtools",
                                    "plugin:window|title"};
  for (auto _ : state)
    for (std::string_view name : names) benchmark::DoNotOptimize(tovik::match_command(name));
}
BENCHMARK(BM_MatchCommand);

}  // namespace

BENCHMARK_MAIN();
