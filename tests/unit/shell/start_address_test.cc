/*
 * Checks two start-up steps: choosing the first page from the command line, and setting WebKit
 * environment variables. The address tests run argument lists through the chooser and expect
 * either the first argument unchanged or the built-in default. The environment tests tell apart a
 * setter that overwrites and the defaults, which leave a variable alone once it is set, even to an
 * empty string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "env_guard.h"
#include "main/startup.h"
#include "tovik/build_settings.h"

namespace tovik {
namespace {

const std::string kHost = settings::kPlatformHost;
const std::string kDefault(DEFAULT_START_ADDRESS);

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Writes each dot as its percent escape, so "a.b" becomes "a%2Eb", which matches only if the host
// is compared after decoding.
std::string with_dot_escaped(std::string host) {
  std::string out;
  for (char c : host) out += c == '.' ? std::string("%2E") : std::string(1, c);
  return out;
}

TEST(StartAddress, DefaultIsThePanelPageOnThePlatformHost) {
  EXPECT_EQ(kDefault, "https://" + kHost + "/app/velmar?standalone=1&sv=1.0.0.2");
}

// Scheme and host are judged on the parsed address, where case, a port, user details and
// surrounding blanks or control characters do not matter. A subdomain, a longer name or a trailing
// dot makes another host and gives the default.
TEST(StartAddress, OnlyAnHttpsFirstArgumentOnThePanelHostIsTaken) {
  struct Case {
    std::vector<std::string> args;  // after the program's name
    bool accepted;                  // the first argument, unchanged; else the default
  };
  const Case cases[] = {
      {{}, false},
      {{"https://" + kHost + "/app/other?tab=2"}, true},
      {{"HTTPS://" + upper(kHost) + "/App/Velmar"}, true},
      {{"https://" + kHost + ":8443/app/velmar"}, true},
      {{"https://someone:secret@" + kHost + "/app/velmar#top"}, true},
      {{"https:" + kHost + "/app/velmar"}, true},  // the parser supplies the slashes
      {{"https://" + with_dot_escaped(kHost) + "/"}, true},  // the parser decodes the host
      {{"  https://" + kHost + "/app/velmar\t "}, true},
      {{"\x01https://" + kHost + "/\x1f"}, true},
      {{"http://" + kHost + "/app/velmar"}, false},
      {{"wss://" + kHost + "/"}, false},
      {{"https://sub." + kHost + "/app/velmar"}, false},
      {{"https://" + kHost + ".evil.example/"}, false},
      {{"https://" + kHost + "./app/velmar"}, false},
      {{"https://other.example/app/velmar"}, false},
      {{"/app/velmar"}, false},
      {{"velmar"}, false},
      {{""}, false},
      {{"https://"}, false},
      {{"https://" + kHost + "/\xff"}, false},  // not text
      {{"--verbose", "https://" + kHost + "/app/other"}, false},
      {{"https://" + kHost + "/app/other", "https://other.example/"}, true},
  };
  for (const auto& row : cases) {
    std::vector<std::string> args = {"tovik-velmar"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // The argument is expected exactly as typed, blanks and capitals included. The row without
    // arguments is marked not accepted, so front() is not called on an empty list.
    std::string expected = row.accepted ? row.args.front() : kDefault;
    EXPECT_EQ(choose_start_address(args), expected)
        << (row.args.empty() ? "(no argument)" : row.args.front());
  }
}

// Here even the program's name is missing, so the chooser must check the count before it reads any
// element.
TEST(StartAddress, AnEmptyCommandLineGivesTheDefault) {
  EXPECT_EQ(choose_start_address({}), kDefault);
}

constexpr const char* kDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* kCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

TEST(WebkitEnvironment, SetEnvOneSetsOnlyTheNamedVariable) {
  testing::EnvGuard guard({"TOVIK_TEST_FLAG", "TOVIK_TEST_NEW", "TOVIK_TEST_OTHER"});
  // Starting from "0" shows that the call overwrites an existing value.
  setenv("TOVIK_TEST_FLAG", "0", 1);
  set_env_one("TOVIK_TEST_FLAG");
  set_env_one("TOVIK_TEST_NEW");
  EXPECT_STREQ(std::getenv("TOVIK_TEST_FLAG"), "1");
  EXPECT_STREQ(std::getenv("TOVIK_TEST_NEW"), "1");
  EXPECT_EQ(std::getenv("TOVIK_TEST_OTHER"), nullptr);
}

TEST(WebkitEnvironment, DefaultsFillOnlyUnsetVariables) {
  struct Case {
    const char* dmabuf;  // null: unset before start-up
    const char* compositing;
    const char* dmabuf_after;
    const char* compositing_after;
  };
  const Case cases[] = {
      {nullptr, nullptr, "1", "1"}, {"0", nullptr, "0", "1"}, {nullptr, "", "1", ""},
      {"", "0", "", "0"},           {"yes", "1", "yes", "1"},
  };
  for (const auto& row : cases) {
    testing::EnvGuard guard({kDmabuf, kCompositing});
    // A null leaves the variable unset, while "" sets it to nothing: the row {nullptr, "", "1",
    // ""} fills the first and keeps the second empty.
    if (row.dmabuf) setenv(kDmabuf, row.dmabuf, 1);
    if (row.compositing) setenv(kCompositing, row.compositing, 1);
    set_webkit_env_defaults();
    ASSERT_NE(std::getenv(kDmabuf), nullptr);
    ASSERT_NE(std::getenv(kCompositing), nullptr);
    EXPECT_STREQ(std::getenv(kDmabuf), row.dmabuf_after);
    EXPECT_STREQ(std::getenv(kCompositing), row.compositing_after);
  }
}

}  // namespace
}  // namespace tovik
