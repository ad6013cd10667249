/*
 * Builds a tree of sign-in locations in which making the lock file must fail, and pairs each with
 * the log text expected for it. The constructor creates the entries with ordinary file system
 * calls and appends them to cases_; without root rights or the immutable flag it prints a note
 * instead and goes on. Directories that were made immutable are also kept in immutable_, so that
 * the destructor can clear the flag and the tree can be deleted afterwards.
 */
#include "unusable_dirs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace tovik::signin::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 65534;

// Sets or clears the immutable flag, which keeps even root from changing the directory's
// mode or adding a file to it. False where the file system or the process's rights do not
// allow it.
bool set_immutable(const fs::path& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Changes one bit in the flags just read, because the set call replaces the whole word and
    // would otherwise drop the directory's other flags.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

fs::path make_dir(const fs::path& dir, mode_t mode) {
  // The mode is set by a separate chmod because creation is subject to the umask: with umask 022,
  // a wanted 0777 would come out as 0755.
  fs::create_directories(dir);
  ::chmod(dir.c_str(), mode);
  return dir;
}

std::string named(const fs::path& dir) { return "the sign-in directory " + dir.string(); }

}  // namespace

UnusableDirs::UnusableDirs(const fs::path& base) {
  fs::create_directories(base);
  const auto skip = [](const char* what, const char* needs) { std::printf("left out, %s: %s\n", needs, what); };

  if (::geteuid() == 0) {
    const fs::path foreign = make_dir(base / "foreign", 0777);
    if (::chown(foreign.c_str(), kOtherUid, kOtherUid) == 0)
      cases_.push_back({"another user made it first", foreign, named(foreign) + " belongs to another user"});
  } else {
    skip("another user made it first", "needs root");
  }

  const fs::path own = make_dir(base / "own-elsewhere", 0700);
  fs::create_directory_symlink(own, base / "linked");
  cases_.push_back({"a link in its place", base / "linked", named(base / "linked") + " is a link or not a directory"});
  fs::create_directory_symlink(base / "nowhere", base / "dangling");
  cases_.push_back({"a link to nothing in its place", base / "dangling",
                    named(base / "dangling") + " is a link or not a directory"});
  // The log writes the line break as \x0a, so the reason stays on its one line.
  fs::create_directory_symlink(own, base / "line\nbreak");
  cases_.push_back({"a link whose name holds a line break", base / "line\nbreak",
                    named(base) + "/line\\x0abreak is a link or not a directory"});

  std::ofstream(base / "a-file") << "x";
  cases_.push_back({"a file where its parent should be", base / "a-file" / "signin",
                    named(base / "a-file" / "signin") + " cannot be made: Not a directory"});

  // The two differ in how far the lock gets: 0755 must first be tightened, which the flag forbids,
  // while 0700 needs no change and fails on creating device.lock.
  const fs::path open = make_dir(base / "frozen-open", 0755);
  const fs::path closed = make_dir(base / "frozen", 0700);
  if (set_immutable(open, true) && set_immutable(closed, true)) {
    immutable_ = {open, closed};
    cases_.push_back({"a directory that cannot be made owner-only", open,
                      named(open) + " cannot be made owner-only: Operation not permitted"});
    cases_.push_back({"an owner-only directory in which no file can be made", closed,
                      "the lock file " + (closed / "device.lock").string() + " cannot be made: Operation not permitted"});
  } else {
    // Covers the flag having worked on the first directory only; immutable_ is still empty then,
    // so the destructor would not clear it.
    set_immutable(open, false);
    skip("a directory that cannot be made owner-only, or take no file", "needs the immutable flag");
  }
}

UnusableDirs::~UnusableDirs() {
  for (const fs::path& dir : immutable_) set_immutable(dir, false);
}

}  // namespace tovik::signin::testing
