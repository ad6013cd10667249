/*
 * Checks parts of the page channel that work without a window: telling the caller from an Origin
 * header, the scripts given to pages, the listeners kept per window and event, the event names let
 * through, and the MIME type of a path. Each test calls its functions directly on literal inputs,
 * and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "channel.h"
#include "events.h"
#include "local_scheme.h"
#include "page_scripts.h"
#include "webshell/app.h"

namespace webshell::detail {
namespace {

TEST(CallerFromOrigin, LocalRemoteOrUnknown) {
  struct Case {
    const char* origin;
    bool local;
    const char* address;  // the parsed Origin header; nullptr: none
  };
  const Case cases[] = {
      {"tovik://localhost", true, nullptr},
      {"TOVIK://localhost", true, nullptr},  // schemes compare lower-cased
      {"https://app.tovik.example", false, "https://app.tovik.example/"},
      {"http://127.0.0.1:8080", false, "http://127.0.0.1:8080/"},
      {"tovik-ipc://localhost", false, "tovik-ipc://localhost"},  // another scheme is remote
      {"null", false, nullptr},  // opaque origins (sandboxed frames, data: pages)
      {"", false, nullptr},
      {nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    CallerPage page = caller_from_origin(c.origin);
    const char* name = c.origin ? c.origin : "(none)";
    EXPECT_EQ(page.local, c.local) << name;
    if (c.address) {
      // Stops the test before the next line would dereference an empty address.
      ASSERT_TRUE(page.address) << name;
      EXPECT_EQ(page.address->href(), c.address) << name;
    } else {
      EXPECT_FALSE(page.address) << name;
    }
  }
}

TEST(PageScripts, CarryTheKeyAsAStringLiteral) {
  // The key here is k"ey\</script>. Its quote and backslash must each come out escaped, or the
  // quote would end the literal early.
  std::string script = channel_bootstrap_script("k\"ey\\</script>");
  EXPECT_NE(script.find(R"(var key = "k\"ey\\</script>";)"), std::string::npos);
  EXPECT_NE(script.find("\"tovik-ipc://localhost/\""), std::string::npos);
  // The key goes only into a literal of a null-prototype object, never by assignment.
  EXPECT_NE(script.find("\"Tovik-Invoke-Key\": key\n"), std::string::npos);
  // The declaration reads "key =", so it does not trip this check.
  EXPECT_EQ(script.find("= key"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);  // every placeholder filled
  EXPECT_NE(global_api_script().find("__TOVIK_SHELL__"), std::string::npos);
  EXPECT_EQ(global_api_script().find("Tovik-Invoke-Key"), std::string_view::npos);
}

TEST(EventRegistry, ListenersPerWindowAndEvent) {
  EventRegistry r;
  r.listen("main", "a", 1);
  r.listen("main", "a", 2);
  r.listen("main", "a", 2);  // twice is once
  r.listen("main", "b", 3);
  r.listen("other", "a", 4);
  EXPECT_EQ(r.handlers("main", "a"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r.handlers("other", "a"), (std::vector<int64_t>{4}));
  r.unlisten("main", "a", 1);
  r.unlisten("main", "zzz", 1);   // unknown: nothing happens
  r.unlisten("nobody", "a", 1);
  EXPECT_EQ(r.handlers("main", "a"), (std::vector<int64_t>{2}));
  // Drops both of main's events, a with 2 and b with 3, while the other window keeps 4 under the
  // same event name.
  r.forget("main");
  EXPECT_TRUE(r.handlers("main", "a").empty());
  EXPECT_TRUE(r.handlers("main", "b").empty());
  EXPECT_EQ(r.handlers("other", "a"), (std::vector<int64_t>{4}));
}

TEST(EventNames, LettersDigitsAndSeparators) {
  for (const char* good : {"tovik://update-progress", "a", "A_b-c/d:e", "0"})
    EXPECT_TRUE(valid_event_name(good)) << good;
  // Letters are ASCII only, so the UTF-8 bytes of é are refused.
  for (const char* bad : {"", "a b", "a.b", "é", "a\"b", "a\nb", "x<y>"})
    EXPECT_FALSE(valid_event_name(bad)) << bad;
}

TEST(MimeTypes, ByExtension) {
  EXPECT_STREQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_STREQ(mime_type_for("/a/app.js"), "text/javascript; charset=utf-8");
  EXPECT_STREQ(mime_type_for("/icon.png"), "image/png");
  EXPECT_STREQ(mime_type_for("/noext"), "application/octet-stream");
  // The type hangs on the dot: a path that merely ends in html has no extension.
  EXPECT_STREQ(mime_type_for("/html"), "application/octet-stream");
}

}  // namespace
}  // namespace webshell::detail
