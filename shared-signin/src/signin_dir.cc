#include "signin/signin_dir.h"

#include <cstdio>
#include <cstdlib>

#include "url/unicode_space.h"

namespace tovik::signin {
namespace {

// Set and not empty.
const char* nonempty_env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// The usual join: one "/" between, none added after a trailing "/", and an empty first
// part leaves the name alone (relative to the working directory).
std::filesystem::path join(std::string_view base, const std::string& name) {
  if (base.empty()) return name;
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

}  // namespace

std::uint32_t home_hash(std::string_view bytes) {
  // The low 32 bits of 64-bit FNV-1a: the offset basis's and the prime's low halves.
  std::uint32_t h = 0x84222325u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x1b3u;
  }
  return h;
}

std::string signin_dir_name(std::string_view home) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(home_hash(home)));
  return std::string("tovik-signin-") + hex;
}

std::filesystem::path signin_dir() {
  if (const char* dir = nonempty_env("TOVIK_SIGNIN_DIR")) return std::filesystem::path(dir);
  const char* home = std::getenv("HOME");
  std::string_view home_text = home ? home : "";
  if (!detail::valid_utf8(home_text)) home_text = {};
  const std::string name = signin_dir_name(home_text);
  if (const char* runtime = nonempty_env("XDG_RUNTIME_DIR")) return join(runtime, name);
  const char* tmp = std::getenv("TMPDIR");
  return join(tmp ? tmp : "/tmp", name);
}

}  // namespace tovik::signin
