// Build tool: packs PNG images into one Windows icon file (ICO entries may hold PNG data).
//   ico_pack OUTPUT.ico IMAGE.png...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// Reads the high byte first, as PNG stores its numbers: 00 00 01 00 gives 256. The caller must
// ensure that four bytes exist from `at` on.
uint32_t read_be32(const std::vector<unsigned char>& b, std::size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         uint32_t{b[at + 3]};
}

// Icon files store the low byte first, the reverse of PNG: 32 is written as 20 00 in hex. Bits
// above the lowest 16 are dropped.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.ico IMAGE.png...\n", argv[0]);
    return 64;
  }
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::vector<unsigned char>> images;
  for (int i = 2; i < argc; ++i) {
    // A file that cannot be opened yields no bytes and is rejected by the size test below.
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    // The signature, then the IHDR chunk, whose first fields are the width and the height.
    if (png.size() < 24 || !std::equal(kPngSignature, kPngSignature + 8, png.begin()) ||
        std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
      std::fprintf(stderr, "ico_pack: %s is not a PNG image\n", argv[i]);
      return 1;
    }
    // Eight signature bytes, a four-byte chunk length and the four-byte type put the width at 16
    // and the height at 20, hence the minimum of 24 bytes.
    uint32_t width = read_be32(png, 16), height = read_be32(png, 20);
    if (width == 0 || height == 0 || width > 256 || height > 256) {
      std::fprintf(stderr, "ico_pack: %s is %ux%u; icon images are 1 to 256 pixels a side\n",
                   argv[i], width, height);
      return 1;
    }
    images.push_back(std::move(png));
  }
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // icon
  put16(out, static_cast<uint32_t>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image. With two images the
  // first starts at 38, and if it takes 500 bytes the second starts at 538.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& png : images) {
    uint32_t width = read_be32(png, 16), height = read_be32(png, 20);
    out += static_cast<char>(width == 256 ? 0 : width);  // 0 stands for 256
    out += static_cast<char>(height == 256 ? 0 : height);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 32);  // bits a pixel
    put32(out, static_cast<uint32_t>(png.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(png.size());
  }
  // The data must follow in the order of the entries, since their offsets were summed that way.
  for (const auto& png : images) out.append(png.begin(), png.end());
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  // Closing flushes buffered data, so testing the stream afterwards also catches a write that
  // fails late.
  if (!file) {
    std::fprintf(stderr, "ico_pack: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
