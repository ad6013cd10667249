/*
 * Builds the permission manifests from fixed command lists and expands granted names into the
 * command keys that are allowed or denied. Each command gets an allow and a deny permission; a
 * service's default set names the allow permissions of its default commands, and "core:default"
 * names the default sets of the services. resolve_permissions() follows those references depth
 * first through one Resolver, which gathers the keys of all grants. The links are plain strings,
 * so the builders and the resolver must spell them by the same rules.
 */
#include "permissions.h"

#include <algorithm>
#include <initializer_list>

namespace tovik::config {
namespace {

// Commands in both lists get permissions, but only `defaults` enters the default set, so moving a
// name there from `others` also grants it to the shell through "core:default". The lists merely
// refer to their backing arrays, which live as long as kServices does.
struct ServiceCommands {
  std::string_view service;                           // "window" for manifest "core:window"
  std::initializer_list<std::string_view> defaults;   // in the order of the default set
  std::initializer_list<std::string_view> others;     // commands no default set names
};

// The layer's core services. The default sets are the read-only queries, events, paths,
// images, menus, tray, resources and application information; everything that changes a
// window, a web view or the application has a permission but is granted to nobody.
const ServiceCommands kServices[] = {
    {"app",
     {"version", "name", "webshell_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"},
     {"hide", "show", "default_window_icon", "set_theme", "set_dock_visibility",
      "data_store_identifiers", "remove_data_store"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
      "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
     {}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"},
     {}},
    {"resources", {"close"}, {}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"},
     {}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
     {"create_webview", "create_webview_window", "webview_close", "webview_hide", "webview_show",
      "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
      "set_webview_background_color", "set_webview_auto_resize", "reparent",
      "clear_all_browsing_data", "print"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
      "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
      "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
      "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
      "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
      "scene_identifier", "internal_toggle_maximize"},
     {"create", "close", "destroy", "hide", "show", "set_focus", "set_focusable", "set_title",
      "set_size", "set_position", "set_min_size", "set_max_size", "set_size_constraints",
      "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_decorations",
      "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
      "set_visible_on_all_workspaces", "set_content_protected", "set_fullscreen",
      "set_simple_fullscreen", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible",
      "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "set_icon",
      "set_progress_bar", "set_badge_count", "set_badge_label", "set_overlay_icon",
      "set_title_bar_style", "set_theme", "set_background_color", "set_enabled", "maximize",
      "unmaximize", "toggle_maximize", "minimize", "unminimize", "center",
      "request_user_attention", "start_dragging", "start_resize_dragging"}},
};

// The order of the nine service sets inside "core:default".
constexpr std::string_view kCoreDefaultOrder[] = {"path",    "event", "window",
                                                  "webview", "app",   "image",
                                                  "resources", "menu", "tray"};

// Only underscores change: "allow-" and "tts_speak" give "allow-tts-speak". Commands of one
// manifest must therefore differ in more than '_' against '-', or they would share a permission
// name.
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  name.reserve(prefix.size() + command.size());
  for (char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

// One allow and one deny permission per command.
void add_command_permissions(PermissionManifest& manifest, std::string_view command) {
  std::string allow = permission_name("allow-", command);
  std::string deny = permission_name("deny-", command);
  manifest.permissions[allow] = PermissionEntry{allow, {std::string(command)}, {}};
  manifest.permissions[deny] = PermissionEntry{deny, {}, {std::string(command)}};
}

PermissionSet default_set(std::vector<std::string> members) {
  return PermissionSet{"default", "", std::move(members)};
}

// Splits "manifest:identifier" at the last colon; a bare name belongs to `owner`.
std::pair<std::string_view, std::string_view> split_reference(std::string_view name,
                                                              std::string_view owner) {
  // Manifest names contain colons themselves, so the last one is the divider: "core:app:default"
  // splits into "core:app" and "default". Both parts are views into the arguments and must not
  // outlive them.
  auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return {owner, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// "core:window" with "scale_factor" gives "plugin:window|scale_factor", while "tts_speak" from the
// shell's manifest stays as it is. The command keeps its underscores here, unlike in permission
// names.
std::string command_key(std::string_view manifest, const std::string& command) {
  constexpr std::string_view kCore = "core:";
  if (manifest.substr(0, kCore.size()) != kCore) return command;
  std::string key = "plugin:";
  key.append(manifest.substr(kCore.size()));
  key.push_back('|');
  key.append(command);
  return key;
}

// Collects the commands of several grants into one result. It keeps a reference to the manifests,
// which must outlive it.
class Resolver {
 public:
  explicit Resolver(const PermissionManifests& manifests) : manifests_(manifests) {}

  Status<> grant(std::string_view name, std::string_view owner) {
    auto [manifest_name, identifier] = split_reference(name, owner);
    // The manifest map uses the default comparator, which cannot search by string_view, so the
    // lookup needs a temporary string.
    auto manifest = manifests_.find(std::string(manifest_name));
    if (manifest == manifests_.end())
      return Err_text("unknown permission manifest `" + std::string(manifest_name) + "` in `" +
                      std::string(name) + "`");
    const PermissionManifest& m = manifest->second;
    // The default set is tested before the single permissions, so its identifier wins over an
    // entry of the same name.
    if (m.default_set && m.default_set->identifier == identifier) {
      std::string full = m.name + ":" + std::string(identifier);
      // expanding_ holds the sets still open on the current path, not every set seen, so reaching
      // a set twice by separate branches is allowed. Under "core:default" the path grows by
      // "core:path:default", which is popped again before "core:event:default" is pushed.
      if (std::find(expanding_.begin(), expanding_.end(), full) != expanding_.end())
        return Err_text("permission set `" + full + "` contains itself");
      expanding_.push_back(full);
      for (const std::string& member : m.default_set->permissions) {
        auto status = grant(member, m.name);
        // Leaving early keeps the open sets in expanding_, so a resolver must not be used again
        // after an error; resolve_permissions() stops at the first one.
        if (!status) return status;
      }
      expanding_.pop_back();
      return kOk;
    }
    auto entry = m.permissions.find(std::string(identifier));
    if (entry == m.permissions.end())
      return Err_text("unknown permission `" + std::string(identifier) + "` in manifest `" +
                      m.name + "`");
    // The results are sets, so a command reached through several permissions is recorded once.
    for (const std::string& command : entry->second.allowed_commands)
      out_.allowed.insert(command_key(m.name, command));
    for (const std::string& command : entry->second.denied_commands)
      out_.denied.insert(command_key(m.name, command));
    return kOk;
  }

  // Moves the result out, so it is to be called once, after the last grant.
  ResolvedCommands take() { return std::move(out_); }

 private:
  const PermissionManifests& manifests_;
  std::vector<std::string> expanding_;
  ResolvedCommands out_;
};

}  // namespace

// Both build_permission_manifests() and granted_permissions() read this list, so a name added here
// gets its permissions and is granted to the shell at the same time.
const std::vector<std::string_view>& app_command_names() {
  static const std::vector<std::string_view> names = {
      "pelu_devtools",         "pelu_private_window",      "pelu_set_options",
      "tovik_gate_open",       "tovik_gate_show",          "tovik_open_app_window",
      "tovik_open_window",     "tovik_signin_forget",      "tovik_signin_forget_here",
      "tovik_signin_mint",     "tovik_signin_share",       "tovik_signin_state",
      "tovik_update_begin",    "tovik_update_chunk",       "tovik_update_install",
      "tts_available",         "tts_speak",                "tts_stop"};
  return names;
}

PermissionManifests build_permission_manifests() {
  PermissionManifests manifests;

  // Without a default set, each of the shell's permissions has to be granted by its own name.
  PermissionManifest app{kAppManifest, std::nullopt, {}};
  for (std::string_view command : app_command_names()) add_command_permissions(app, command);
  // The map entry copies its key before the manifest is moved into its value, so the name is still
  // intact when it is read.
  manifests.emplace(app.name, std::move(app));

  std::vector<std::string> core_members;
  // Each service named in this order needs a row in kServices, or resolving "core:default" fails
  // on an unknown manifest. The manifests themselves may be added later, as references are looked
  // up only during resolution.
  for (std::string_view service : kCoreDefaultOrder)
    core_members.push_back("core:" + std::string(service) + ":default");
  manifests.emplace("core", PermissionManifest{"core", default_set(std::move(core_members)), {}});

  for (const ServiceCommands& service : kServices) {
    PermissionManifest manifest{"core:" + std::string(service.service), std::nullopt, {}};
    std::vector<std::string> members;
    for (std::string_view command : service.defaults) {
      add_command_permissions(manifest, command);
      // Bare names are enough here, because the resolver passes the set's own manifest as the
      // owner of its members.
      members.push_back(permission_name("allow-", command));
    }
    for (std::string_view command : service.others) add_command_permissions(manifest, command);
    manifest.default_set = default_set(std::move(members));
    manifests.emplace(manifest.name, std::move(manifest));
  }
  return manifests;
}

std::vector<std::string> granted_permissions() {
  std::vector<std::string> grants = {"core:default"};
  for (std::string_view command : app_command_names())
    grants.push_back(std::string(kAppManifest) + ":" + permission_name("allow-", command));
  return grants;
}

Result<ResolvedCommands> resolve_permissions(const PermissionManifests& manifests,
                                             const std::vector<std::string>& grants) {
  Resolver resolver(manifests);
  for (const std::string& name : grants) {
    // A top-level grant belongs to no set that could supply an owner, so it must name its manifest
    // in full. The first failure drops everything collected so far.
    auto status = resolver.grant(name, "");
    if (!status) return Err{status.error()};
  }
  return resolver.take();
}

}  // namespace tovik::config
