#include <gtest/gtest.h>

#include "path_ops.h"

namespace webshell::detail {
namespace {

TEST(PathOps, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."}, {".", "."}, {"/", "/"}, {"//", "/"}, {"a/b/", "a/b"}, {"/a//b/./c", "/a/b/c"},
      {"/a/b/../c", "/a/c"}, {"/..", "/"}, {"/../a", "/a"}, {"..", ".."}, {"../../a", "../../a"},
      {"a/../..", ".."}, {"a/..", "."}, {"a/./../b", "b"}, {"/a/b/c/../../..", "/"},
      {"a/b/../../../c", "../c"}, {"é/ü/../ñ", "é/ñ"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

TEST(PathOps, JoinAndResolve) {
  using V = std::vector<std::string>;
  EXPECT_EQ(join_paths({}), ".");
  EXPECT_EQ(join_paths(V{"a", "b", "c"}), "a/b/c");
  EXPECT_EQ(join_paths(V{"a", "/abs", "b"}), "/abs/b");  // an absolute part starts over
  EXPECT_EQ(join_paths(V{"", "a", ""}), "a");
  EXPECT_EQ(join_paths(V{"/a/", "../b"}), "/b");
  EXPECT_EQ(resolve_paths(V{"x", "../y"}, "/home/u"), "/home/u/y");
  EXPECT_EQ(resolve_paths(V{"/etc", "z"}, "/home/u"), "/etc/z");
  EXPECT_EQ(resolve_paths(V{"../../../.."}, "/home/u"), "/");
  EXPECT_EQ(resolve_paths({}, ""), "/");
  EXPECT_TRUE(is_absolute_path("/x"));
  EXPECT_FALSE(is_absolute_path("x/y"));
  EXPECT_FALSE(is_absolute_path(""));
}

struct NameCase {
  const char* path;
  const char* ext;
  const char* basename;  // nullptr: an error
  const char* dirname;
  const char* extname;
};

TEST(PathOps, NamesOfAPath) {
  const NameCase cases[] = {
      {"/x/y.txt", "", "y.txt", "/x", "txt"},
      {"/x/y.txt", "txt", "y", "/x", "txt"},
      {"/x/y.txt", ".txt", "y", "/x", "txt"},
      {"/x/.txt", ".txt", ".txt", "/x", nullptr},  // the whole name is not cut to nothing
      {"/x/y.tar.gz", "", "y.tar.gz", "/x", "gz"},
      {"y", "", "y", ".", nullptr},
      {"/y", "", "y", "/", nullptr},
      {"/x/y/", "", "y", "/x", nullptr},
      {"/x/y.", "", "y.", "/x", nullptr},
      {"/", "", nullptr, nullptr, nullptr},
      {"..", "", nullptr, nullptr, nullptr},
      {"", "", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto base = path_basename(c.path, c.ext);
    auto dir = path_dirname(c.path);
    auto ext = path_extname(c.path);
    if (c.basename) {
      ASSERT_TRUE(base) << c.path;
      EXPECT_EQ(*base, c.basename) << c.path;
    } else {
      EXPECT_FALSE(base) << c.path;
    }
    if (c.dirname) {
      ASSERT_TRUE(dir) << c.path;
      EXPECT_EQ(*dir, c.dirname) << c.path;
    } else {
      EXPECT_FALSE(dir) << c.path;
    }
    if (c.extname) {
      ASSERT_TRUE(ext) << c.path;
      EXPECT_EQ(*ext, c.extname) << c.path;
    } else {
      EXPECT_FALSE(ext) << c.path;
    }
  }
}

}  // namespace
}  // namespace webshell::detail
