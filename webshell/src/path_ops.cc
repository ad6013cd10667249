/*
 * Splits a path at its slashes and puts it back together in one normal form, working on text
 * alone. The base name, directory and extension functions normalize their input first, so they
 * don't handle doubled or trailing slashes themselves. Joining builds one raw string and
 * normalizes it once at the end, and resolving is a join that starts from the working directory.
 */
#include "path_ops.h"

namespace webshell::detail {
namespace {

// The views point into `path`, so its text must outlive them. Empty pieces are dropped: "a//b/"
// gives "a" and "b", and "/" gives nothing.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

bool is_absolute_path(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string normalize_path(std::string_view path) {
  bool absolute = is_absolute_path(path);
  std::vector<std::string_view> kept;
  for (auto part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." is not popped, so "../../a" stays whole. "/a/../../b" keeps "a", pops it,
      // drops the second ".." at the root and ends as "/b".
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // The empty check keeps a relative first part relative; "a" would otherwise become "/a". The
    // parts "a", "/b", "c" give "/b/c".
    if (is_absolute_path(part) || joined.empty()) joined = part;
    else joined += "/" + part;
  }
  return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
  std::vector<std::string> all{std::string(cwd.empty() ? "/" : cwd)};
  all.insert(all.end(), parts.begin(), parts.end());
  std::string out = join_paths(all);
  // A relative `cwd` can leave a relative result, even one starting with "..", so it is normalized
  // again under the root: ".." becomes "/".
  return is_absolute_path(out) ? out : normalize_path("/" + out);
}

tovik::Result<std::string> path_basename(std::string_view path, std::string_view ext) {
  std::string normal = normalize_path(path);  // `parts` points into it
  auto parts = components(normal);
  if (parts.empty() || parts.back() == ".." || parts.back() == ".") return tovik::Err_text("path has no file name");
  std::string name(parts.back());
  std::string suffix(ext);
  if (!suffix.empty() && suffix[0] != '.') suffix.insert(suffix.begin(), '.');
  // The name must be longer than the suffix, so a cut never leaves it empty: "a.tar.gz" with "gz"
  // gives "a.tar", but ".gz" stays ".gz".
  if (!suffix.empty() && name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  return name;
}

tovik::Result<std::string> path_dirname(std::string_view path) {
  std::string normal = normalize_path(path);
  if (normal == "/" ) return tovik::Err_text("path has no parent");
  size_t slash = normal.rfind('/');
  if (slash == std::string::npos) {
    if (normal == "." || normal == "..") return tovik::Err_text("path has no parent");
    return std::string(".");
  }
  return slash == 0 ? std::string("/") : normal.substr(0, slash);
}

tovik::Result<std::string> path_extname(std::string_view path) {
  auto name = path_basename(path);
  if (!name) return tovik::Err_text("path has no extension");
  size_t dot = name->rfind('.');
  // Refuses a name with no dot, only a leading dot, or nothing after its last dot, such as
  // "name.". "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name->size())
    return tovik::Err_text("path has no extension");
  return name->substr(dot + 1);
}

}  // namespace webshell::detail
