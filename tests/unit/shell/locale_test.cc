/*
 * Checks how the window title is picked from the process environment and which locale tags count
 * as Persian. One table sets locale variables row by row and compares the title with the English
 * or the Persian constant. The other feeds tags straight to the predicate, without touching the
 * environment.
 */
#include "main/locale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "env_guard.h"

namespace tovik {
namespace {

struct TitleCase {
  std::map<std::string, std::string> env;  // every other locale variable is unset
  std::string_view title;
};

const std::string kEn(WINDOW_TITLE_EN);
const std::string kFa(WINDOW_TITLE_FA);

TEST(WindowTitle, PersianTitleIsTheFarsiText) {
  // The size counts UTF-8 bytes, not letters: six two-byte letters fill bytes 0 to 11, so the
  // seventh starts at byte 12.
  EXPECT_EQ(WINDOW_TITLE_FA.size(), 30u);
  // The seventh letter is the Farsi yeh (U+06CC), not the Arabic yeh (U+064A).
  EXPECT_EQ(WINDOW_TITLE_FA.substr(12, 2), "\xDB\x8C");
  EXPECT_EQ(WINDOW_TITLE_FA.find("\xD9\x8A"), std::string_view::npos);
}

// The first of LC_ALL, LC_MESSAGES and LANG that is neither blank nor broken UTF-8 gives the
// locale. If there is one, and it is not exactly C or POSIX after trimming, the first non-blank
// entry of LANGUAGE outranks it: " : \t: fa_IR :en" skips two blanks and takes fa_IR, while
// "en:fa" stays English.
TEST(WindowTitle, FollowsTheLocaleVariables) {
  const TitleCase cases[] = {
      {{}, WINDOW_TITLE_EN},
      {{{"LANG", "fa_IR.UTF-8"}}, WINDOW_TITLE_FA},
      {{{"LANG", "fa_IR.UTF-8"}, {"LC_ALL", "C"}}, WINDOW_TITLE_EN},
      {{{"LC_ALL", ""}, {"LANG", "fa_IR.UTF-8"}}, WINDOW_TITLE_FA},
      {{{"LC_ALL", " \t\u3000"}, {"LANG", "fa_IR.UTF-8"}}, WINDOW_TITLE_FA},
      {{{"LC_MESSAGES", "C.UTF-8"}, {"LANG", "fa_IR.UTF-8"}}, WINDOW_TITLE_EN},
      {{{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US.UTF-8"}}, WINDOW_TITLE_FA},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, WINDOW_TITLE_FA},
      {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en:fa"}}, WINDOW_TITLE_EN},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ":fa"}}, WINDOW_TITLE_FA},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", " : \t: fa_IR :en"}}, WINDOW_TITLE_FA},
      {{{"LANGUAGE", "fa"}}, WINDOW_TITLE_EN},
      {{{"LANGUAGE", "fa"}, {"LANG", "C"}}, WINDOW_TITLE_EN},
      {{{"LANGUAGE", "fa"}, {"LANG", "POSIX"}}, WINDOW_TITLE_EN},
      {{{"LANGUAGE", "fa"}, {"LANG", " C "}}, WINDOW_TITLE_EN},
      {{{"LANGUAGE", "fa"}, {"LANG", "posix"}}, WINDOW_TITLE_FA},
      {{{"LANGUAGE", "fa"}, {"LANG", "c"}}, WINDOW_TITLE_FA},
      {{{"LANG", "fa"}}, WINDOW_TITLE_FA},
      {{{"LANG", "FA_IR"}}, WINDOW_TITLE_FA},
      {{{"LANG", "fa-IR"}}, WINDOW_TITLE_FA},
      {{{"LANG", "fa@latin"}}, WINDOW_TITLE_FA},
      {{{"LANG", "fa.UTF-8"}}, WINDOW_TITLE_FA},
      {{{"LANG", "fas"}}, WINDOW_TITLE_FA},
      {{{"LANG", "per"}}, WINDOW_TITLE_FA},
      {{{"LANG", "pes_IR"}}, WINDOW_TITLE_FA},
      {{{"LANG", "prs_AF"}}, WINDOW_TITLE_FA},
      {{{"LANG", "farsi"}}, WINDOW_TITLE_EN},
      {{{"LANG", "persian"}}, WINDOW_TITLE_EN},
      {{{"LANG", "far"}}, WINDOW_TITLE_EN},
      {{{"LANG", "fa1"}}, WINDOW_TITLE_EN},
      {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "  "}}, WINDOW_TITLE_FA},
      {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "::"}}, WINDOW_TITLE_FA},
      {{{"LANG", "\xff\xfe"}, {"LANGUAGE", "fa"}}, WINDOW_TITLE_EN},
      // A locale variable that is not UTF-8 is skipped like an unset one.
      {{{"LC_ALL", "\xc3\x28"}, {"LANG", "fa_IR.UTF-8"}}, WINDOW_TITLE_FA},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa\xff"}}, WINDOW_TITLE_EN},
  };
  for (const auto& row : cases) {
    // Made anew for each row, because a row names only the variables it sets and relies on the
    // others being unset.
    testing::EnvGuard guard({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
    std::string described;
    for (const auto& [name, value] : row.env) {
      // An empty value still makes the variable exist, so the LC_ALL="" row covers a set but blank
      // variable.
      setenv(name.c_str(), value.c_str(), 1);
      described += name + "=\"" + value + "\" ";
    }
    EXPECT_EQ(window_title_for_locale(), row.title) << described;
  }
}

// White space is trimmed and ASCII case folded, and the part before the separator must then equal
// a whole code: "fA1" has no separator and fails, and "_fa" leaves an empty part.
TEST(PersianLocale, NamesTheLanguageBeforeTheFirstSeparator) {
  const std::pair<std::string_view, bool> cases[] = {
      {"fa", true},          {"FA", true},       {" fa\t", true},   {"Fa_ir", true},
      {"fas.UTF-8", true},   {"PER@x", true},    {"pes-IR", true},  {"prs", true},
      {"", false},           {"   ", false},     {"_fa", false},    {"f a", false},
      {"fa\xC2\xA0", true},  // a trailing no-break space is white space
      {"\xEF\xBC\xA6" "a", false},  // a full-width F is not folded to ASCII
      {"fA1", false},        {"en", false},      {"fa\xff", false},
  };
  for (const auto& [tag, persian] : cases) {
    EXPECT_EQ(is_persian_locale(tag), persian) << '"' << tag << '"';
  }
}

}  // namespace
}  // namespace tovik
