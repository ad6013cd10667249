// Build tool: writes a file's bytes as a C++ array `tovik::config::<symbol>` and its size
// `<symbol>Size`.   embed_bytes INPUT OUTPUT.cc SYMBOL
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT.cc SYMBOL\n", argv[0]);
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed_bytes: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::string symbol = argv[3];
  std::string text = "// Generated from " + std::string(argv[1]) + "; do not edit.\n";
  text += "#include \"embedded_data.h\"\n\nnamespace tovik::config {\n\n";
  text += "const uint8_t " + symbol + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) text += "\n   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
    text += hex;
  }
  // One spare byte keeps an empty input a valid array; it is not counted in the size.
  text += "\n    0x00};\nconst std::size_t " + symbol + "Size = " + std::to_string(bytes.size()) +
          ";\n\n}  // namespace tovik::config\n";
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "embed_bytes: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
