/*
 * Serves embedded pages by exact path from a map of brotli-compressed static data. get()
 * decompresses into a new buffer on each call, while iterate() hands out the stored bytes still
 * compressed. An absent path and a stream that fails to decode look the same to a caller of get():
 * both give nothing.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <memory>

#include "embedded_data.h"

namespace tovik::config {

EmbeddedAssetTable::EmbeddedAssetTable(Entries entries) : entries_(std::move(entries)) {}

std::optional<webshell::Bytes> EmbeddedAssetTable::get(std::string_view path) const {
  auto entry = entries_.find(path);
  if (entry == entries_.end()) return std::nullopt;
  return brotli_decode(entry->second);
}

void EmbeddedAssetTable::iterate(
    const std::function<void(std::string_view, std::span<const uint8_t>)>& visit) const {
  for (const auto& [path, stored] : entries_) visit(path, stored);
}

std::vector<std::string> EmbeddedAssetTable::hashes_for(std::string_view path) const {
  std::vector<std::string> hashes = global_hashes_;
  if (auto page = page_hashes_.find(path); page != page_hashes_.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

EmbeddedAssetTable make_embedded_asset_table() {
  return EmbeddedAssetTable(
      {{"/index.html", std::span<const uint8_t>(kIndexHtmlBrotli, kIndexHtmlBrotliSize)}});
}

std::optional<webshell::Bytes> brotli_decode(std::span<const uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  webshell::Bytes out;
  const uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  uint8_t chunk[16384];
  // Output leaves in pieces of at most 16384 bytes, so a page that expands to 40000 bytes takes at
  // least three rounds.
  for (;;) {
    uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    // The decoder moves next_in and available_in itself, so the next round resumes where this one
    // stopped; only the output side is reset.
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what was stored.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // The whole input was supplied up front, so a request for more of it cannot be met and falls
    // through to failure.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream ends before it is complete
  }
}

}  // namespace tovik::config
