#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets.h"

namespace tovik::config {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string text_of(const webshell::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> brotli_encode(const std::string& text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, IndexIsTheBlankFallbackPage) {
  EmbeddedAssetTable table = make_embedded_asset_table();
  auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html = text_of(*page);
  EXPECT_EQ(html, read_file(TOVIK_DIST_STUB_INDEX));
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n"));
  EXPECT_NE(html.find("<html><body></body></html>"), std::string::npos);
  for (const char* absent : {"<script", "<title", "<style"}) {
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  }
}

TEST(EmbeddedAssets, OnlyTheExactPathIsServed) {
  EmbeddedAssetTable table = make_embedded_asset_table();
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/",
                           "//index.html", "/index.html?x", "/dist-stub/index.html"}) {
    EXPECT_FALSE(table.get(path).has_value()) << '"' << path << '"';
  }
}

TEST(EmbeddedAssets, EachGetIsANewEqualBuffer) {
  EmbeddedAssetTable table = make_embedded_asset_table();
  auto first = table.get("/index.html");
  auto second = table.get("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->data(), second->data());
  first->assign(first->size(), 'x');
  EXPECT_EQ(text_of(*table.get("/index.html")), text_of(*second));
}

TEST(EmbeddedAssets, IterateGivesTheStoredCompressedBytes) {
  EmbeddedAssetTable table = make_embedded_asset_table();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seen;
  table.iterate([&](std::string_view path, std::span<const uint8_t> stored) {
    seen.emplace_back(std::string(path), std::vector<uint8_t>(stored.begin(), stored.end()));
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "/index.html");
  auto decoded = brotli_decode(seen[0].second);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, *table.get("/index.html"));
  EXPECT_NE(seen[0].second, *decoded);
}

TEST(EmbeddedAssets, NoContentSecurityHashes) {
  EmbeddedAssetTable table = make_embedded_asset_table();
  for (const char* path : {"/index.html", "/other.html", ""}) {
    EXPECT_TRUE(table.hashes_for(path).empty()) << path;
  }
}

TEST(EmbeddedAssets, EntriesThatDoNotDecodeYieldNothing) {
  const std::string text(5000, 'a');
  const std::vector<uint8_t> good = brotli_encode(text + "b");
  std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0x00);
  const std::vector<uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0xff};
  const std::vector<uint8_t> empty;
  EmbeddedAssetTable table({{"/good", good},
                            {"/truncated", truncated},
                            {"/trailing", trailing},
                            {"/garbage", garbage},
                            {"/empty", empty}});
  ASSERT_TRUE(table.get("/good").has_value());
  EXPECT_EQ(text_of(*table.get("/good")), text + "b");
  for (const char* path : {"/truncated", "/trailing", "/garbage", "/empty"}) {
    EXPECT_FALSE(table.get(path).has_value()) << path;
  }
}

TEST(EmbeddedAssets, LargeEntriesDecodeWhole) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::to_string(i * 7919 % 100003) + ",";
  const std::vector<uint8_t> stored = brotli_encode(text);
  EmbeddedAssetTable table({{"/big.js", stored}});
  auto decoded = table.get("/big.js");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), text.size());
  EXPECT_TRUE(text_of(*decoded) == text);
}

}  // namespace
}  // namespace tovik::config
