// The sign-in directory as another local user could set it up: with XDG_RUNTIME_DIR unset it
// lies in a temporary directory that everyone may write to. Nothing there may be turned
// against this user: no file of theirs written, no read that blocks or exhausts memory, no
// lock of theirs held for good, no sign-out faked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "lock_fixture.h"
#include "signin/device_lock.h"
#include "signin/record.h"
#include "signin/signout_marker.h"

namespace tovik::signin {
namespace {

using namespace std::chrono_literals;
using testing::ms_since;
using testing::set_mtime;
using testing::slurp;
using testing::spit;
using Clock = testing::Clock;
using Hostile = testing::DirTest;
namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 65534;

// A directory set up by someone else: every use fails the lock with Io at once, reads no
// marker and writes none; whatever stands in it stays as it was.
TEST_F(Hostile, ADirectoryThatIsNotThisUsersOwn) {
  struct Case {
    const char* what;
    bool needs_root;
    std::function<fs::path(const fs::path& base)> arrange;  // yields the sign-in directory
    std::string error;                                      // the lock's Io text after the path
  };
  // What the other user leaves in it: a marker that would sign this user out and a lock
  // file dated far in the future, which would make every operation busy.
  const auto plant = [](const fs::path& dir) {
    spit(dir / "signed-out-at", "1798714128772\n");
    spit(dir / "device.lock", "1\n");
    set_mtime(dir / "device.lock", std::chrono::hours(24 * 365 * 70));
  };
  const Case cases[] = {
      {"another user made it first, mode 0777", true,
       [&](const fs::path& base) {
         const fs::path dir = base / "tovik-signin-09ba673d";
         fs::create_directory(dir);
         plant(dir);
         ::chmod(dir.c_str(), 0777);
         EXPECT_EQ(::chown(dir.c_str(), kOtherUid, kOtherUid), 0);
         return dir;
       },
       " belongs to another user"},
      {"another user's, owner-only", true,
       [&](const fs::path& base) {
         const fs::path dir = base / "owner-only";
         fs::create_directory(dir);
         plant(dir);
         ::chmod(dir.c_str(), 0700);
         EXPECT_EQ(::chown(dir.c_str(), kOtherUid, kOtherUid), 0);
         return dir;
       },
       " belongs to another user"},
      {"a link in its place, to a directory of this user", false,
       [&](const fs::path& base) {
         const fs::path target = base / "elsewhere";
         fs::create_directory(target);
         ::chmod(target.c_str(), 0700);
         plant(target);
         fs::create_directory_symlink(target, base / "linked");
         return base / "linked";
       },
       " is a link or not a directory"},
      {"a link in its place, to a directory that does not exist", false,
       [&](const fs::path& base) {
         fs::create_directory_symlink(base / "nowhere", base / "dangling");
         return base / "dangling";
       },
       " is a link or not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped without root: %s\n", c.what);
      continue;
    }
    const fs::path base = root_ / "case";
    fs::create_directory(base);
    const fs::path dir = c.arrange(base);
    const std::string marker_before = slurp(dir / "signed-out-at");

    const auto start = Clock::now();
    auto lock = lock_device(dir, 3s);
    EXPECT_LT(ms_since(start), 1000) << "at once, not after the wait";
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
    EXPECT_EQ(lock.error().message, "the sign-in directory " + dir.string() + c.error);

    EXPECT_EQ(read_signed_out_at(dir), 0) << "a foreign directory fakes no sign-out";
    write_signed_out_at(dir);
    EXPECT_EQ(slurp(dir / "signed-out-at"), marker_before) << "nothing is written there";
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_uid, c.needs_root ? kOtherUid : ::geteuid()) << "the directory is not taken over";
      EXPECT_TRUE(fs::exists(dir / "device.lock")) << "the other user's lock file is not removed";
    }
    fs::remove_all(base);
  }
}

// The marker's place in this user's own directory holds something that is not a marker.
TEST_F(Hostile, MarkerThatIsNoRegularFile) {
  const fs::path dir = root_ / "own";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  const fs::path victim = root_ / "victims-file";
  const fs::path marker = dir / "signed-out-at";
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a link to a file of this user", [&] { fs::create_symlink(victim, marker); }},
      {"a link to a marker elsewhere", [&] {
         spit(root_ / "marker-elsewhere", "1798714128772\n");
         fs::create_symlink(root_ / "marker-elsewhere", marker);
       }},
      {"a FIFO that nobody writes to", [&] { ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", marker); }},
      {"a directory", [&] { fs::create_directory(marker); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(victim, "the victim's own text\n");
    c.arrange();
    const auto start = Clock::now();
    EXPECT_EQ(read_signed_out_at(dir), 0);
    write_signed_out_at(dir);
    EXPECT_EQ(read_signed_out_at(dir), 0);
    EXPECT_LT(ms_since(start), 1000) << "neither the read nor the write waits";
    EXPECT_EQ(slurp(victim), "the victim's own text\n") << "no file is written through a link";
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(marker))) << "what stands there is left alone";
    fs::remove_all(marker);
  }
}

// Only a file of marker size is read; a longer one reads as 0 as a whole, so no prefix of
// it counts either.
TEST_F(Hostile, MarkerLongerThanAnyMarker) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"42\n" + std::string(253, ' '), 42},  // 256 bytes
      {"42\n" + std::string(254, ' '), 0},   // 257 bytes
      {"1798714128772\n" + std::string(1 << 20, '0'), 0},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text.size());
    spit(root_ / "signed-out-at", text);
    EXPECT_EQ(read_signed_out_at(root_), want);
  }
  // The writer starts from 0 then, and the whole file is replaced by a marker.
  const auto before = now_ms();
  write_signed_out_at(root_);
  const std::string written = slurp(root_ / "signed-out-at");
  EXPECT_GE(std::stoll(written), before);
  EXPECT_EQ(written, std::to_string(std::stoll(written)) + "\n");
}

// A directory of this user that others may write to is fixed by the lock; until then its
// marker counts for nothing.
TEST_F(Hostile, OwnDirectoryOthersMayWriteTo) {
  const fs::path dir = root_ / "open";
  fs::create_directory(dir);
  spit(dir / "signed-out-at", "77\n");
  for (mode_t mode : {0777, 0770, 0702}) {
    SCOPED_TRACE(mode);
    ::chmod(dir.c_str(), mode);
    EXPECT_EQ(read_signed_out_at(dir), 0);
  }
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(read_signed_out_at(dir), 77) << "others may read it, not write to it";
  ::chmod(dir.c_str(), 0777);
  auto lock = lock_device(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(read_signed_out_at(dir), 77);
  unlock_device(*lock);
}

// Made by the lock, the directory is owner-only from the start, whatever the umask.
TEST_F(Hostile, NewDirectoryIsOwnerOnlyFromTheStart) {
  const mode_t old = ::umask(0);
  auto lock = lock_device(root_ / "parent" / "made", 0ms);
  ::umask(old);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_EQ(fs::status(root_ / "parent" / "made").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root_ / "parent").permissions(), fs::perms::all) << "parents: 0777 less the umask";
  unlock_device(*lock);
}

}  // namespace
}  // namespace tovik::signin
