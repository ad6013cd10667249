/*
 * Assembles the record the web-view layer starts from, out of constants and embedded data.
 * build_app_context() drives the rest: it takes ownership of the asset table, fills in
 * configuration, identity and icon, and turns freshly built permission manifests into the
 * capability table. The manifests are local to that call, so nothing but the table made from them
 * is kept.
 */
#include "app_context.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "capability/capability_table.h"
#include "capability/permissions.h"
#include "embedded_data.h"

namespace tovik::config {

webshell::ShellConfig shell_config() {
  webshell::ShellConfig config;
  config.product_name = PRODUCT_NAME;
  config.version = VERSION_TEXT;
  config.identifier = APP_IDENTIFIER;
  config.frontend_dir = FRONTEND_DIR;
  config.bundle_icons.assign(std::begin(BUNDLE_ICONS), std::end(BUNDLE_ICONS));
  config.global_api = true;
  return config;
}

webshell::AppIdentity app_identity() {
  auto version = webshell::SemVer::parse(VERSION_TEXT);
  if (!version) {
    // A string_view carries its length and does not promise a terminating null, so the precision
    // argument bounds what is printed.
    std::fprintf(stderr, "the built-in version \"%.*s\" does not parse: %s\n",
                 static_cast<int>(VERSION_TEXT.size()), VERSION_TEXT.data(),
                 version.error().c_str());
    std::fflush(stderr);
    std::abort();
  }
  webshell::AppIdentity identity;
  identity.name = PRODUCT_NAME;
  identity.version = std::move(*version);
  identity.authors = AUTHORS;
  identity.description = DESCRIPTION;
  identity.package_name = PACKAGE_NAME;
  return identity;
}

webshell::WindowIcon default_window_icon() {
  // At four bytes a pixel a 32 x 32 image takes 4096 bytes, so the embedded pixels and
  // WINDOW_ICON_SIZE must change together.
  return {std::span<const uint8_t>(kWindowIconRgba, kWindowIconRgbaSize), WINDOW_ICON_SIZE,
          WINDOW_ICON_SIZE};
}

webshell::AppContext build_app_context(EmbeddedAssetTable assets) {
  webshell::AppContext context;
  context.config = shell_config();
  context.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));
  context.identity = app_identity();
  // The manifests only feed the table: the layer decides every call on the table alone.
  PermissionManifests manifests = build_permission_manifests();
  context.access = build_capability_table(manifests);
  context.default_window_icon = default_window_icon();
  context.global_api_scripts = {webshell::global_api_script()};
  return context;
}

}  // namespace tovik::config
