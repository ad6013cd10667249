// weburl against curl_url on the same inputs, in the same run. Each iteration parses every
// input of a corpus and reads back its serialisation.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "weburl/url.h"

namespace {

std::vector<std::string> wpt_inputs() {
  std::vector<std::string> out;
  std::ifstream file(TOVIK_TESTDATA_DIR "/urltestdata.json");
  if (!file) return out;
  std::stringstream text;
  text << file.rdbuf();
  auto cases = nlohmann::json::parse(text.str(), nullptr, false);
  if (cases.is_discarded()) return out;
  for (const auto& item : cases) {
    // Absolute inputs only: curl_url resolves relative references differently.
    if (item.is_object() && item["base"].is_null()) out.push_back(item["input"].get<std::string>());
  }
  return out;
}

const std::vector<std::string>& corpus(int which) {
  static const std::vector<std::string> wpt = wpt_inputs();
  static const std::vector<std::string> panel = {
      "https://app.tovik.example/app/velmar?standalone=1&sv=1.0.0.2",
      "https://app.tovik.example/app/velmar?standalone=1&sv=1.0.0.2#audit",
      "https://app.tovik.example/app/velmar/audit/2026/12/31?page=3&sort=-date&filter=open",
      "https://app.tovik.example:8443/app/velmar?standalone=1&sv=1.0.0.2&tkb=1",
      "https://auditor:s3cret@app.tovik.example/app/velmar/reports/q4.pdf",
      "https://media.tovik-cloud.example/assets/logo-2x.png?v=20261231",
      "https://eu.app.tovik.example/app/velmar/compliance/controls/ISO-27001/A.5.1#evidence",
      "https://app.tovik.example/app/velmar/login?next=%2Fapp%2Fvelmar%3Fstandalone%3D1",
      "https://app.tovik.example/api/v2/signin/ticket?client=desktop&device=7f3a9c",
      "https://app.tovik.example/app/velmar/./findings/../findings/F-1029?tab=history#c12",
      "HTTPS://APP.TOVIK.EXAMPLE/app/velmar?standalone=1",
      "https://app.tovik.example/app/velmar/search?q=access+review&from=2026-01-01&to=2026-12-31",
  };
  return which == 0 ? wpt : panel;
}

void BM_weburl(benchmark::State& state, int which) {
  const auto& inputs = corpus(which);
  for (auto _ : state) {
    for (const std::string& input : inputs) {
      auto url = weburl::parse(input);
      if (url) benchmark::DoNotOptimize(url->href().data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs.size()));
}

void BM_curl_url(benchmark::State& state, int which) {
  const auto& inputs = corpus(which);
  for (auto _ : state) {
    for (const std::string& input : inputs) {
      CURLU* handle = curl_url();
      if (curl_url_set(handle, CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK) {
        char* href = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) {
          benchmark::DoNotOptimize(href);
          curl_free(href);
        }
      }
      curl_url_cleanup(handle);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs.size()));
}

// A panel address grown to `bytes`: path segments, then a query and a fragment.
std::string long_address(size_t bytes) {
  std::string out = "https://app.tovik.example/app/velmar";
  while (out.size() < bytes / 2) out += "/segment-%41" + std::to_string(out.size() % 97);
  out += "?standalone=1";
  while (out.size() < bytes * 3 / 4) out += "&k" + std::to_string(out.size() % 89) + "=v w";
  out += "#";
  out.resize(bytes, 'f');
  return out;
}

void BM_weburl_long(benchmark::State& state) {
  const std::string input = long_address(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto url = weburl::parse(input);
    benchmark::DoNotOptimize(url->href().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_curl_url_long(benchmark::State& state) {
  const std::string input = long_address(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CURLU* handle = curl_url();
    curl_url_set(handle, CURLUPART_URL, input.c_str(), CURLU_URLENCODE);
    char* href = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) curl_free(href);
    curl_url_cleanup(handle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_weburl, panel, 1);
BENCHMARK_CAPTURE(BM_curl_url, panel, 1);
BENCHMARK_CAPTURE(BM_weburl, wpt, 0);
BENCHMARK_CAPTURE(BM_curl_url, wpt, 0);
BENCHMARK(BM_weburl_long)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_curl_url_long)->Arg(1 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
