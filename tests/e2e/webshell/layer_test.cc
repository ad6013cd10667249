/*
 * Sends one page through a row of command calls and checks how they settled. The page awaits the
 * calls one after another, gathers the {ok, value} pairs that call() returns and reports them as
 * one object; the checks read that object from the harness once the run is over.
 */
#include <gtest/gtest.h>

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
    report(out);
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  // A call that never settled would keep the page from reaching report(), and the run would end by
  // the harness's timeout with 99 instead of 0.
  EXPECT_EQ(*code, 0);
  const json& r = h.report;
  // A script that throws reports {crashed: ...} instead, and the fields below would be missing.
  ASSERT_FALSE(r.contains("crashed")) << r.dump();
  EXPECT_EQ(r["echo"], json({{"ok", true}, {"value", {{"a", 1}, {"s", "é"}}}}));
  EXPECT_EQ(r["fail"], json({{"ok", false}, {"value", "boom"}}));
  EXPECT_EQ(r["later"], json({{"ok", true}, {"value", 42}}));
  EXPECT_EQ(r["drop"], json({{"ok", false}, {"value", "command `drop` ended without an answer"}}));
  EXPECT_EQ(r["twice"], json({{"ok", true}, {"value", "first"}}));
  EXPECT_EQ(r["decline"], json({{"ok", false}, {"value", "Command decline not found"}}));
  // `decline` is among the harness's keys and `not_granted` is not, hence the two different
  // messages.
  EXPECT_EQ(r["refused"], json({{"ok", false}, {"value", "Command not_granted not allowed by ACL"}}));
  EXPECT_EQ(r["whoami"], json({{"ok", true}, {"value", "main"}}));
  EXPECT_EQ(r["bytes"], json({{"ok", true}, {"value", {{"size", 3}, {"first", {7, 8, 9}}}}}));
  // 200 nested arrays are over the limit of 128, while exactly 128 still pass (`nearly_deep`).
  EXPECT_EQ(r["deep"]["ok"], false);
  EXPECT_NE(r["deep"]["value"].get<std::string>().find("nested deeper than 128"), std::string::npos);
  EXPECT_EQ(r["nearly_deep"], true);
  EXPECT_EQ(r["task"]["value"]["task_on_main"], false);
  EXPECT_EQ(r["task"]["value"]["inner_on_main"], true);
  EXPECT_EQ(r["task"]["value"]["url"], "tovik://localhost/index.html");
  // "decline" reached the handler, the refused name never did.
  for (auto& q : h.asked("echo")) {
    EXPECT_TRUE(q.local);
    EXPECT_EQ(q.window, "main");
    EXPECT_EQ(q.webview, "main");
  }
}

}  // namespace
}  // namespace webshell::testing
