#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "main/main_window.h"
#include "main/page_scripts.h"
#include "main/startup.h"

namespace tovik {
namespace {

using namespace std::string_literals;

TEST(PanelInitScript, DefaultAddressNeedsNoEscapeAndPageScriptsFollow) {
  const std::string address(DEFAULT_START_ADDRESS);
  EXPECT_EQ(panel_init_script(address),
            "window.__TK_PANEL_URL=\"" + address + "\";\n" + std::string(PAGE_SCRIPTS));
}

TEST(PanelInitScript, QuotingRule) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\t\n\r", R"("\t\n\r")"},
      {"a\0b"s, R"("a\0b")"},
      {"a\0"s, R"("a\0")"},
      {"a\0" "1"s, R"("a\u{0}1")"},   // "\01" would be an octal escape
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"\u0085\u009f", R"("\u{85}\u{9f}")"},  // C1 controls
      {"a\u200Bb\uFEFF", R"("a\u{200b}b\u{feff}")"},  // invisible format characters
      {"it's", R"("it's")"},
      {"/\u0641\u0627/\u00e9?q=\u6f22&x=\U0001F600", "\"/\u0641\u0627/\u00e9?q=\u6f22&x=\U0001F600\""},
      {" ~`$", R"(" ~`$")"},
      {"", R"("")"},
      {"a\xff" "b", "\"a\uFFFDb\""},  // bytes that are not UTF-8 cannot reach the page as such
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(quote_script_string(text), literal);
  }
}

std::vector<std::string> split(const std::string& list, char separator) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, separator);) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

TEST(PageScripts, AreTheConfiguredBlocksJoinedByOneLineFeed) {
  std::string joined;
  std::vector<std::string> blocks = split(TOVIK_PAGE_SCRIPT_BLOCKS, '|');
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::ifstream in(blocks[i], std::ios::binary);
    ASSERT_TRUE(in) << blocks[i];
    std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!block.empty() && (block.back() == '\n' || block.back() == '\r')) block.pop_back();
    joined += (i ? "\n" : "") + block;
  }
  EXPECT_EQ(std::string(PAGE_SCRIPTS), joined);
  if (!PAGE_SCRIPTS.empty()) {
    EXPECT_NE(PAGE_SCRIPTS.back(), '\n');
  }
  // Every placeholder of the build settings has been written in.
  EXPECT_EQ(PAGE_SCRIPTS.find("@TOVIK_"), std::string_view::npos);
}

}  // namespace
}  // namespace tovik
