// Data made at build time from config/ (see config/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovik::config {

// dist-stub/index.html, brotli-compressed.
extern const uint8_t kIndexHtmlBrotli[];
extern const std::size_t kIndexHtmlBrotliSize;

// icons/32x32.png as 32 x 32 RGBA pixels, rows top down.
extern const uint8_t kWindowIconRgba[];
extern const std::size_t kWindowIconRgbaSize;

}  // namespace tovik::config
