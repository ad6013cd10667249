// The pages the shell serves itself on the layer's local scheme: only the fallback start page.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "webshell/context.h"

namespace tovik::config {

// Entries are stored brotli-compressed and decoded on every get(). The stored bytes are
// static data, referenced and never copied. Safe for concurrent reads.
class EmbeddedAssetTable final : public webshell::AssetProvider {
 public:
  using Entries = std::map<std::string, std::span<const uint8_t>, std::less<>>;

  explicit EmbeddedAssetTable(Entries entries);

  std::optional<webshell::Bytes> get(std::string_view path) const override;
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>& visit)
      const override;
  std::vector<std::string> hashes_for(std::string_view path) const override;

 private:
  Entries entries_;
  std::vector<std::string> global_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

// The built-in table: "/index.html", the blank fallback start page.
EmbeddedAssetTable make_embedded_asset_table();

// Decodes a whole brotli stream; nothing when it is not one complete, valid stream.
std::optional<webshell::Bytes> brotli_decode(std::span<const uint8_t> stored);

}  // namespace tovik::config
