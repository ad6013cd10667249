// What the application hands the layer when it builds: configuration, assets, icon,
// identity, the capability check and the page-side scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovik/result.h"
#include "webshell/access.h"

namespace webshell {

using Bytes = std::vector<uint8_t>;

struct ShellConfig {
  std::string product_name;
  std::string version;
  // Names the application to the desktop: every window carries it as its Wayland app id, so
  // it should be the file ID of the application's menu entry (<identifier>.desktop). One that
  // is no application ID (dot-separated names of letters, digits, _ and -) is refused with a
  // line on standard error, and the windows then go by the program's name; "" asks for none.
  std::string identifier;
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  bool global_api = true;  // install `global_api_scripts` into every page (top frame)
};

// The pages the layer serves on its local scheme ("tovik://localhost/<path>").
// Read from the main thread and from whatever thread serves a request: must be thread-safe
// for concurrent reads after setup().
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() {}
  // The decoded content of `path` ("/index.html"), a new buffer each call; nothing when the
  // provider holds no such path or its bytes do not decode.
  virtual std::optional<Bytes> get(std::string_view path) const = 0;
  // Every entry as (path, stored bytes), stored form (for example compressed).
  virtual void iterate(
      const std::function<void(std::string_view path, std::span<const uint8_t> stored)>& visit)
      const = 0;
  // Content-security-policy hashes for a page: global ones, then the page's own.
  virtual std::vector<std::string> hashes_for(std::string_view path) const = 0;
};

// Static pixels, referenced and never copied: 4 bytes a pixel (R, G, B, A), rows top down.
struct WindowIcon {
  std::span<const uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // "" when none
  std::string build;        // "" when none
  // "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
  static tovik::Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

struct AppIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  ShellConfig config;
  std::unique_ptr<AssetProvider> assets;  // may be null: every local path is then 404
  WindowIcon default_window_icon;         // on every window without its own; empty = none
  AppIdentity identity;
  std::unique_ptr<CommandAccess> access;  // null refuses every command
  // Page scripts installed when `config.global_api` is on; normally { global_api_script() }.
  std::vector<std::string_view> global_api_scripts;
};

// The page-side API: `window.__TOVIK_SHELL__` with `core.invoke(cmd, args)` (a promise:
// resolves with the JSON answer, rejects with the error text; `args` may be an object, or an
// ArrayBuffer / typed array sent as raw bytes), `event.listen(name, handler)` -> promise of
// an id, `event.unlisten(name, id)`, `event.emit(name, payload)`.
std::string_view global_api_script();

}  // namespace webshell
