// Main-thread cost of one 1 MiB update piece (1.33 MiB of base64 in a call body), step by
// step, beside a plain copy of the body: parsing the body as the channel does (taking it
// over), then decoding the piece's text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "json_body.h"
#include "main/update_base64.h"

namespace {

std::string piece_text() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(7);
  std::string text(((1u << 20) + 2) / 3 * 4, 'A');
  for (char& c : text) c = kLetters[random() % 64];
  return text;
}

const std::string& body() {
  static const std::string text = "{\"data\":\"" + piece_text() + "\"}";
  return text;
}

void BM_CopyBody(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(body());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body().size()));
}
BENCHMARK(BM_CopyBody);

void BM_ParseBody(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = webshell::detail::parse_owned_json_body(std::string(body()));
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body().size()));
}
BENCHMARK(BM_ParseBody);

void BM_DecodePiece(benchmark::State& state) {
  const std::string text = piece_text();
  for (auto _ : state) {
    auto bytes = tovik::decode_update_base64(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodePiece);

}  // namespace

BENCHMARK_MAIN();
