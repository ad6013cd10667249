/*
 * Opens real pages in a harness App and compares what they report with what the C++ side expects:
 * the scripts injected at document start, the answers of the local scheme, a table of core service
 * calls and the optional bare route. The tests fill the Harness first, then call run(), and read
 * `h.report` only after an exit code of 0, since a page that never reported leaves it null.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace webshell::testing {
namespace {

using nlohmann::json;

// What a page sees at document start, before its own scripts: the layer's channel, then the
// global API (when on), then the window's initialization script.
constexpr const char* kInitScript =
    "window.__SEEN = { ipc: typeof window.__TOVIK_IPC__, api: typeof window.__TOVIK_SHELL__, "
    "body: document.body === null };";

class GlobalApi : public ::testing::TestWithParam<bool> {};

// `__SEEN` is filled at the moment the init script runs, so a global installed later would show up
// in it as "undefined", and a null body shows that the script ran before the document had one.
TEST_P(GlobalApi, IsInstalledBeforeTheInitScriptOnlyWhenOn) {
  Harness h;
  h.global_api = GetParam();
  h.init_script = kInitScript;
  // Assigning null to `invoke` may throw or be ignored; reading its type again shows whether it
  // took effect. The page prelude falls back to `__TOVIK_IPC__` without the global API, so
  // report() works for both parameters.
  h.pages["/index.html"] = page(R"JS(
    const frozen = (() => { try { window.__TOVIK_IPC__.invoke = null; } catch (e) {} return typeof window.__TOVIK_IPC__.invoke; })();
    report({ seen: window.__SEEN, frozen, keyHidden: JSON.stringify(window.__TOVIK_IPC__).indexOf("Key") < 0 });
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  EXPECT_EQ(h.report["seen"],
            json({{"ipc", "object"}, {"api", GetParam() ? "object" : "undefined"}, {"body", true}}));
  EXPECT_EQ(h.report["frozen"], "function");
}

INSTANTIATE_TEST_SUITE_P(OnOff, GlobalApi, ::testing::Bool());

TEST(LocalScheme, ServesTheProviderAndAnswers404) {
  Harness h;
  // Stored without page(), so that the body can be compared as it stands.
  h.pages["/data.json"] = R"({"a":[1,2]})";
  h.pages["/index.html"] = page(R"JS(
    async function get(path) {
      const r = await fetch(path);
      return { status: r.status, type: r.headers.get("Content-Type"), text: await r.text() };
    }
    report({ data: await get("/data.json"), missing: await get("/missing.html"),
             root: (await get("/")).status });
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  // MapAssets hands over only bytes, so the content type is worked out by the layer.
  EXPECT_EQ(h.report["data"], json({{"status", 200}, {"type", "application/json"}, {"text", R"({"a":[1,2]})"}}));
  EXPECT_EQ(h.report["missing"]["status"], 404);
  EXPECT_EQ(h.report["root"], 200);  // "/" is the index page
}

// One call and its expected answer: `value` is the result when `ok` is true, otherwise the text
// the call is rejected with. Because null switches the comparison off, a result that is really
// null cannot be checked here.
struct CoreCase {
  const char* key;
  json args;
  bool ok;
  json value;  // null: only the outcome is checked
};

// The core services, called from a page through the capability-checked channel.
TEST(CoreServices, AnswerFromThePage) {
  // The harness grants every "plugin:" key, so the "not found" cases get past the capability check
  // and fail behind it. In the first `join` case `b` is cancelled by `..`, the empty part is
  // skipped and the last slash dropped, which leaves /a/c/d. In `normalize` the first `..` removes
  // `b`, the second `a`, and the third has nothing left to remove and stays.
  const std::vector<CoreCase> cases = {
      {"plugin:app|name", json::object(), true, "Probe"},
      {"plugin:app|version", json::object(), true, "2.3.4"},
      {"plugin:app|identifier", json::object(), true, "example.test.probe"},
      {"plugin:app|supports_multiple_windows", json::object(), true, true},
      {"plugin:app|webshell_version", json::object(), true, std::string(layer_version())},
      {"plugin:path|join", {{"paths", {"/a", "b/../c", "", "d/"}}}, true, "/a/c/d"},
      {"plugin:path|join", {{"paths", "/a"}}, false,
       "invalid args `paths` for command `join`: invalid type: string, expected a sequence"},
      {"plugin:path|normalize", {{"path", "a//./b/../../.."}}, true, ".."},
      {"plugin:path|basename", {{"path", "/x/y.tar.gz"}, {"ext", "gz"}}, true, "y.tar"},
      {"plugin:path|dirname", {{"path", "/x/y.txt"}}, true, "/x"},
      {"plugin:path|dirname", {{"path", "/"}}, false, "path has no parent"},
      {"plugin:path|extname", {{"path", "/x/.bashrc"}}, false, "path has no extension"},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, true, false},
      {"plugin:path|resolve_directory", {{"directory", "appConfig"}, {"path", "x.json"}}, true,
       std::string(g_get_user_config_dir()) + "/example.test.probe/x.json"},
      {"plugin:path|resolve_directory", {{"directory", "nowhere"}}, false, "unknown base directory `nowhere`"},
      {"plugin:window|title", json::object(), true, "probe main"},
      {"plugin:window|title", {{"label", "nope"}}, false, "window not found: nope"},
      {"plugin:window|is_visible", json::object(), true, true},
      {"plugin:window|get_all_windows", json::object(), true, json({"main"})},
      {"plugin:webview|get_all_webviews", json::object(), true, json({{{"label", "main"}, {"windowLabel", "main"}}})},
      {"plugin:window|scale_factor", json::object(), true, 1.0},
      {"plugin:window|activity_name", json::object(), false, "activity_name is only available on mobile platforms"},
      {"plugin:image|new", json::object(), false, "image service is not available in this shell"},
      {"plugin:tray|new", json::object(), false, "tray service is not available in this shell"},
      {"plugin:menu|new", json::object(), false, "menu service is not available in this shell"},
      {"plugin:resources|close", json::object(), false, "resources service is not available in this shell"},
      {"plugin:window|close", json::object(), false, "Command plugin:window|close not found"},
      {"plugin:nothing|x", json::object(), false, "Command plugin:nothing|x not found"},
  };
  // The page gets the table itself as a JSON literal of [key, args] pairs, so calls and
  // expectations cannot drift apart.
  json calls = json::array();
  for (auto& c : cases) calls.push_back({c.key, c.args});
  Harness h;
  // Calls are awaited in turn, so answer i belongs to case i; two further answers follow the
  // table, a call with a bytes payload and a check of the window's size.
  h.pages["/index.html"] = page("const calls = " + calls.dump() + R"JS(;
    const out = [];
    for (const [key, args] of calls) out.push(await call(key, args));
    out.push(await call("plugin:path|join", new Uint8Array([1])));
    const size = await call("plugin:window|inner_size", {});
    out.push(size.ok && size.value.width > 0 && size.value.height > 0);
    report(out);
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  // A crashed script reports an object instead of an array, and the size check keeps the indexes
  // below in range.
  ASSERT_TRUE(h.report.is_array()) << h.report.dump();
  ASSERT_EQ(h.report.size(), cases.size() + 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& got = h.report[i];
    EXPECT_EQ(got["ok"], cases[i].ok) << cases[i].key << " " << got.dump();
    if (!cases[i].value.is_null()) {
      EXPECT_EQ(got["value"], cases[i].value) << cases[i].key;
    }
  }
  EXPECT_EQ(h.report[cases.size()]["value"],
            "invalid args `paths` for command `join`: command join expected a value for key paths but "
            "the IPC call used a bytes payload");
  EXPECT_EQ(h.report[cases.size() + 1], true);
}

// The benchmark's bare route answers without a key, a check or a dispatch, and only when asked.
class NoopRoute : public ::testing::TestWithParam<bool> {};

TEST_P(NoopRoute, AnswersOnlyWhenInstalled) {
  Harness h;
  h.noop_route = GetParam();
  h.pages["/index.html"] = page(R"JS(
    const r = await fetch("tovik-ipc://localhost/__noop", { method: "POST", body: "{}" });
    report({ status: r.status, text: await r.text() });
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  if (GetParam()) {
    EXPECT_EQ(h.report, json({{"status", 200}, {"text", "null"}}));
    // RecordingAccess logs before it decides, so an empty log means that it was not asked at all.
    EXPECT_TRUE(h.asked("__noop").empty());
  } else {
    EXPECT_EQ(h.report["status"], 403);  // an ordinary call of an ungranted name
  }
}

INSTANTIATE_TEST_SUITE_P(OnOff, NoopRoute, ::testing::Bool());

}  // namespace
}  // namespace webshell::testing
