#include <gtest/gtest.h>

#include <thread>

#include "harness.h"

namespace webshell::testing {
namespace {

using nlohmann::json;

TEST(Channel, CallsResolveAndRejectExactlyOnce) {
  Harness h;
  h.pages["/index.html"] = page(R"JS(
    const out = {};
    out.echo = await call("echo", { a: 1, s: "é" });
    out.fail = await call("fail", {});
    out.later = await call("later", {});
    out.drop = await call("drop", {});
    out.twice = await call("twice", {});
    out.decline = await call("decline", {});
    out.refused = await call("not_granted", {});
    out.whoami = await call("whoami", {});
    out.bytes = await call("bytes", new Uint8Array([7, 8, 9]));
    out.deep = await call("echo", JSON.parse("[".repeat(200) + "]".repeat(200)));
    out.nearly_deep = (await call("echo", JSON.parse("[".repeat(128) + "]".repeat(128)))).ok;
    out.task = await call("main_from_task", {});
    out.huge = await call("bytes", new Uint8Array(64 * 1024 * 1024 + 1));
    out.after_huge = await call("bytes", new Uint8Array(64 * 1024 * 1024));
    report(out);
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  const json& r = h.report;
  ASSERT_FALSE(r.contains("crashed")) << r.dump();
  EXPECT_EQ(r["echo"], json({{"ok", true}, {"value", {{"a", 1}, {"s", "é"}}}}));
  EXPECT_EQ(r["fail"], json({{"ok", false}, {"value", "boom"}}));
  EXPECT_EQ(r["later"], json({{"ok", true}, {"value", 42}}));
  EXPECT_EQ(r["drop"], json({{"ok", false}, {"value", "command `drop` ended without an answer"}}));
  EXPECT_EQ(r["twice"], json({{"ok", true}, {"value", "first"}}));
  EXPECT_EQ(r["decline"], json({{"ok", false}, {"value", "Command decline not found"}}));
  EXPECT_EQ(r["refused"], json({{"ok", false}, {"value", "Command not_granted not allowed by ACL"}}));
  EXPECT_EQ(r["whoami"], json({{"ok", true}, {"value", "main"}}));
  EXPECT_EQ(r["bytes"], json({{"ok", true}, {"value", {{"size", 3}, {"first", {7, 8, 9}}}}}));
  EXPECT_EQ(r["deep"]["ok"], false);
  EXPECT_NE(r["deep"]["value"].get<std::string>().find("nested deeper than 128"), std::string::npos);
  EXPECT_EQ(r["nearly_deep"], true);
  EXPECT_EQ(r["task"]["value"]["task_on_main"], false);
  EXPECT_EQ(r["task"]["value"]["inner_on_main"], true);
  EXPECT_EQ(r["task"]["value"]["url"], "tovik://localhost/index.html");
  EXPECT_EQ(r["huge"], json({{"ok", false}, {"value", "call body is larger than 64 MiB"}}));
  EXPECT_EQ(r["after_huge"]["value"]["size"], 64 * 1024 * 1024);
  for (auto& q : h.asked("echo")) {
    EXPECT_TRUE(q.local);
    EXPECT_EQ(q.window, "main");
    EXPECT_EQ(q.webview, "main");
  }
}

// Bodies no page API call would send, from a page that knows the key: each is refused with a
// text before any handler runs, and the channel serves the next call.
TEST(Channel, RefusesBodiesOverALimitAndServesOn) {
  Harness h;
  h.invoke_key = "known-test-key";
  h.keys.insert("count");
  h.extra["count"] = [](Invocation&& call) {
    const json* body = call.json();
    call.resolve(body && body->is_object() && body->contains("data")
                     ? json((*body)["data"].get_ref<const std::string&>().size())
                     : json("no data"));
    return true;
  };
  h.pages["/index.html"] = page(R"JS(
    function raw(body) {
      return fetch("tovik-ipc://localhost/count", { method: "POST", body: body,
        headers: { "Content-Type": "application/json", "Tovik-Invoke-Key": "known-test-key" } })
        .then(r => r.text().then(t => ({ status: r.status, body: JSON.parse(t) })));
    }
    const MiB = 1024 * 1024;
    const rows = {
      invalid: '{"data": "unterminated',
      deep: "[".repeat(100000) + "]".repeat(100000),
      empty_objects: "[" + "{},".repeat(64 * MiB / 3 - 1) + "{}]",
      numbers: "[" + "0,".repeat(300000) + "0]",
      long_number: "[" + "1".repeat(32 * MiB) + "]",
      too_large: '{"data":"' + "A".repeat(64 * MiB) + '"}',
      piece: '{"data":"' + "A".repeat(16 * MiB) + '"}',
    };
    const out = {};
    for (const name in rows) {
      out[name] = await raw(rows[name]);
      out[name + "_then"] = (await call("echo", { still: name })).value;
    }
    report(out);
  )JS");
  h.timeout_ms = 60000;
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  const json& r = h.report;
  ASSERT_FALSE(r.contains("crashed")) << r.dump();
  const std::pair<const char*, json> want[] = {
      {"invalid", {{"status", 400}, {"body", "invalid call arguments: not valid JSON"}}},
      {"deep", {{"status", 400}, {"body", "invalid call arguments: JSON nested deeper than 128 levels"}}},
      {"empty_objects", {{"status", 400}, {"body", "invalid call arguments: more than 262144 JSON values"}}},
      {"numbers", {{"status", 400}, {"body", "invalid call arguments: more than 262144 JSON values"}}},
      {"long_number", {{"status", 400}, {"body", "invalid call arguments: a JSON number longer than 256 characters"}}},
      {"too_large", {{"status", 413}, {"body", "call body is larger than 64 MiB"}}},
      {"piece", {{"status", 200}, {"body", 16 * 1024 * 1024}}},
  };
  for (const auto& [name, expected] : want) {
    EXPECT_EQ(r[name], expected) << name;
    EXPECT_EQ(r[std::string(name) + "_then"], json({{"still", name}})) << name;
  }
  EXPECT_EQ(h.asked("count").size(), std::size(want));  // every one passed the check
}

}  // namespace
}  // namespace webshell::testing

#include "http_server.h"

namespace webshell::testing {
namespace {

// A frame of another origin inside a local page: the engine's Origin names the frame, not the
// page around it, so the capability check sees a remote caller.
constexpr const char* kFrame = R"(<!doctype html><script>
fetch("tovik-ipc://localhost/echo", { method: "POST", body: "{}",
  headers: { "Content-Type": "application/json", "Tovik-Invoke-Key": "guessed" } })
  .then(r => r.text().then(t => parent.postMessage({ status: r.status, text: t }, "*")),
        e => parent.postMessage({ status: 0, text: String(e) }, "*"));
</script>)";

struct FrameCase {
  const char* name;
  bool grant_frame_origin;
  int status;
  const char* text;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class CrossOriginFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CrossOriginFrame, IsJudgedByItsOwnOrigin) {
  HttpServer server(std::map<std::string, std::string>{{"/frame.html", kFrame}});
  Harness h;
  if (GetParam().grant_frame_origin) h.remote_origins = {server.origin()};
  h.pages["/index.html"] = page(R"JS(
    const got = new Promise(resolve => addEventListener("message", e => resolve(e.data)));
    const f = document.createElement("iframe");
    f.src = ")JS" + server.origin() + R"JS(/frame.html";
    document.body.appendChild(f);
    const top = await call("echo", { top: true });
    report({ frame: await got, top: top.ok });
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  EXPECT_EQ(h.report["top"], true);
  EXPECT_EQ(h.report["frame"]["status"], GetParam().status);
  EXPECT_EQ(h.report["frame"]["text"], json(GetParam().text).dump());
  std::vector<AccessQuestion> asked = h.asked("echo");
  auto remote = std::find_if(asked.begin(), asked.end(), [](auto& q) { return !q.local; });
  ASSERT_NE(remote, asked.end());
  EXPECT_EQ(remote->origin, server.origin());
  EXPECT_EQ(remote->window, "main");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossOriginFrame,
    ::testing::Values(FrameCase{"refused", false, 403, "Command echo not allowed by ACL"},
                      FrameCase{"granted_but_keyless", true, 401, "invalid invocation key"}),
    [](const auto& info) { return std::string(info.param.name); });

// A remote top-level page gets the page API too and is judged by its origin.
TEST(Channel, RemotePageCallsWhenItsOriginIsGranted) {
  HttpServer server(std::map<std::string, std::string>{});
  server.pages["/top.html"] = page(R"JS(
    report({ echo: await call("echo", { n: 1 }), where: location.origin });
  )JS");
  Harness h;
  h.remote_origins = {server.origin()};
  auto code = h.run([&](App& app) -> tovik::Status<> {
    WindowSettings settings;
    settings.label = "main";
    settings.url = weburl::parse(server.origin() + "/top.html");
    auto window = app.create_window(std::move(settings));
    if (!window) return tovik::Err_text(window.error());
    return tovik::kOk;
  });
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  EXPECT_EQ(h.report["echo"], json({{"ok", true}, {"value", {{"n", 1}}}}));
  auto asked = h.asked("echo");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].local);
  EXPECT_EQ(asked[0].origin, server.origin());
}

}  // namespace
}  // namespace webshell::testing

namespace webshell::testing {
namespace {

// A slow call whose page has gone: the late answer finds no reader and harms nothing.
TEST(Channel, LateAnswerAfterThePageLeft) {
  Harness h;
  h.keys.insert("slow");
  std::atomic<bool> answered{false};
  h.extra["slow"] = [&](Invocation&& call) {
    call.app().runtime().spawn_blocking_then(
        [] {
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
          return 0;
        },
        [&answered, resolver = call.take_resolver()](int) mutable {
          resolver.resolve("late");
          answered = true;
        });
    return true;
  };
  h.pages["/index.html"] = page(R"JS(
    call("slow", {});
    await sleep(50);
    location.href = "/next.html";
  )JS");
  h.pages["/next.html"] = page(R"JS(
    await sleep(700);
    report({ echo: await call("echo", { still: "working" }) });
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(h.report["echo"]["value"], json({{"still", "working"}}));
}

}  // namespace
}  // namespace webshell::testing
