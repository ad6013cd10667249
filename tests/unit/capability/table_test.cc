/*
 * Checks the finished capability table: which command keys it holds, which grants hang on each,
 * and what it answers for a given key, window label, web-view label and page. Most tests read one
 * table that is built on first use and shared, so they must not depend on changing it. The
 * expected keys are written out by hand instead of being taken from the manifests, so a change
 * there shows up here. The last tests build small or damaged tables of their own to reach denied
 * keys, bad patterns and a failed build.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "capability/capability_table.h"
#include "tovik/build_settings.h"

namespace tovik::config {
namespace {

// The 18 shell commands under their bare names, then 92 service commands as
// plugin:service|command, 110 in all. The result is not sorted: the plugin: keys come last here
// but belong between pelu_ and tovik_ in byte order, so the caller sorts before comparing.
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys = {
      "pelu_devtools",      "pelu_private_window",   "pelu_set_options",
      "tovik_gate_open",    "tovik_gate_show",       "tovik_open_app_window",
      "tovik_open_window",  "tovik_signin_forget",   "tovik_signin_forget_here",
      "tovik_signin_mint",  "tovik_signin_share",    "tovik_signin_state",
      "tovik_update_begin", "tovik_update_chunk",    "tovik_update_install",
      "tts_available",      "tts_speak",             "tts_stop"};
  const std::pair<const char*, std::vector<const char*>> services[] = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "webshell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  for (const auto& [service, commands] : services)
    for (const char* command : commands)
      keys.push_back(std::string("plugin:") + service + "|" + command);
  return keys;
}

// The result is dereferenced without a check because a failed build ends the process, as the death
// test below expects. The static keeps the reference valid for every caller.
const CapabilityTable& table() {
  static const auto built = build_capability_table(build_permission_manifests());
  return *built;
}

TEST(CapabilityTable, Holds110KeysInByteOrderEachWithTheSameFourGrants) {
  std::vector<std::string> want = expected_keys();
  ASSERT_EQ(want.size(), 110u);
  std::sort(want.begin(), want.end());
  // Left in the table's own order and not sorted, since that order is part of what is tested.
  std::vector<std::string> got;
  for (const auto& [key, grants] : table().allowed()) got.push_back(key);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(table().denied().empty());

  // The order matters: grant 0 is the one for local pages and has no remote part, and grants 1 to
  // 3 must match these entries 0 to 2.
  const std::string remote[] = {std::string("https://") + settings::kPlatformHost,
                                std::string("https://") + settings::kMediaHost,
                                std::string("https://*.") + settings::kPlatformDomain};
  for (const auto& [key, grants] : table().allowed()) {
    SCOPED_TRACE(key);
    // Must hold before the four grants are indexed.
    ASSERT_EQ(grants->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const CommandGrant& grant = (*grants)[i];
      if (i == 0) {
        EXPECT_FALSE(grant.remote);
      } else {
        ASSERT_TRUE(grant.remote);
        // The address is kept twice, as text and inside the compiled pattern, and both must give
        // the same spelling.
        EXPECT_EQ(grant.remote->text, remote[i - 1]);
        EXPECT_EQ(grant.remote->pattern.text(), remote[i - 1]);
      }
      // The globs are turned back into their source text to compare them, order included.
      std::vector<std::string> windows;
      for (const auto& glob : grant.windows) windows.push_back(glob.pattern());
      EXPECT_EQ(windows, (std::vector<std::string>{"main", "tovik-battle-*", "private-*"}));
      // With no web-view patterns, a grant can match by window label only.
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
}

// A failed parse is reported but does not stop the test. The page then has no address, which the
// table refuses, so a row that expects a refusal would still match; the EXPECT is what reveals the
// mistyped address.
webshell::CallerPage remote_page(const std::string& address) {
  auto url = weburl::parse(address);
  EXPECT_TRUE(url) << address;
  return webshell::CallerPage{false, url};
}

TEST(CapabilityTable, DecidesByKeyWindowLabelAndPage) {
  const std::string host = settings::kPlatformHost;
  const std::string domain = settings::kPlatformDomain;
  const std::string media = settings::kMediaHost;
  const std::string panel = std::string(settings::kDefaultStartAddress);
  const webshell::CallerPage local{true, std::nullopt};
  // The window and web-view labels are the same in every row but one, which pairs a window that
  // has no grant with a web view named main.
  struct Row {
    std::string key, window, webview;
    webshell::CallerPage page;
    bool allowed;
  };
  // Labels must match whole and by case. The star in tovik-battle-* may stand for nothing, so
  // tovik-battle- is allowed, but tovik-battle lacks the last dash. For pages the scheme must be
  // https, while path, query and fragment play no part. The dot after the star in the domain
  // pattern is required, so the bare domain and a name that merely ends in the same letters are
  // refused.
  const Row rows[] = {
      // Window labels, on the panel page.
      {"tts_speak", "main", "main", remote_page(panel), true},
      {"tts_speak", "tovik-game", "tovik-game", remote_page(panel), false},
      {"tts_speak", "Main", "Main", remote_page(panel), false},
      {"tts_speak", "main ", "main ", remote_page(panel), false},
      {"tts_speak", "tovik-battle-x", "tovik-battle-x", remote_page(panel), true},
      {"tts_speak", "tovik-battle-", "tovik-battle-", remote_page(panel), true},
      {"tts_speak", "tovik-battle", "tovik-battle", remote_page(panel), false},
      {"tts_speak", "private-", "private-", remote_page(panel), true},
      {"tts_speak", "private-room-1", "private-room-1", remote_page(panel), true},
      {"tts_speak", "xprivate-1", "xprivate-1", remote_page(panel), false},
      // No grant has web-view patterns, so a matching web-view label alone does not help.
      {"tts_speak", "tovik-game", "main", remote_page(panel), false},
      // Pages.
      {"tts_speak", "main", "main", local, true},
      {"tts_speak", "tovik-game", "tovik-game", local, false},
      {"tts_speak", "main", "main", webshell::CallerPage{false, std::nullopt}, false},
      {"tts_speak", "main", "main", remote_page("http://" + host + "/app/velmar"), false},
      {"tts_speak", "main", "main", remote_page("https://" + host + "/any/path?q=1#f"), true},
      {"tts_speak", "main", "main", remote_page("https://" + media), true},
      {"tts_speak", "main", "main", remote_page("http://" + media), false},
      {"tts_speak", "main", "main", remote_page("https://" + domain), false},
      {"tts_speak", "main", "main", remote_page("https://other." + domain), true},
      {"tts_speak", "main", "main", remote_page("https://deep.sub." + host + "/x?y#z"), true},
      {"tts_speak", "main", "main", remote_page("https://evil-" + domain), false},
      {"tts_speak", "main", "main", remote_page("https://evil" + domain), false},
      {"tts_speak", "main", "main", remote_page("https://" + host + ".foreign.example"), false},
      {"tts_speak", "main", "main", remote_page("https://foreign.example"), false},
      {"tts_speak", "main", "main", remote_page("wss://" + host), false},
      // Keys.
      {"plugin:window|title", "main", "main", remote_page(panel), true},
      {"plugin:app|webshell_version", "private-x", "private-x", local, true},
      {"pelu_private_window", "main", "main", remote_page(panel), true},
      {"plugin:window|close", "main", "main", remote_page(panel), false},
      {"plugin:window|set_title", "main", "main", local, false},
      {"window|title", "main", "main", remote_page(panel), false},
      {"TTS_SPEAK", "main", "main", remote_page(panel), false},
      {"tts_speak ", "main", "main", remote_page(panel), false},
      {"tts", "main", "main", remote_page(panel), false},
      {"", "main", "main", remote_page(panel), false},
      {"no_such_command", "main", "main", local, false},
  };
  for (const Row& row : rows) {
    // Goes on after a mismatch, so one run lists every wrong row. The message tests local first
    // and reads the address only when there is one.
    EXPECT_EQ(table().allows(row.key, row.window, row.webview, row.page), row.allowed)
        << "key `" << row.key << "` window `" << row.window << "` page "
        << (row.page.local ? "local" : row.page.address ? row.page.address->href() : "none");
  }
}

TEST(CapabilityTable, ADeniedKeyWinsOverItsGrant) {
  // Only a remote address is passed, yet the local page below is allowed: the list also gets a
  // grant for local pages.
  auto grants = build_grants({std::string("https://") + settings::kPlatformHost});
  ASSERT_TRUE(grants) << grants.error();
  auto shared = std::make_shared<const GrantList>(std::move(grants).value());
  // The first argument holds the allowed keys and the second the denied ones. Both commands share
  // one grant list, so the denied entry is the only thing that can make their answers differ.
  CapabilityTable custom({{"tts_speak", shared}, {"tts_stop", shared}}, {{"tts_stop", shared}});
  const webshell::CallerPage local{true, std::nullopt};
  EXPECT_TRUE(custom.allows("tts_speak", "main", "main", local));
  EXPECT_FALSE(custom.allows("tts_stop", "main", "main", local));
}

TEST(CapabilityTable, APatternThatDoesNotCompileNamesItself) {
  // The first address is a good one, so the error has to pick out the second and not just report
  // that the list failed.
  auto grants = build_grants({"https://ok." + std::string(settings::kPlatformDomain),
                              "ftp://files.example/path?query"});
  ASSERT_FALSE(grants);
  EXPECT_NE(grants.error().find("\"ftp://files.example/path?query\""), std::string::npos)
      << grants.error();
}

// The statement runs in a child process, so the abort does not end the test run, and the message
// is looked for in what the child writes to standard error. GoogleTest runs suites whose names end
// in DeathTest before the others, so keep that ending when renaming.
TEST(CapabilityTableDeathTest, ABrokenManifestAbortsTheBuildWithAMessage) {
  PermissionManifests broken = build_permission_manifests();
  // The default set of core still refers to core:path, so the grants no longer resolve.
  broken.erase("core:path");
  EXPECT_DEATH(build_capability_table(broken), "unknown permission manifest `core:path`");
}

}  // namespace
}  // namespace tovik::config
