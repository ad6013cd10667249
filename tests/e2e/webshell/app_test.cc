/*
 * Drives real applications through the harness and checks how a run ends, how work from other
 * threads reaches the main thread, and what windows do while open, closed and after the
 * application is gone. A test hands its steps to the harness as a setup hook, as a handler for a
 * command that a page calls, or both, then blocks in run. Hooks and handlers write what they see
 * into locals captured by reference, and the expectations on those locals mostly follow once run
 * has returned. A step that opens the way to the next must therefore also lead to an end of the
 * run, by an exit request, a failed setup or the closing of the last window.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <thread>

#include "harness.h"
#include "http_server.h"

namespace webshell::testing {
namespace {

using nlohmann::json;

// One way for a run to end. A row with a code expects success with that number; a row with nullopt
// expects run to fail with the error text, and rows that have a code leave the text null.
struct ExitCase {
  const char* name;
  std::function<tovik::Status<>(App&)> setup;
  std::optional<int> code;     // expected exit code
  const char* error;           // or expected failure
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExitCase; failure messages then show the row's name instead of the raw bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class Exit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(Exit, EndsRunWithTheRequestedOutcome) {
  Harness h;
  auto result = h.run(GetParam().setup);
  // Asks whether a code is present, not whether it is non-zero: last_window_closed expects 0 and
  // still belongs in this branch.
  if (GetParam().code) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, *GetParam().code);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Exit,
    ::testing::Values(
        ExitCase{"from_another_thread",
                 [](App& app) -> tovik::Status<> {
                   std::thread([&app] {
                     // Gives the setup hook time to return, so that the request comes in while the
                     // event loop is running; the hook's own request is covered by
                     // from_the_setup_hook.
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     app.request_exit(7);
                   }).detach();
                   return tovik::kOk;
                 },
                 7, nullptr},
        ExitCase{"exit_handle_from_another_thread",
                 [](App& app) -> tovik::Status<> {
                   // The thread holds its own exit handle by value and no reference to the App,
                   // unlike the case above.
                   std::thread([handle = app.exit_handle()] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     handle.request_exit(5);
                   }).detach();
                   return tovik::kOk;
                 },
                 5, nullptr},
        ExitCase{"from_the_setup_hook",
                 [](App& app) -> tovik::Status<> {
                   // Asked for before the hook has returned, so the request has to be kept and end
                   // the run with 3 rather than be lost.
                   app.request_exit(3);
                   return tovik::kOk;
                 },
                 3, nullptr},
        ExitCase{"last_window_closed",
                 [](App& app) -> tovik::Status<> {
                   auto w = Harness::open(app, "main", "index.html");
                   if (!w) return tovik::Err_text(w.error());
                   // Posted, so the window is destroyed from the main thread's queue and not in
                   // the middle of the setup. Nothing here requests an exit: the closing of the
                   // only window has to end the run, with code 0.
                   app.post_to_main([w = *w] { gtk_widget_destroy(GTK_WIDGET(w.gtk_window())); });
                   return tovik::kOk;
                 },
                 0, nullptr},
        ExitCase{"failed_setup", [](App&) -> tovik::Status<> { return tovik::Err_text("no main window"); },
                 std::nullopt, "no main window"}),
    [](const auto& info) { return std::string(info.param.name); });

// A handle kept past the end of the run refuses instead of reaching the App that is gone.
TEST(ExitHandle, SaysFalseOnceTheAppHasEnded) {
  Harness h;
  // Lives outside the hook because a handle can only be had from a running App, while the check
  // needs it after that App has gone.
  std::optional<ExitHandle> kept;
  auto result = h.run([&](App& app) -> tovik::Status<> {
    kept.emplace(app.exit_handle());
    app.request_exit(4);
    return tovik::kOk;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 4);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->request_exit(0));
}

// Many threads at once: every call runs on the main thread, the waiting form returns its value,
// each thread's posts run in the order they were made, and the main thread runs inline.
TEST(MainThread, CallsFromManyThreads) {
  Harness h;
  int counter = 0;  // touched only on the main thread, so no lock
  bool off_main = false;
  std::map<int, std::vector<int>> order;
  bool inline_ran = false;
  auto result = h.run([&](App& app) -> tovik::Status<> {
    app.run_on_main([&] { inline_ran = true; });  // would deadlock if it queued
    // The joins need a thread of their own: on the main thread they would block the loop that the
    // workers' call_on_main is waiting for, and neither side could go on.
    std::thread([&app, &counter, &off_main, &order] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
          for (int i = 0; i < 50; ++i) {
            // Capturing by reference is sound because the call waits for its result. The counter
            // is raised before it is returned, so the values run from 1 to 400 and a result of 0
            // or less means the value was not passed back.
            int seen = app.call_on_main([&] {
              off_main |= !app.on_main_thread();
              return ++counter;
            });
            if (seen <= 0) off_main = true;
            // Copies t and i, since a post does not wait and may run after the loop has moved on
            // to the next i.
            app.post_to_main([&, t, i] { order[t].push_back(i); });
          }
        });
      for (auto& th : threads) th.join();
      // Without this wait the exit request could overtake queued posts and leave the recorded
      // sequences short.
      app.run_on_main([] {});  // every post made before it has run
      app.request_exit(0);
    }).detach();
    return tovik::kOk;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(inline_ran);
  EXPECT_EQ(counter, 400);
  EXPECT_FALSE(off_main);
  ASSERT_EQ(order.size(), 8u);
  // Each thread must have left exactly 0 to 49 in rising order, so a lost, doubled or swapped post
  // shows up as a difference.
  std::vector<int> expected(50);
  std::iota(expected.begin(), expected.end(), 0);
  for (auto& [t, seq] : order) EXPECT_EQ(seq, expected) << "thread " << t;
}

// Clearing and then navigating, as a sign-out does from its own thread without waiting for the
// clearing: the page loaded next is sent none of the cleared cookies and finds none of the
// cleared storage. The bulk of stored data makes the clearing take the engine a while.
TEST(Windows, NavigationAfterAClearingFindsNoneOfTheClearedData) {
  HttpServer server(std::map<std::string, std::string>{});
  // Writes 800 records of 256 KiB, 200 MiB in all, and calls note only after the transaction has
  // completed, so all the data is stored before the clearing starts.
  server.pages["/set.html"] = page(R"JS(
    document.cookie = "kept=1; max-age=3600";
    localStorage.setItem("kept", "1");
    await new Promise((resolve, reject) => {
      const open = indexedDB.open("bulk", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("s");
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const tx = open.result.transaction("s", "readwrite");
        for (let i = 0; i < 800; i++) tx.objectStore("s").put(new Uint8Array(256 * 1024).fill(i), i);
        tx.oncomplete = () => { open.result.close(); resolve(); };
        tx.onerror = () => reject(tx.error);
      };
    });
    await note("set");
  )JS");
  server.pages["/after.html"] = page(R"JS(
    report({ cookie: document.cookie, stored: localStorage.getItem("kept") });
  )JS");
  Harness h;
  h.remote_origins = {server.origin()};
  const std::string after = server.origin() + "/after.html";
  h.extra["note"] = [after](Invocation&& call) {
    // Answered first, because the navigation started below replaces the page that is waiting for
    // the answer.
    call.resolve(nullptr);
    auto window = call.window();
    if (!window) return true;
    // The thread outlives this handler, so it takes copies of the window handle and the address.
    std::thread([window = *window, after] {
      (void)window.clear_all_browsing_data();
      (void)window.navigate(*weburl::parse(after));
    }).detach();
    return true;
  };
  auto code = h.run([&](App& app) -> tovik::Status<> {
    WindowSettings settings;
    settings.label = "main";
    settings.url = weburl::parse(server.origin() + "/set.html");
    auto window = app.create_window(std::move(settings));
    if (!window) return tovik::Err_text(window.error());
    return tovik::kOk;
  });
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  std::vector<std::string> sent;
  for (auto& [path, cookie] : server.requests)
    if (path == "/after.html") sent.push_back(cookie);
  // One empty entry means that the page was requested exactly once and without a cookie; a second
  // request would fail the comparison too.
  EXPECT_EQ(sent, std::vector<std::string>{""});
  EXPECT_EQ(h.report["cookie"], "");
  // getItem gives null for a missing key, which arrives as JSON null; the cookie check above
  // expects a string, so it fails if no report came.
  EXPECT_EQ(h.report["stored"], nullptr);
}

// The main window's page calls note twice. The call from index.html starts the worker, which ends
// by navigating to other.html; the call from there records the address and ends the run.
TEST(Windows, RegistryAndOperationsFromAnyThread) {
  Harness h;
  h.pages["/index.html"] = page(R"JS(await note(location.href);)JS");
  h.pages["/other.html"] = page(R"JS(await note(location.href);)JS");
  h.windows = {"main", "second"};
  json out;
  std::vector<WindowEvent> second_events;
  h.extra["note"] = [&](Invocation&& call) {
    std::string href = call.json()->value("value", "");
    call.resolve(nullptr);
    App& app = call.app();
    // The second window loads index.html as well, and its note would otherwise start the worker
    // again.
    if (call.webview_label() != "main") return true;
    if (href.ends_with("/index.html")) {
      // First load: exercise the registry from a worker thread.
      std::thread([&app, &out, &second_events] {
        auto main = app.window("main");
        out["found"] = main.has_value();
        out["missing"] = app.window("nope").has_value();
        WindowSettings again;
        again.label = "main";
        auto dup = app.create_window(std::move(again));
        out["dup"] = dup ? "" : dup.error();
        out["url"] = main->url() ? main->url()->href() : "";
        out["clear"] = main->clear_all_browsing_data().ok();
        out["focus"] = main->focus().ok();
        out["show"] = main->show().ok();
        bool on_main = false;
        // The call is the left operand of &&, so on_main is read only after the function has run
        // on the main thread and set it.
        out["with_webview"] = main->with_webview([&](WebKitWebView* v) {
          on_main = app.on_main_thread() && v == main->webview();
        }).ok() && on_main;
        auto second = Harness::open(app, "second", "index.html");
        out["second"] = second.ok();
        second->on_event([&second_events](WindowEvent e) { second_events.push_back(e); });
        out["labels"] = json::array();
        for (auto& w : app.windows()) out["labels"].push_back(w.label());
        // GTK may be used only on the main thread, and the waiting form makes sure the window is
        // gone before the next lines question its handle.
        app.run_on_main([second = *second] { gtk_widget_destroy(GTK_WIDGET(second.gtk_window())); });
        out["second_open"] = second->is_open();
        out["second_show"] = second->show().ok() ? "" : second->show().error();
        out["second_url"] = second->url().has_value();
        out["second_webview"] = second->with_webview([](WebKitWebView*) {}).ok();
        out["after_close"] = app.window("second").has_value();
        out["navigate"] = main->navigate(*weburl::parse("tovik://localhost/other.html")).ok();
      }).detach();
    } else {
      out["landed"] = href;
      app.request_exit(0);
    }
    return true;
  };
  auto result = h.run();
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(*result, 0);
  EXPECT_EQ(out["found"], true);
  EXPECT_EQ(out["missing"], false);
  EXPECT_EQ(out["dup"], "a window with label `main` already exists");
  EXPECT_EQ(out["url"], "tovik://localhost/index.html");
  EXPECT_EQ(out["clear"], true);
  EXPECT_EQ(out["focus"], true);
  EXPECT_EQ(out["show"], true);
  EXPECT_EQ(out["with_webview"], true);
  EXPECT_EQ(out["second_webview"], false);
  EXPECT_EQ(out["second"], true);
  EXPECT_EQ(out["labels"], json({"main", "second"}));
  EXPECT_EQ(out["second_open"], false);
  EXPECT_EQ(out["second_show"], "window `second` is closed");
  EXPECT_EQ(out["second_url"], false);
  EXPECT_EQ(out["after_close"], false);
  EXPECT_EQ(out["navigate"], true);
  EXPECT_EQ(out["landed"], "tovik://localhost/other.html");
  // Guards back(), which must not be called on an empty vector. The check after it also means that
  // no event follows the destruction.
  ASSERT_FALSE(second_events.empty());
  EXPECT_EQ(second_events.back(), WindowEvent::kDestroyed);
}

// With a window manager on the display, giving one window the focus takes it from the other.
// Each step waits for the event of the step before, so a slow machine only takes longer.
TEST(Windows, FocusEventsReachListeners) {
  Harness h;
  std::vector<std::pair<std::string, WindowEvent>> events;  // main thread only
  // The first gain opens the second window, whose own gain hands the focus back; that makes the
  // second gain here, which ends the run.
  int main_gains = 0;
  auto result = h.run([&](App& app) -> tovik::Status<> {
    auto main = Harness::open(app, "main", "index.html");
    if (!main) return tovik::Err_text(main.error());
    main->on_event([&](WindowEvent e) {
      events.emplace_back("main", e);
      if (e != WindowEvent::kFocusGained) return;
      if (++main_gains == 2) {
        app.request_exit(0);
        return;
      }
      auto second = Harness::open(app, "second", "index.html");
      if (!second) return;
      second->on_event([&](WindowEvent e2) {
        events.emplace_back("second", e2);
        if (e2 == WindowEvent::kFocusGained) (void)app.window("main")->focus();
      });
    });
    return tovik::kOk;
  });
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(*result, 0) << "the focus never came back to the main window";
  auto has = [&](const char* label, WindowEvent e) {
    return std::find(events.begin(), events.end(), std::pair<std::string, WindowEvent>(label, e)) != events.end();
  };
  EXPECT_TRUE(has("main", WindowEvent::kFocusLost));
  EXPECT_TRUE(has("second", WindowEvent::kFocusGained));
  EXPECT_TRUE(has("second", WindowEvent::kFocusLost));
}

TEST(Windows, DefaultIconAndSettings) {
  // Holds 32 × 32 pixels of 4 bytes, 4096 in all. It is static because the context receives only a
  // span and the icon points straight at these bytes, so they must outlive both.
  static const std::vector<uint8_t> pixels(32 * 32 * 4, 0x80);
  Harness h;
  json out;
  Harness::Context extra_context = [](AppContext& ctx) {
    ctx.default_window_icon = {std::span(pixels.data(), pixels.size()), 32, 32};
  };
  h.adjust = extra_context;
  auto result = h.run([&](App& app) -> tovik::Status<> {
    WindowSettings s;
    s.label = "main";
    s.title = "Title ✓";
    // Fractions on both sides of a half: 640.4 must become 640 and 479.6 must become 480, which
    // cutting off the fraction would not give.
    s.inner_size = {640.4, 479.6};
    s.min_inner_size = Size{480, 360};
    s.maximized = true;
    auto w = app.create_window(std::move(s));
    if (!w) return tovik::Err_text(w.error());
    GdkPixbuf* icon = gtk_window_get_icon(w->gtk_window());
    out["icon"] = icon ? json::array({gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon),
                                      gdk_pixbuf_get_pixels(icon) == pixels.data()})
                       : json();
    out["title"] = gtk_window_get_title(w->gtk_window());
    int dw = 0, dh = 0;
    gtk_window_get_default_size(w->gtk_window(), &dw, &dh);
    out["default_size"] = {dw, dh};
    app.post_to_main([&app, &out] {
      // The window manager maximizes in its own time, so the state is read 700 ms later. A C
      // callback cannot capture, so both pointers travel in a heap pair; the callback deletes it
      // and removes its source, so it runs only once.
      g_timeout_add(700, [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<App*, json*>*>(data);
        GtkWindow* gw = pair->first->window("main")->gtk_window();
        (*pair->second)["maximized"] = bool(gtk_window_is_maximized(gw));
        pair->first->request_exit(0);
        delete pair;
        return G_SOURCE_REMOVE;
      }, new std::pair<App*, json*>(&app, &out));
    });
    return tovik::kOk;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(out["icon"], json({32, 32, true}));  // the static pixels themselves, not a copy
  EXPECT_EQ(out["title"], "Title ✓");
  EXPECT_EQ(out["default_size"], json({640, 480}));  // the size it restores to
  EXPECT_EQ(out["maximized"], true);
}

}  // namespace
}  // namespace webshell::testing

namespace webshell::testing {
namespace {

// A thread of the application may still hold a window or a call when run() has returned.
TEST(Windows, HandlesAndCallsOutliveTheApp) {
  Harness h;
  std::optional<Window> kept;
  std::optional<Resolver> pending;
  // The page does not await hold, because the handler never answers it during the run and the
  // script would stop there. The pause gives the call time to arrive before the report.
  h.pages["/index.html"] = page(R"JS(call("hold", {}); await sleep(100); report(1);)JS");
  h.keys.insert("hold");
  h.extra["hold"] = [&](Invocation&& call) {
    // Moves the right to answer out of the call, so that it is still pending when the handler, and
    // later the run, is over.
    pending.emplace(call.take_resolver());
    return true;
  };
  auto result = h.run([&](App& app) -> tovik::Status<> {
    auto w = Harness::open(app, "main", "index.html");
    if (!w) return tovik::Err_text(w.error());
    kept = *w;
    return tovik::kOk;
  });
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(kept && pending);
  // Uses the handles off the main thread, as a late worker would. The join keeps the captured
  // locals alive, and a failed ASSERT inside leaves only this lambda, not the test.
  std::thread([&] {
    auto shown = kept->show();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "the application has ended");
    EXPECT_FALSE(kept->url());
    pending->resolve("too late");  // dropped quietly: nobody is left to read it
  }).join();
  EXPECT_FALSE(kept->is_open());
}

}  // namespace
}  // namespace webshell::testing
