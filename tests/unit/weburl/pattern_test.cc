// Window-label globs and the URL patterns of the capability table.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "weburl/pattern.h"

namespace {

TEST(Glob, CapabilityWindowPatterns) {
  const char* patterns[] = {"main", "tovik-battle-*", "private-*"};
  struct Case {
    const char* label;
    bool matches[3];
  };
  const Case cases[] = {
      {"main", {true, false, false}},
      {"Main", {false, false, false}},
      {"main ", {false, false, false}},
      {"xmain", {false, false, false}},
      {"tovik-battle-", {false, true, false}},
      {"tovik-battle-7", {false, true, false}},
      {"tovik-battle-a-b-c", {false, true, false}},
      {"Tovik-battle-7", {false, false, false}},
      {"tovik-battle", {false, false, false}},
      {"private-", {false, false, true}},
      {"private-window", {false, false, true}},
      {"xprivate-", {false, false, false}},
      {"tovik-game", {false, false, false}},
      {"", {false, false, false}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(weburl::glob_match(patterns[i], c.label), c.matches[i])
          << patterns[i] << " vs " << c.label;
      EXPECT_EQ(weburl::Glob(patterns[i]).matches(c.label), c.matches[i])
          << patterns[i] << " vs " << c.label;
    }
  }
}

TEST(Glob, WildcardsAndLiterals) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "", true},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a\xC3\xA9" "c", true},  // "?" is one character, not one byte
      {"a??c", "a\xC3\xA9" "c", false},
      {"*?", "\xC3\xA9", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"*ab", "aab", true},
      {"*x*", "abxcd", true},
      {"a*", "a", true},
      {"[ab]", "a", false},  // brackets are literal
      {"[ab]", "[ab]", true},
      // Wildcard characters in the text are plain characters for the pattern's wildcards.
      {"private-*", "private-*x", true},
      {"private-*", "private-*", true},
      {"a*", "a**", true},
      {"*b", "*b", true},
      {"a?", "a*", true},
      {"a?", "a?", true},
      {"a*c", "a*b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weburl::glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, NoExponentialBacktracking) {
  std::string text(200000, 'a');
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "*a";
  pattern += "b";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(weburl::glob_match(pattern, text));
  EXPECT_TRUE(weburl::glob_match(pattern.substr(0, pattern.size() - 1), text));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(UrlPattern, AnySubdomainOfThePlatformDomain) {
  auto pattern = weburl::UrlPattern::compile("https://*.tovik.example");
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  EXPECT_EQ(pattern->text(), "https://*.tovik.example");
  const std::pair<const char*, bool> cases[] = {
      {"https://app.tovik.example/app/velmar?standalone=1&sv=1.0.0.2", true},
      {"https://a.b.c.tovik.example/", true},
      {"https://x.app.tovik.example/any/path?q=1#frag", true},
      {"https://APP.Tovik.Example/", true},
      {"https://app.tovik.example:443/", true},
      {"https://user:pw@app.tovik.example/", true},
      {"https://tovik.example/", false},
      {"https://.tovik.example/", true},  // the empty label is still a subdomain to the glob
      {"http://app.tovik.example/", false},
      {"wss://app.tovik.example/", false},
      {"https://app.tovik.example:8443/", false},
      {"https://evil-tovik.example/", false},
      {"https://eviltovik.example/", false},
      {"https://app.tovik.example.evil.test/", false},
      {"https://tovik.example.evil.test/", false},
      {"https://evil.test/?.tovik.example", false},
      {"https://evil.test/#.tovik.example", false},
      {"https://app.tovik.example@evil.test/", false},
  };
  for (const auto& [input, matches] : cases) {
    auto url = weburl::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(pattern->matches(*url), matches) << input;
  }
}

TEST(UrlPattern, ExactHostWithOrWithoutTrailingSlash) {
  for (const char* text : {"https://app.tovik.example", "https://app.tovik.example/",
                           "https://App.Tovik.Example"}) {
    auto pattern = weburl::UrlPattern::compile(text);
    ASSERT_TRUE(pattern.ok()) << text << ": " << pattern.error();
    const std::pair<const char*, bool> cases[] = {
        {"https://app.tovik.example", true},
        {"https://app.tovik.example/app/velmar?standalone=1#x", true},
        {"https://app.tovik.example/deep/er/path/", true},
        {"https://www.app.tovik.example/", false},
        {"https://app.tovik.exampl/", false},
        {"https://media.tovik-cloud.example/", false},
        {"http://app.tovik.example/", false},
    };
    for (const auto& [input, matches] : cases) {
      auto url = weburl::parse(input);
      ASSERT_TRUE(url.has_value()) << input;
      EXPECT_EQ(pattern->matches(*url), matches) << text << " vs " << input;
    }
  }
}

TEST(UrlPattern, TextsOutsideTheSubsetDoNotCompile) {
  const char* texts[] = {
      "",
      "app.tovik.example",
      "http://app.tovik.example",
      "https:app.tovik.example",
      "*://app.tovik.example",
      "https://",
      "https:///",
      "https://app.tovik.example:8443",
      "https://user@app.tovik.example",
      "https://app.tovik.example/app/*",
      "https://app.tovik.example//",
      "https://app.tovik.example?q",
      "https://app.tovik.example#f",
      "https://[::1]",
      "https://(sub).tovik.example",
      "https://:name.tovik.example",
      ("https://b\xC3\xBC" "cher.example"),
  };
  for (const char* text : texts) {
    auto pattern = weburl::UrlPattern::compile(text);
    ASSERT_FALSE(pattern.ok()) << text;
    EXPECT_NE(pattern.error().find(std::string("\"") + text + "\""), std::string::npos)
        << pattern.error();
  }
}

}  // namespace
