#include <gtest/gtest.h>

#include <thread>

#include "harness.h"

namespace webshell::testing {
namespace {

using nlohmann::json;

TEST(Events, ReachListenersUntilTheyUnlisten) {
  Harness h;
  h.pages["/index.html"] = page(R"JS(
    const ev = window.__TOVIK_SHELL__.event;
    const seen = [];
    const id = await ev.listen("tovik://ping", e => seen.push(["a", e.event, e.payload]));
    const other = await ev.listen("tovik://ping", e => seen.push(["b", e.payload.n]));
    await call("emit_native", { event: "tovik://ping", payload: { n: 1 } });
    await sleep(150);
    await ev.unlisten("tovik://ping", id);
    await call("emit_native", { event: "tovik://ping", payload: { n: 2 } });
    await ev.emit("tovik://ping", { n: 3 });           // from the page, to every listener
    await ev.emitTo("elsewhere", "tovik://ping", { n: 4 });  // to another window only
    await call("emit_native", { event: "tovik://unheard", payload: 0 });
    await sleep(150);
    const bad = await call("plugin:event|listen", { event: "has space", handler: 9 });
    const missing = await call("plugin:event|listen", { handler: 9 });
    report({ seen, ids: [id, other], bad, missing });
  )JS");
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  const json& r = h.report;
  ASSERT_FALSE(r.contains("crashed")) << r.dump();
  EXPECT_EQ(r["seen"], json::parse(R"([["a","tovik://ping",{"n":1}],["b",1],["b",2],["b",3]])"));
  EXPECT_NE(r["ids"][0], r["ids"][1]);
  EXPECT_EQ(r["bad"]["ok"], false);
  EXPECT_NE(r["bad"]["value"].get<std::string>().find("invalid event name `has space`"), std::string::npos);
  EXPECT_EQ(r["missing"], json({{"ok", false},
                                {"value", "invalid args `event` for command `listen`: command listen missing required key event"}}));
}

// nlohmann::json sorts keys; emit_ordered keeps the order they were added, down to the page.
TEST(Events, OrderedPayloadKeepsItsKeyOrder) {
  Harness h;
  h.pages["/index.html"] = page(R"JS(
    const texts = [];
    await window.__TOVIK_SHELL__.event.listen("tovik://ordered", e => texts.push(JSON.stringify(e.payload)));
    await call("emit_ordered", {});
    await sleep(150);
    report({ texts });
  )JS");
  h.keys.insert("emit_ordered");
  h.extra["emit_ordered"] = [](Invocation&& call) {
    nlohmann::ordered_json payload;
    payload["received"] = 1024;
    payload["total"] = 4096;
    payload["percent"] = -1;
    payload["nested"] = nlohmann::ordered_json::parse(R"({"z":1,"a":[{"y":2,"b":3}]})");
    App& app = call.app();
    std::thread([&app, payload] { (void)app.emit_ordered("tovik://ordered", payload); }).join();
    call.resolve(nullptr);
    return true;
  };
  auto code = h.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  EXPECT_EQ(h.report["texts"],
            json::array({R"({"received":1024,"total":4096,"percent":-1,"nested":{"z":1,"a":[{"y":2,"b":3}]}})"}));
}

// One emit from another thread reaches the listening pages of every window.
TEST(Events, OneEmitReachesEveryWindow) {
  Harness h;
  h.windows = {"main", "second"};
  h.notes_to_exit = 2;
  h.pages["/index.html"] = page(R"JS(
    await window.__TOVIK_SHELL__.event.listen("tovik://all", e => note(e.payload));
    await call("ready", {});
  )JS");
  int ready = 0;
  h.keys.insert("ready");
  h.extra["ready"] = [&](Invocation&& call) {
    call.resolve(nullptr);
    if (++ready == 2) {
      App& app = call.app();
      std::thread([&app] { (void)app.emit("tovik://all", {{"k", "v"}}); }).join();
    }
    return true;
  };
  auto code = h.run([](App& app) -> tovik::Status<> {
    for (const char* label : {"main", "second"})
      if (auto w = Harness::open(app, label, "index.html"); !w) return tovik::Err_text(w.error());
    return tovik::kOk;
  });
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  std::set<std::string> labels;
  for (auto& n : h.notes) {
    EXPECT_EQ(n["value"], json({{"k", "v"}}));
    labels.insert(n["label"]);
  }
  EXPECT_EQ(labels, (std::set<std::string>{"main", "second"}));
}

}  // namespace
}  // namespace webshell::testing
