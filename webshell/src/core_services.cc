/*
 * Answers the built-in `plugin:` commands: application facts, events, path operations, and window
 * and monitor queries. serve_core splits the command key and hands the rest to the serve_ function
 * of that service. Those functions share one contract: true means the call has been resolved or
 * rejected, false means it is untouched and the caller may still answer it. Arguments are read
 * through Args, whose failures carry the finished rejection text, so a handler passes them to
 * reject as they are. Listeners live in the EventRegistry kept as application state.
 */
#include "core_services.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <climits>
#include <map>

#include "events.h"
#include "gobj.h"
#include "path_ops.h"
#include "webshell/app.h"

namespace webshell::detail {
namespace {

using nlohmann::json;

// Reading arguments: a failure is the rejection text.
class Args {
 public:
  // Keeps a reference to the call, so an Args must not outlive it; the command name is there for
  // the error texts.
  Args(const Invocation& call, std::string command) : call_(call), command_(std::move(command)) {}

  // The lookup the typed readers build on. A key that is absent, a key set to null and a body that
  // is not an object all count as missing: an error when required, else a null pointer inside a
  // successful result. A bytes payload fails even for an optional key. The pointer leads into the
  // call's own JSON, so it is good only while that payload stays in place.
  tovik::Result<const json*> value(const char* key, bool required) const {
    if (call_.bytes())
      return fail(key, "command " + command_ + " expected a value for key " + key +
                           " but the IPC call used a bytes payload");
    const json* body = call_.json();
    const json* found = nullptr;
    if (body && body->is_object()) {
      auto it = body->find(key);
      if (it != body->end() && !it->is_null()) found = &*it;
    }
    if (!found && required) return fail(key, "command " + command_ + " missing required key " + key);
    return found;
  }
  // A successful required lookup is never a null pointer, which is why the value is dereferenced
  // here without another check.
  tovik::Result<std::string> string(const char* key) const {
    auto v = value(key, true);
    if (!v) return tovik::Err_text(v.error());
    if (!(*v)->is_string()) return fail(key, mismatch(**v, "a string"));
    return (*v)->get<std::string>();
  }
  // Has two layers: the outer result tells whether the argument was acceptable, the inner optional
  // whether it was given. A value of the wrong type is an error, not an absence.
  tovik::Result<std::optional<std::string>> optional_string(const char* key) const {
    auto v = value(key, false);
    if (!v) return tovik::Err_text(v.error());
    if (!*v) return std::optional<std::string>();
    if (!(*v)->is_string()) return fail(key, mismatch(**v, "a string"));
    return std::optional<std::string>((*v)->get<std::string>());
  }
  // One item that is not a string fails the whole list, and the text then names the item's type
  // rather than "array". An empty array is accepted.
  tovik::Result<std::vector<std::string>> strings(const char* key) const {
    auto v = value(key, true);
    if (!v) return tovik::Err_text(v.error());
    if (!(*v)->is_array()) return fail(key, mismatch(**v, "a sequence"));
    std::vector<std::string> out;
    for (auto& item : **v) {
      if (!item.is_string()) return fail(key, mismatch(item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  tovik::Result<int64_t> integer(const char* key) const {
    auto v = value(key, true);
    if (!v) return tovik::Err_text(v.error());
    if (!(*v)->is_number_integer()) return fail(key, mismatch(**v, "i64"));
    // The JSON library keeps large positive integers as unsigned, and reading one as int64_t would
    // wrap to a negative number. So 9223372036854775807 passes and 9223372036854775808 is refused.
    // A value written as 1.0 is a float and has already failed the check above.
    if ((*v)->is_number_unsigned() && (*v)->get<uint64_t>() > uint64_t(INT64_MAX))
      return fail(key, mismatch(**v, "i64"));
    return (*v)->get<int64_t>();
  }
  // Takes integers as well as floats, so a page may send 10 or 10.5.
  tovik::Result<double> number(const char* key) const {
    auto v = value(key, true);
    if (!v) return tovik::Err_text(v.error());
    if (!(*v)->is_number()) return fail(key, mismatch(**v, "f64"));
    return (*v)->get<double>();
  }
  // Unlike the other readers this one cannot fail: a missing key or a body that is no object gives
  // JSON null, so an event may be emitted without a payload. The value is copied out of the call.
  json payload_or_null(const char* key) const {
    const json* body = call_.json();
    if (!body || !body->is_object()) return nullptr;
    auto it = body->find(key);
    return it == body->end() ? json() : *it;
  }

 private:
  static std::string mismatch(const json& found, const char* expected) {
    return std::string("invalid type: ") + found.type_name() + ", expected " + expected;
  }
  // Puts the argument and command in front of the detail. Without its key, `listen` yields:
  // invalid args `event` for command `listen`: command listen missing required key event.
  tovik::Err<std::string> fail(const char* key, const std::string& detail) const {
    return {"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail};
  }
  const Invocation& call_;
  std::string command_;
};

// Turns a result into the call's answer, success into resolve and error into reject. It returns
// true either way, since a rejected call is an answered one.
template <class T>
bool answer(Invocation& call, tovik::Result<T> result) {
  if (result) call.resolve(json(std::move(*result)));
  else call.reject(result.error());
  return true;
}

// Returns true although the service is missing: the call has its answer, and false would let the
// caller go on to reject it as not found.
bool unavailable(Invocation& call, const std::string& service) {
  call.reject(service + " service is not available in this shell");
  return true;
}

// ---- app ----

bool serve_app(Invocation& call, const std::string& cmd) {
  App& app = call.app();
  const AppContext& ctx = app.context();
  if (cmd == "name") return call.resolve(ctx.identity.name), true;
  if (cmd == "version") return call.resolve(ctx.identity.version.to_string()), true;
  if (cmd == "identifier") return call.resolve(ctx.config.identifier), true;
  if (cmd == "bundle_type")
    return call.resolve(app.environment().appimage ? json("appimage") : json()), true;
  if (cmd == "supports_multiple_windows") return call.resolve(true), true;
  // The constant holds a full command key, while cmd arrives without the "plugin:app|" part, so
  // those 11 characters are cut off before comparing.
  if (cmd == std::string_view(kLayerVersionKey).substr(std::string_view("plugin:app|").size()))
    return call.resolve(std::string(layer_version())), true;
  if (cmd == "register_listener" || cmd == "remove_listener") {
    Args args(call, cmd);
    auto event = args.string("event");
    if (!event) return call.reject(event.error()), true;
    auto id = args.integer("handler");
    if (!id) return call.reject(id.error()), true;
    auto* events = app.state<EventRegistry>();
    // These listeners share the registry with the event service and are set apart by the "app:"
    // prefix. Registering "theme" stores "app:theme", so removal must add the same prefix, and an
    // event emitted as "app:theme" reaches this listener.
    if (cmd == "register_listener") events->listen(call.webview_label(), "app:" + *event, *id);
    else events->unlisten(call.webview_label(), "app:" + *event, *id);
    return call.resolve(nullptr), true;
  }
  return false;
}

// ---- event ----

bool serve_event(Invocation& call, const std::string& cmd) {
  App& app = call.app();
  Args args(call, cmd);
  // Checked before any argument is read, so that an unknown command returns false instead of being
  // rejected for a missing `event`.
  if (cmd != "listen" && cmd != "unlisten" && cmd != "emit" && cmd != "emit_to") return false;
  auto event = args.string("event");
  if (!event) return call.reject(event.error()), true;
  if (!valid_event_name(*event)) {
    call.reject("invalid event name `" + *event +
                "`: use letters, digits and the characters - / : _");
    return true;
  }
  auto* events = app.state<EventRegistry>();
  if (cmd == "listen") {
    auto id = args.integer("handler");
    if (!id) return call.reject(id.error()), true;
    events->listen(call.webview_label(), *event, *id);
    // The page's handler id doubles as the event id: what listen resolves to is what unlisten
    // expects as `eventId`.
    return call.resolve(*id), true;
  }
  if (cmd == "unlisten") {
    auto id = args.integer("eventId");
    if (!id) return call.reject(id.error()), true;
    events->unlisten(call.webview_label(), *event, *id);
    return call.resolve(nullptr), true;
  }
  json payload = args.payload_or_null("payload");
  std::string event_json = json(*event).dump();
  // Invalid UTF-8 in the payload is replaced; the default error handler would throw from dump.
  std::string payload_json = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  std::optional<std::string> target;
  if (cmd == "emit_to") {
    auto label = args.string("target");
    if (!label) return call.reject(label.error()), true;
    target = *label;
  }
  // Without a target the event goes to all windows listening for it, the sender's included.
  // Delivery reports nothing back, so an emit_to whose label matches no window still resolves with
  // null.
  deliver_event(app, *event, event_json, payload_json, target);
  return call.resolve(nullptr), true;
}

// ---- path ----

tovik::Result<std::string> base_directory(const std::string& name, const AppContext& ctx) {
  // GLib returns null for a special directory that is not set up, so these names can fail where
  // the other known names do not.
  auto user = [](GUserDirectory d) -> tovik::Result<std::string> {
    const char* dir = g_get_user_special_dir(d);
    if (!dir) return tovik::Err_text("the directory is not configured for this user");
    return std::string(dir);
  };
  const std::string& id = ctx.config.identifier;
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
  if (name == "runtime") return std::string(g_get_user_runtime_dir());
  if (name == "appCache") return join_paths({g_get_user_cache_dir(), id});
  if (name == "appConfig") return join_paths({g_get_user_config_dir(), id});
  if (name == "appData" || name == "appLocalData") return join_paths({g_get_user_data_dir(), id});
  // Logs sit below the application's data directory: the identifier org.example.app gives the
  // parts data directory, "org.example.app" and "logs".
  if (name == "appLog") return join_paths({g_get_user_data_dir(), id, "logs"});
  if (name == "desktop") return user(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return user(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return user(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "audio") return user(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return user(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return user(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return user(G_USER_DIRECTORY_TEMPLATES);
  if (name == "video") return user(G_USER_DIRECTORY_VIDEOS);
  return tovik::Err_text("unknown base directory `" + name + "`");
}

bool serve_path(Invocation& call, const std::string& cmd) {
  Args args(call, cmd);
  if (cmd == "join" || cmd == "resolve") {
    auto parts = args.strings("paths");
    if (!parts) return call.reject(parts.error()), true;
    if (cmd == "join") return call.resolve(join_paths(*parts)), true;
    // The working directory is needed by `resolve` alone, so `join` has answered before it is
    // fetched and cannot fail on it.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return call.reject("the current directory is unknown"), true;
    return call.resolve(resolve_paths(*parts, cwd)), true;
  }
  if (cmd == "resolve_directory") {
    auto dir = args.string("directory");
    if (!dir) return call.reject(dir.error()), true;
    auto rest = args.optional_string("path");
    if (!rest) return call.reject(rest.error()), true;
    auto base = base_directory(*dir, call.app().context());
    if (!base) return call.reject(base.error()), true;
    // A missing or null path gives the base directory unchanged, while an empty string still goes
    // through join_paths.
    return call.resolve(*rest ? join_paths({*base, **rest}) : *base), true;
  }
  static const char* kOnePath[] = {"normalize", "basename", "dirname", "extname", "is_absolute"};
  // Commands outside this list must leave the call unanswered, so the name is tested before `path`
  // is demanded. A command added below has to be listed here too, or it is never reached.
  if (std::find(std::begin(kOnePath), std::end(kOnePath), cmd) == std::end(kOnePath)) return false;
  auto path = args.string("path");
  if (!path) return call.reject(path.error()), true;
  if (cmd == "normalize") return call.resolve(normalize_path(*path)), true;
  if (cmd == "is_absolute") return call.resolve(is_absolute_path(*path)), true;
  if (cmd == "dirname") return answer(call, path_dirname(*path));
  if (cmd == "extname") return answer(call, path_extname(*path));
  // What remains here is `basename`; a missing `ext` is passed on as an empty string.
  auto ext = args.optional_string("ext");
  if (!ext) return call.reject(ext.error()), true;
  return answer(call, path_basename(*path, ext->value_or("")));
}

// ---- window and web view ----

json size_json(int w, int h, int scale) { return {{"width", w * scale}, {"height", h * scale}}; }
// GTK measures in logical pixels and the page is given device pixels: 800 by 600 at scale 2 is
// reported as 1600 by 1200, and positions are multiplied alike.
json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// A null monitor becomes JSON null, so callers may pass on what GDK returns, for instance when no
// primary monitor is set.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json()},
          {"size", size_json(r.width, r.height, scale)},
          {"position", position_json(r.x, r.y, scale)},
          {"scaleFactor", scale}};
}

// A window that is not yet realized has no GdkWindow; it reports no state flags, so it counts as
// neither fullscreen, minimized nor above others.
GdkWindowState gdk_state(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

// Serves both the window and the webview service. Commands that concern no particular window come
// first, and most of them answer under either service; the rest pass through the table below, then
// find their window by label.
bool serve_window(Invocation& call, const std::string& cmd, bool webview_service) {
  App& app = call.app();
  Args args(call, cmd);
  if (cmd == "get_all_windows") {
    json labels = json::array();
    for (auto& w : app.windows()) labels.push_back(w.label());
    return call.resolve(labels), true;
  }
  if (cmd == "get_all_webviews") {
    json views = json::array();
    // A window holds one web view under the same label, so both fields carry the same text.
    for (auto& w : app.windows()) views.push_back({{"label", w.label()}, {"windowLabel", w.label()}});
    return call.resolve(views), true;
  }
  if (cmd == "activity_name" || cmd == "scene_identifier")
    return call.reject(cmd + " is only available on mobile platforms"), true;
  if (webview_service && cmd == "internal_toggle_devtools")
    return call.reject("developer tools are not available in this shell"), true;
  if (cmd == "available_monitors") {
    json list = json::array();
    GdkDisplay* display = gdk_display_get_default();
    // Testing the display in the loop condition makes the answer an empty list when there is none.
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return call.resolve(list), true;
  }
  if (cmd == "primary_monitor") {
    GdkDisplay* display = gdk_display_get_default();
    return call.resolve(display ? monitor_json(gdk_display_get_primary_monitor(display)) : json()), true;
  }
  if (cmd == "cursor_position") {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return call.reject("no pointer device"), true;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return call.resolve(position_json(x, y, 1)), true;
  }
  if (cmd == "monitor_from_point") {
    auto x = args.number("x");
    if (!x) return call.reject(x.error()), true;
    auto y = args.number("y");
    if (!y) return call.reject(y.error()), true;
    GdkDisplay* display = gdk_display_get_default();
    return call.resolve(display ? monitor_json(gdk_display_get_monitor_at_point(display, int(*x), int(*y))) : json()), true;
  }

  // The number tells which service owns the command: 0 for window, 1 for webview, so `title` asked
  // of the webview service stays unanswered. A name listed here needs its own branch below,
  // because whatever falls through all branches toggles the window's maximized state.
  static const std::map<std::string, int, std::less<>> kWindowQueries = {
      {"title", 0}, {"is_maximized", 0}, {"is_focused", 0}, {"is_visible", 0}, {"inner_size", 0},
      {"outer_size", 0}, {"inner_position", 0}, {"outer_position", 0}, {"scale_factor", 0},
      {"is_fullscreen", 0}, {"is_minimized", 0}, {"is_resizable", 0}, {"is_decorated", 0},
      {"is_closable", 0}, {"is_maximizable", 0}, {"is_minimizable", 0}, {"is_always_on_top", 0},
      {"is_enabled", 0}, {"theme", 0}, {"current_monitor", 0}, {"internal_toggle_maximize", 0},
      {"webview_size", 1}, {"webview_position", 1}};
  auto known = kWindowQueries.find(cmd);
  if (known == kWindowQueries.end() || known->second != (webview_service ? 1 : 0)) return false;

  auto label = args.optional_string("label");
  if (!label) return call.reject(label.error()), true;
  // Without a label the query is about the window that made the call.
  std::string target = label->value_or(call.webview_label());
  auto window = app.window(target);
  GtkWindow* w = window ? window->gtk_window() : nullptr;
  // Covers an unknown label as well as a window whose GTK window is gone; the code below uses the
  // pointer unchecked.
  if (!w) return call.reject("window not found: " + target), true;
  GtkWidget* widget = GTK_WIDGET(w);
  int scale = gtk_widget_get_scale_factor(widget);
  GdkWindowState state = gdk_state(w);

  if (cmd == "webview_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(window->webview()), &a);
    return call.resolve(size_json(a.width, a.height, scale)), true;
  }
  if (cmd == "webview_position") return call.resolve(position_json(0, 0, scale)), true;
  // GTK returns null for a window that was never given a title, and a std::string cannot be built
  // from null.
  if (cmd == "title") return call.resolve(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : "")), true;
  if (cmd == "is_maximized") return call.resolve(bool(gtk_window_is_maximized(w))), true;
  if (cmd == "is_focused") return call.resolve(bool(gtk_window_has_toplevel_focus(w))), true;
  if (cmd == "is_visible") return call.resolve(bool(gtk_widget_get_visible(widget))), true;
  if (cmd == "scale_factor") return call.resolve(double(scale)), true;
  if (cmd == "is_fullscreen") return call.resolve(bool(state & GDK_WINDOW_STATE_FULLSCREEN)), true;
  if (cmd == "is_minimized") return call.resolve(bool(state & GDK_WINDOW_STATE_ICONIFIED)), true;
  if (cmd == "is_always_on_top") return call.resolve(bool(state & GDK_WINDOW_STATE_ABOVE)), true;
  if (cmd == "is_resizable" || cmd == "is_maximizable") return call.resolve(bool(gtk_window_get_resizable(w))), true;
  if (cmd == "is_decorated") return call.resolve(bool(gtk_window_get_decorated(w))), true;
  if (cmd == "is_closable") return call.resolve(bool(gtk_window_get_deletable(w))), true;
  if (cmd == "is_minimizable") return call.resolve(true), true;
  if (cmd == "is_enabled") return call.resolve(bool(gtk_widget_is_sensitive(widget))), true;
  if (cmd == "inner_size" || cmd == "outer_size") {
    int width = 0, height = 0;
    GdkWindow* g = gtk_widget_get_window(widget);
    // The frame extents include the window manager's decorations. Before the window is realized
    // there is no GdkWindow to ask, so the outer size falls back to the inner one.
    if (cmd == "outer_size" && g) {
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      width = r.width, height = r.height;
    } else {
      gtk_window_get_size(w, &width, &height);
    }
    return call.resolve(size_json(width, height, scale)), true;
  }
  if (cmd == "inner_position" || cmd == "outer_position") {
    int x = 0, y = 0;
    GdkWindow* g = gtk_widget_get_window(widget);
    // Same choice as for the size: the frame's corner if there is a GdkWindow, else the position
    // GTK keeps for the window.
    if (cmd == "outer_position" && g) {
      GdkRectangle r;
      gdk_window_get_frame_extents(g, &r);
      x = r.x, y = r.y;
    } else {
      gtk_window_get_position(w, &x, &y);
    }
    return call.resolve(position_json(x, y, scale)), true;
  }
  if (cmd == "theme") {
    gboolean dark = FALSE;
    // This setting belongs to the whole process, so windows all get the same answer whichever
    // label was given.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return call.resolve(dark ? "dark" : "light"), true;
  }
  if (cmd == "current_monitor") {
    GdkWindow* g = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_display_get_default();
    return call.resolve(g && display ? monitor_json(gdk_display_get_monitor_at_window(display, g)) : json()), true;
  }
  // internal_toggle_maximize
  if (gtk_window_get_resizable(w)) {
    // A window that cannot be resized is left as it is, in line with `is_maximizable`, and the
    // call still resolves with null.
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  }
  return call.resolve(nullptr), true;
}

}  // namespace

// Splits a key such as "plugin:window|title" into the service "window" and the command "title". A
// key without the prefix or the bar returns false, as does an unknown service, leaving the answer
// to the caller.
bool serve_core(Invocation& call) {
  const std::string& key = call.command();
  static constexpr std::string_view kPrefix = "plugin:";
  if (key.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  size_t bar = key.find('|', kPrefix.size());
  if (bar == std::string::npos) return false;
  std::string service = key.substr(kPrefix.size(), bar - kPrefix.size());
  std::string cmd = key.substr(bar + 1);
  if (service == "app") return serve_app(call, cmd);
  if (service == "event") return serve_event(call, cmd);
  if (service == "path") return serve_path(call, cmd);
  if (service == "window") return serve_window(call, cmd, false);
  if (service == "webview") return serve_window(call, cmd, true);
  // These services are known but not offered, so their calls are rejected by name whatever the
  // command.
  if (service == "image" || service == "menu" || service == "resources" || service == "tray")
    return unavailable(call, service);
  return false;
}

}  // namespace webshell::detail
