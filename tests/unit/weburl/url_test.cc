// The parser on the addresses the shell meets, the failures it must report, and the record's
// own promises (idempotence, cheap getters over one serialisation).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "weburl/url.h"

namespace {

struct Components {
  const char* input;
  const char* href;
  const char* protocol;
  const char* username;
  const char* password;
  const char* host;
  const char* hostname;
  const char* port;
  const char* pathname;
  const char* search;
  const char* hash;
  const char* origin;
};

// Expected values worked out by hand from the Standard's algorithms.
const Components kPanelAddresses[] = {
    {"https://app.tovik.example/app/velmar?standalone=1&sv=1.0.0.2",
     "https://app.tovik.example/app/velmar?standalone=1&sv=1.0.0.2", "https:", "", "",
     "app.tovik.example", "app.tovik.example", "", "/app/velmar", "?standalone=1&sv=1.0.0.2", "",
     "https://app.tovik.example"},
    // Scheme and host are lower-cased, the path keeps its case.
    {"HTTPS://APP.Tovik.EXAMPLE/App/Velmar", "https://app.tovik.example/App/Velmar", "https:", "",
     "", "app.tovik.example", "app.tovik.example", "", "/App/Velmar", "", "",
     "https://app.tovik.example"},
    // Blanks and controls around the text are dropped, tabs and newlines inside it too.
    {" \t https://app.tovik.example/a\n/b?x=1\r\n ", "https://app.tovik.example/a/b?x=1", "https:",
     "", "", "app.tovik.example", "app.tovik.example", "", "/a/b", "?x=1", "",
     "https://app.tovik.example"},
    {"https://app.tovik.example:443/", "https://app.tovik.example/", "https:", "", "",
     "app.tovik.example", "app.tovik.example", "", "/", "", "", "https://app.tovik.example"},
    {"https://app.tovik.example:08443/p#", "https://app.tovik.example:8443/p#", "https:", "", "",
     "app.tovik.example:8443", "app.tovik.example", "8443", "/p", "", "",
     "https://app.tovik.example:8443"},
    {"https://us er:p@ss@app.tovik.example/", "https://us%20er:p%40ss@app.tovik.example/", "https:",
     "us%20er", "p%40ss", "app.tovik.example", "app.tovik.example", "", "/", "", "",
     "https://app.tovik.example"},
    {"https://app.tovik.example/a/./b/../../c/%2e%2E/d?q='x'#f g", 
     "https://app.tovik.example/d?q=%27x%27#f%20g", "https:", "", "", "app.tovik.example",
     "app.tovik.example", "", "/d", "?q=%27x%27", "#f%20g", "https://app.tovik.example"},
    {"https://app.tovik.example.evil.test\\x", "https://app.tovik.example.evil.test/x", "https:",
     "", "", "app.tovik.example.evil.test", "app.tovik.example.evil.test", "", "/x", "", "",
     "https://app.tovik.example.evil.test"},
    {"https://B\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "https:", "", "",
     "xn--bcher-kva.example", "xn--bcher-kva.example", "", "/", "", "",
     "https://xn--bcher-kva.example"},
    {"http://0x7F.1:80/", "http://127.0.0.1/", "http:", "", "", "127.0.0.1", "127.0.0.1", "", "/",
     "", "", "http://127.0.0.1"},
    {"http://[0:0:0:0:0:ffff:192.0.2.1]:8080", "http://[::ffff:c000:201]:8080/", "http:", "", "",
     "[::ffff:c000:201]:8080", "[::ffff:c000:201]", "8080", "/", "", "",
     "http://[::ffff:c000:201]:8080"},
    {"tovik-asset://localhost/index.html", "tovik-asset://localhost/index.html", "tovik-asset:",
     "", "", "localhost", "localhost", "", "/index.html", "", "", "null"},
    {"mailto:Someone@Example.com?subject=hi there", "mailto:Someone@Example.com?subject=hi%20there",
     "mailto:", "", "", "", "", "", "Someone@Example.com", "?subject=hi%20there", "", "null"},
    {"file:///C|/tovik/../velmar.txt", "file:///C:/velmar.txt", "file:", "", "", "", "", "",
     "/C:/velmar.txt", "", "", "null"},
    {"blob:https://app.tovik.example/5f1d", "blob:https://app.tovik.example/5f1d", "blob:", "", "",
     "", "", "", "https://app.tovik.example/5f1d", "", "", "https://app.tovik.example"},
};

TEST(UrlParse, PanelAddressesAndTheirComponents) {
  for (const Components& want : kPanelAddresses) {
    SCOPED_TRACE(want.input);
    auto url = weburl::parse(want.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), want.href);
    EXPECT_EQ(url->protocol(), want.protocol);
    EXPECT_EQ(url->username(), want.username);
    EXPECT_EQ(url->password(), want.password);
    EXPECT_EQ(url->host(), want.host);
    EXPECT_EQ(url->hostname(), want.hostname);
    EXPECT_EQ(url->port(), want.port);
    EXPECT_EQ(url->pathname(), want.pathname);
    EXPECT_EQ(url->search(), want.search);
    EXPECT_EQ(url->hash(), want.hash);
    EXPECT_EQ(url->origin(), want.origin);
    EXPECT_EQ(url->protocol(), std::string(url->scheme()) + ":");
  }
}

TEST(UrlParse, RecordFlags) {
  struct Case {
    const char* input;
    bool special, has_host, opaque_path;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"https://app.tovik.example:8443/", true, true, false, 8443},
      {"https://app.tovik.example:443/", true, true, false, std::nullopt},
      {"ws://h:443/", true, true, false, 443},  // 443 is not the default of ws
      {"file:///etc/hosts", true, true, false, std::nullopt},  // the empty host
      {"sc://", false, true, false, std::nullopt},
      {"sc:/a/b", false, false, false, std::nullopt},
      {"sc:a/b", false, false, true, std::nullopt},
      {"javascript:alert(1)", false, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = weburl::parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->is_special(), c.special);
    EXPECT_EQ(url->has_host(), c.has_host);
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
    EXPECT_EQ(url->port_number(), c.port);
  }
}

TEST(UrlParse, FailuresAreReportedAsNothing) {
  const std::vector<std::string> inputs = {
      "",
      " \t\n ",
      "/app/velmar",  // relative, and there is no base
      "velmar",
      "https://",
      "https://u@@",  // a second "@" leaves an empty host
      "https://user@/",
      "https://exa mple.com/",
      "https://ex%00ample.com/",
      "https://ex%25ample.com/",
      "https://app.tovik.example:65536/",
      "https://app.tovik.example:99999999999999999999/",
      "https://app.tovik.example:44a/",
      "https://:443/",
      "http://[::1/",
      "http://[::1::2]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1.2.3.256]/",
      "http://256.0.0.1/",
      "http://1.2.3.4.5/",
      "http://0x100000000/",
      "http://1.2.3.09/",
      "sc://a b/",
      "sc://a<b/",
      "https://\xEF\xBF\xBD.com/",  // U+FFFD is not allowed in a domain
      "https://\xFF\xFE/",          // not UTF-8
      "https://\xF0\x9F\t\x98\x80.example/x",  // a tab splits U+1F600 into U+FFFDs
      std::string("https://a\0b/", 12),
  };
  for (const std::string& input : inputs) {
    auto url = weburl::parse(input);
    EXPECT_FALSE(url.has_value()) << "\"" << input << "\" parsed as " << url->href();
  }
}

TEST(UrlParse, RelativeReferencesAgainstABase) {
  auto base = weburl::parse("https://u:p@app.tovik.example:8443/app/velmar?standalone=1#top");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"", "https://u:p@app.tovik.example:8443/app/velmar?standalone=1"},
      {"#next", "https://u:p@app.tovik.example:8443/app/velmar?standalone=1#next"},
      {"?sv=2", "https://u:p@app.tovik.example:8443/app/velmar?sv=2"},
      {"other", "https://u:p@app.tovik.example:8443/app/other"},
      {"../../../x", "https://u:p@app.tovik.example:8443/x"},
      {"/root", "https://u:p@app.tovik.example:8443/root"},
      {"\\root", "https://u:p@app.tovik.example:8443/root"},
      {"//media.tovik-cloud.example/a", "https://media.tovik-cloud.example/a"},
      {"https:rel", "https://u:p@app.tovik.example:8443/app/rel"},
      {"http:rel", "http://rel/"},
      {"sc:rel", "sc:rel"},
  };
  for (const auto& [input, href] : cases) {
    auto url = weburl::parse(input, &*base);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href) << input;
    // The text form of the base gives the same result.
    auto again = weburl::parse(input, base->href());
    ASSERT_TRUE(again.has_value()) << input;
    EXPECT_EQ(again->href(), href) << input;
  }
  EXPECT_FALSE(weburl::parse("x", "not a url").has_value());
  EXPECT_FALSE(weburl::parse("x", "mailto:a@b").has_value());  // opaque base: only "#" works
  auto fragment_only = weburl::parse("#f", "mailto:a@b");
  ASSERT_TRUE(fragment_only.has_value());
  EXPECT_EQ(fragment_only->href(), "mailto:a@b#f");
}

// The serialisation must read back as itself, including where the serialiser has to add to
// the path ("/.") or encode a space so that a later parse does not lose it.
TEST(UrlParse, SerialisationReadsBackAsItself) {
  const char* inputs[] = {
      "web+demo:/.//not-a-host/",
      "web+demo:/..//x",
      "sc:/a/..//b",
      "non-special:opaque  ?hi",
      "non-special:opaque \t #hi",
      "https://h/%2e%2E/a/%2e/",
      "file://localhost//a//../b",
      "file:C|/x",
      "file:/C:/../../D:/x",
      "http://[::0:0:1:0:0]/",
      "sc://%41%zz@h%20x/",
      "https://h/\xF0\x9F\x98\x80?\xF0\x9F\x98\x80#\xF0\x9F\x98\x80",
      "https://h/\xFF\x80?\xC3#\xED\xA0\x80",  // not UTF-8
  };
  for (const char* input : inputs) {
    auto first = weburl::parse(input);
    ASSERT_TRUE(first.has_value()) << input;
    auto second = weburl::parse(first->href());
    ASSERT_TRUE(second.has_value()) << input << " -> " << first->href();
    EXPECT_EQ(second->href(), first->href()) << input;
    EXPECT_EQ(second->pathname(), first->pathname()) << input;
  }
}

// Ill-formed UTF-8 reads as U+FFFD, one for each maximal subpart, as the engine's decoder
// reads it; well-formed sequences pass through.
TEST(UrlParse, IllFormedUtf8ReadsAsReplacementCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/\xF0\x9F\x98\x80", "/%F0%9F%98%80"},
      {"https://h/\xFF", "/%EF%BF%BD"},
      {"https://h/\xC3", "/%EF%BF%BD"},                      // cut short at the end
      {"https://h/\xE2\x82x", "/%EF%BF%BDx"},                // cut short by ASCII: one U+FFFD
      {"https://h/\xC0\xAF", "/%EF%BF%BD%EF%BF%BD"},         // overlong form
      {"https://h/\xED\xA0\x80", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate
      {"https://h/\xF4\x90\x80\x80", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // > U+10FFFF
      {"https://h/\xE2\x82\xAC\x80", "/%E2%82%AC%EF%BF%BD"},  // a stray continuation byte
      // A tab or newline inside a sequence breaks it: the bytes are decoded before it goes.
      {"https://h/\xF0\x9F\t\x98\x80", "/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://h/\xC3\n\xA9\r", "/%EF%BF%BD%EF%BF%BD"},
      {"https://h/\xC3\xA9\t\xC3\xA9", "/%C3%A9%C3%A9"},
  };
  for (const auto& [input, pathname] : cases) {
    auto url = weburl::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->pathname(), pathname) << input;
  }
  auto opaque = weburl::parse("sc:\x80?\x80#\x80");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->href(), "sc:%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

TEST(UrlParse, LongInputsParseInFull) {
  std::string path(1 << 20, 'a');
  for (size_t i = 1000; i < path.size(); i += 1000) path[i] = '/';
  auto url = weburl::parse("https://app.tovik.example/" + path + "?" + path + "#" + path);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname(), "/" + path);
  EXPECT_EQ(url->search(), "?" + path);
  EXPECT_EQ(url->hash(), "#" + path);

  // Many ".." segments cost one step each and cannot climb above the root.
  std::string climb = "https://h/a/b";
  for (int i = 0; i < 100000; ++i) climb += "/..";
  auto top = weburl::parse(climb + "/c");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->pathname(), "/c");
}

// Each ill-formed byte becomes nine bytes ("%EF%BF%BD"). A result whose offsets would not fit
// in 32 bits is refused, not cut short.
TEST(UrlParse, IllFormedBytesGrowNineFoldAndTheResultMustFit) {
  auto address = [](size_t bytes) {
    std::string out;
    out.reserve(bytes + 16);
    out += "https://h/";
    out.append(bytes, '\xFF');
    out += "?q#f";
    return out;
  };
  auto url = weburl::parse(address(size_t{1} << 20));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname().size(), 1 + 9 * (size_t{1} << 20));
  EXPECT_EQ(url->pathname().substr(0, 10), "/%EF%BF%BD");
  EXPECT_EQ(url->search(), "?q");
  EXPECT_EQ(url->hash(), "#f");

  EXPECT_FALSE(weburl::parse(address(size_t{480} << 20)).has_value());
}

TEST(DomainToAscii, FlagsOfTheStandard) {
  struct Case {
    std::string domain;
    bool be_strict;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"App.Tovik.Example", false, "app.tovik.example"},
      {"App.Tovik.Example", true, "app.tovik.example"},
      {"b\xC3\xBC" "cher.example", false, "xn--bcher-kva.example"},
      {"fa\xC3\x9F.example", false, "xn--fa-hia.example"},  // non-transitional: ß stays
      {"a_b.example", false, "a_b.example"},                 // STD3 rules only when strict
      {"a_b.example", true, std::nullopt},
      // Hyphens are checked only when strict (CheckHyphens), and so is an empty last label
      // (VerifyDnsLength), which ICU would let pass as the root.
      {"-lead.example", false, "-lead.example"},
      {"-a", true, std::nullopt},
      {"a--", false, "a--"},
      {"a--", true, std::nullopt},
      {"ab--cd", false, "ab--cd"},
      {"ab--cd", true, std::nullopt},
      {"\xC3\x9F-", false, "xn----pfa"},
      {"\xC3\x9F-", true, std::nullopt},
      {"tovik.", false, "tovik."},
      {"tovik.", true, std::nullopt},
      {"tovik.example", true, "tovik.example"},
      {"a-b.example", true, "a-b.example"},
      {"xn--a.example", false, "xn--a.example"},             // ASCII is taken as it stands
      {"xn--a.example", true, std::nullopt},                 // invalid Punycode
      {std::string(64, 'x'), false, std::string(64, 'x')},  // lengths only when strict
      {std::string(64, 'x'), true, std::nullopt},
      {"a..b", false, "a..b"},
      {"a\xE2\x80\x8D" "b.example", false, std::nullopt},    // a joiner out of context
      {"\xD7\x90" "a.example", false, std::nullopt},        // bidi rule: LTR in an RTL label
      {"\xD7\x90" "1.example", false, "xn--1-zhc.example"}, // a digit may end an RTL label
      {"", false, std::nullopt},
      {"a%b", false, std::nullopt},
      {"a b", false, std::nullopt},
      {"\xC2\xAD", false, std::nullopt},                     // maps to nothing: empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weburl::domain_to_ascii(c.domain, c.be_strict), c.result)
        << c.domain << " strict=" << c.be_strict;
  }
}

}  // namespace
