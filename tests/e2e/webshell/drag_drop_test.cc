#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "fake_pointer.h"
#include "harness.h"

namespace webshell::testing {
namespace {

using nlohmann::json;

// A real drag through the X server: a window of this process offers a file, the pointer is
// pressed on it, moved onto the layer's window and released there.
struct Drag {
  App* app = nullptr;
  GtkWidget* source = nullptr;
  int step = 0;
  int sx = 0, sy = 0, tx = 0, ty = 0;  // root coordinates of both centres

  static void move(int rx, int ry) { fake_pointer_move(rx, ry); }
  static void button(bool press) { fake_pointer_button(press); }
  static void centre(GtkWidget* w, int& x, int& y) {
    gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
    x += gtk_widget_get_allocated_width(w) / 2;
    y += gtk_widget_get_allocated_height(w) / 2;
  }
  // One step every 50 ms; false once the drop is done.
  bool tick() {
    auto window = app->window("main");
    if (!window || !window->gtk_window()) return false;  // the run is ending
    GtkWidget* target = GTK_WIDGET(window->gtk_window());
    if (step == 0) {
      centre(source, sx, sy);
      centre(target, tx, ty);
      move(sx, sy);
    } else if (step == 1) {
      button(true);
    } else if (step <= 21) {
      move(sx + (tx - sx) * (step - 1) / 20, sy + (ty - sy) * (step - 1) / 20);
    } else if (step == 26) {
      button(false);
      return false;
    }
    ++step;
    return true;
  }
};

class NativeDragDrop : public ::testing::TestWithParam<bool> {};

TEST_P(NativeDragDrop, FileDropsGoToTheLayerOrToThePage) {
  const bool native = GetParam();
  Harness h;
  h.pages["/index.html"] = page(R"JS(
    addEventListener("dragover", e => e.preventDefault());
    addEventListener("drop", e => { e.preventDefault(); note("page drop"); });
    await call("echo", {});
    await note("loaded");
  )JS");
  std::vector<WindowEvent> events;
  Drag drag;
  // Once either side took the drop, wait a little for the other side, which must stay quiet.
  bool ending = false;
  auto end_soon = [&ending](App& app) {
    if (std::exchange(ending, true)) return;
    g_timeout_add(500, [](gpointer a) -> gboolean {
      static_cast<App*>(a)->request_exit(0);
      return G_SOURCE_REMOVE;
    }, &app);
  };
  h.extra["note"] = [&](Invocation&& call) {
    std::string what = call.json()->value("value", "");
    call.resolve(nullptr);
    h.notes.push_back(what);
    if (what == "page drop") end_soon(call.app());
    if (what != "loaded") return true;
    drag.app = &call.app();
    g_timeout_add(50, [](gpointer d) -> gboolean { return static_cast<Drag*>(d)->tick(); }, &drag);
    return true;
  };
  auto result = h.run([&](App& app) -> tovik::Status<> {
    drag.source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(drag.source), 200, 200);
    gtk_window_move(GTK_WINDOW(drag.source), 0, 0);
    GtkTargetEntry uris{const_cast<char*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(drag.source, GDK_BUTTON1_MASK, &uris, 1, GDK_ACTION_COPY);
    using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
    DataGet offer = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
      const char* list[] = {"file:///tmp/dropped.txt", nullptr};
      gtk_selection_data_set_uris(data, const_cast<char**>(list));
    };
    g_signal_connect(drag.source, "drag-data-get", G_CALLBACK(offer), nullptr);
    gtk_widget_show_all(drag.source);
    WindowSettings s;
    s.label = "main";
    s.native_drag_drop = native;
    s.inner_size = {500, 400};
    auto w = app.create_window(std::move(s));
    if (!w) return tovik::Err_text(w.error());
    gtk_window_move(w->gtk_window(), 400, 300);
    show_console(*w);
    w->on_event([&](WindowEvent e) {
      events.push_back(e);
      if (e == WindowEvent::kFileDrop) end_soon(app);
    });
    return tovik::kOk;
  });
  if (drag.source) gtk_widget_destroy(drag.source);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(*result, 0) << "nobody took the drop";
  bool layer_took = std::count(events.begin(), events.end(), WindowEvent::kFileDrop) > 0;
  bool page_took = std::count(h.notes.begin(), h.notes.end(), json("page drop")) > 0;
  EXPECT_EQ(layer_took, native) << h.notes.dump();
  EXPECT_EQ(page_took, !native) << h.notes.dump();
}

INSTANTIATE_TEST_SUITE_P(OnOff, NativeDragDrop, ::testing::Bool());

}  // namespace
}  // namespace webshell::testing
