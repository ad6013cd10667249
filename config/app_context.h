// The application's built-in configuration: identity, window icon, fallback start page and
// the capability table, assembled once at start-up for the web-view layer.
#pragma once

#include <string_view>

#include "assets.h"
#include "tovik/build_settings.h"
#include "webshell/webshell.h"

namespace tovik::config {

inline constexpr std::string_view PRODUCT_NAME = "Tovik-velmar";
inline constexpr std::string_view VERSION_TEXT = "1.0.0";
inline constexpr std::string_view APP_IDENTIFIER = settings::kAppIdentifier;
inline constexpr std::string_view AUTHORS = "Tovik";
inline constexpr std::string_view DESCRIPTION = "Tovik desktop standalone \u2014 velmar";
inline constexpr std::string_view PACKAGE_NAME = "tovik_velmar";
inline constexpr std::string_view FRONTEND_DIR = "../dist-stub";
inline constexpr std::string_view BUNDLE_ICONS[] = {"32x32.png", "128x128.png", "128x128@2x.png",
                                                    "icon.png", "icon.ico"};
inline constexpr int WINDOW_ICON_SIZE = 32;

webshell::ShellConfig shell_config();

// The name and the semantic version parsed from VERSION_TEXT; a version that does not parse
// is a fault of the build: the message goes to standard error and the process aborts.
webshell::AppIdentity app_identity();

// The static pixels of icons/32x32.png.
webshell::WindowIcon default_window_icon();

// Takes over the asset table and builds the rest of the record from built-in data. Aborts on a
// built-in value that does not parse; has no other failure.
webshell::AppContext build_app_context(EmbeddedAssetTable assets);

}  // namespace tovik::config
