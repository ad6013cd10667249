#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_context.h"

namespace tovik::config {
namespace {

const std::string kIconDir = TOVIK_ICON_DIR;

TEST(AppIdentity, VersionIsPlainOneZeroZero) {
  webshell::AppIdentity identity = app_identity();
  EXPECT_EQ(identity.name, "Tovik-velmar");
  EXPECT_EQ(identity.version.major, 1u);
  EXPECT_EQ(identity.version.minor, 0u);
  EXPECT_EQ(identity.version.patch, 0u);
  EXPECT_TRUE(identity.version.pre_release.empty());
  EXPECT_TRUE(identity.version.build.empty());
  EXPECT_EQ(identity.version.to_string(), "1.0.0");
  EXPECT_EQ(identity.description, "Tovik desktop standalone \xE2\x80\x94 velmar");
}

TEST(AppContext, IsAssembledFromTheBuiltInData) {
  webshell::AppContext context = build_app_context(make_embedded_asset_table());
  EXPECT_EQ(context.config.product_name, context.identity.name);
  EXPECT_EQ(context.config.version, context.identity.version.to_string());
  EXPECT_EQ(context.config.identifier, settings::kAppIdentifier);
  EXPECT_TRUE(context.config.identifier.ends_with(".desktop.velmar"));
  EXPECT_EQ(context.config.frontend_dir, "../dist-stub");
  EXPECT_TRUE(context.config.global_api);
  const std::vector<std::string> icons = {"32x32.png", "128x128.png", "128x128@2x.png",
                                          "icon.png", "icon.ico"};
  EXPECT_EQ(context.config.bundle_icons, icons);
  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->get("/index.html").has_value());
  ASSERT_NE(context.access, nullptr);
  ASSERT_EQ(context.global_api_scripts.size(), 1u);
  EXPECT_EQ(context.global_api_scripts[0], webshell::global_api_script());
  // The pixels are referenced where they are stored, not copied into the record.
  EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon().rgba.data());
}

TEST(WindowIcon, IsThe32PixelBundleIconAsRgba) {
  webshell::WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);

  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file((kIconDir + "/32x32.png").c_str(), &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  const int stride = gdk_pixbuf_get_rowstride(png);
  const guchar* pixels = gdk_pixbuf_read_pixels(png);
  int mismatches = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32 * 4; ++x) {
      mismatches += pixels[y * stride + x] != icon.rgba[y * 128 + x];
    }
  }
  g_object_unref(png);
  EXPECT_EQ(mismatches, 0);

  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    EXPECT_EQ(alpha(x, y), 0) << "corner " << x << "," << y;
  }
  EXPECT_EQ(alpha(16, 16), 255);
  int partial = 0;
  for (int i = 0; i < 32 * 32; ++i) {
    partial += icon.rgba[i * 4 + 3] > 0 && icon.rgba[i * 4 + 3] < 255;
  }
  EXPECT_GT(partial, 0) << "the rounded edges are partly transparent";
}

TEST(BundleIcons, AreRenderedAtTheirSizes) {
  const std::pair<const char*, int> pngs[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
  for (const auto& [name, size] : pngs) {
    GError* error = nullptr;
    GdkPixbuf* png = gdk_pixbuf_new_from_file((kIconDir + "/" + name).c_str(), &error);
    ASSERT_NE(png, nullptr) << name << ": " << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(png), size) << name;
    EXPECT_EQ(gdk_pixbuf_get_height(png), size) << name;
    g_object_unref(png);
  }

  std::ifstream in(kIconDir + "/icon.ico", std::ios::binary);
  std::vector<unsigned char> ico((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  EXPECT_EQ(ico[2] | ico[3] << 8, 1) << "type: icon";
  ASSERT_EQ(ico[4] | ico[5] << 8, 3);
  const int sides[] = {32, 128, 0};  // 0 stands for 256
  for (int i = 0; i < 3; ++i) {
    const unsigned char* entry = &ico[6 + 16 * i];
    EXPECT_EQ(entry[0], sides[i]);
    uint32_t size = entry[8] | entry[9] << 8 | entry[10] << 16 | uint32_t{entry[11]} << 24;
    uint32_t offset = entry[12] | entry[13] << 8 | entry[14] << 16 | uint32_t{entry[15]} << 24;
    ASSERT_LE(uint64_t{offset} + size, ico.size());
    // Each entry holds a whole PNG image of the size its entry states.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_NE(loader, nullptr);
    GError* error = nullptr;
    bool decoded = gdk_pixbuf_loader_write(loader, &ico[offset], size, &error) &&
                   gdk_pixbuf_loader_close(loader, &error);
    EXPECT_TRUE(decoded) << (error ? error->message : "");
    if (error) g_error_free(error);
    GdkPixbuf* image = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    const int side = sides[i] == 0 ? 256 : sides[i];
    if (image) {
      EXPECT_EQ(gdk_pixbuf_get_width(image), side);
      EXPECT_EQ(gdk_pixbuf_get_height(image), side);
    }
    g_object_unref(loader);
  }
}

}  // namespace
}  // namespace tovik::config
