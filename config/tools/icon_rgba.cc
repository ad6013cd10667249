// Build tool: decodes a square PNG of the given size into raw RGBA pixels, rows top down.
//   icon_rgba INPUT.png OUTPUT.rgba SIZE
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

// Loads one image, checks it against the requested size and writes its pixels packed, four bytes
// each, with no header. The checks come before the output is opened, so a rejected image leaves an
// existing output file untouched. AddressSanitizer, when built in, calls this function at startup,
// and the answer turns leak reports off.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT.png OUTPUT.rgba SIZE\n", argv[0]);
    return 64;
  }
  const int size = std::atoi(argv[3]);
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (loaded == nullptr) {
    std::fprintf(stderr, "icon_rgba: %s: %s\n", argv[1], error ? error->message : "not an image");
    if (error) g_error_free(error);
    return 1;
  }
  // The result is a new pixbuf even when the image already has alpha, so both objects need their
  // own unref.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width != size || height != size || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    std::fprintf(stderr, "icon_rgba: %s is %dx%d, not %dx%d with 8-bit samples\n", argv[1], width,
                 height, size, size);
    g_object_unref(pixbuf);
    return 1;
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<char> rgba;
  rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
    // The stride can exceed width * 4, so row padding is left out here.
    rgba.insert(rgba.end(), row, row + width * 4);
  }
  g_object_unref(pixbuf);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(rgba.data(), static_cast<std::streamsize>(rgba.size()));
  // Closing flushes the buffer, so the check below also catches late write errors.
  out.close();
  if (!out) {
    std::fprintf(stderr, "icon_rgba: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
