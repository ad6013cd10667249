// Child processes for the lock tests: separate processes that take the device lock the
// way another shell would.
//
//   churn <dir> <rounds> <inside>   take and release the lock <rounds> times; while it is
//                                   held, own <inside>/holder (exclusive) and add a line
//                                   to <inside>/count; exit 2 when another holder is seen
//   hold <dir> <ms> <stamp>         take the lock, say "locked", keep it <ms> ms, write the
//                                   release time to <stamp>, say "kept" or "lost" (whether
//                                   the lock file is still ours), release
//   try-as <uid> <dir> <wait-ms>    as user <uid>: take the lock, say "ok", "timed-out" or
//                                   "io", then the milliseconds it took
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "signin/device_lock.h"
#include "signin/record.h"

using namespace tovik::signin;

namespace {

int churn(const char* dir, int rounds, const std::string& inside) {
  const std::string holder = inside + "/holder";
  const std::string count = inside + "/count";
  for (int i = 0; i < rounds; ++i) {
    auto lock = lock_device(dir, std::chrono::seconds(60));
    if (!lock) {
      std::printf("lock failed: %s\n", lock.error().message.c_str());
      return 1;
    }
    const int fd = ::open(holder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      std::printf("two holders\n");
      return 2;
    }
    ::close(fd);
    const int c = ::open(count.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    [[maybe_unused]] auto n = ::write(c, "x\n", 2);
    ::close(c);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ::unlink(holder.c_str());
    unlock_device(*lock);
  }
  return 0;
}

int hold(const char* dir, int ms, const char* stamp) {
  auto lock = lock_device(dir, std::chrono::seconds(5));
  if (!lock) return 1;
  struct stat at_start {};
  ::stat(lock->path().c_str(), &at_start);
  std::printf("locked\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  struct stat at_end {};
  const bool kept = ::stat(lock->path().c_str(), &at_end) == 0 && at_end.st_ino == at_start.st_ino &&
                    at_end.st_dev == at_start.st_dev;
  FILE* f = std::fopen(stamp, "w");
  if (f) {
    std::fprintf(f, "%lld\n", static_cast<long long>(now_ms()));
    std::fclose(f);
  }
  std::printf("%s\n", kept ? "kept" : "lost");
  std::fflush(stdout);
  unlock_device(*lock);
  return 0;
}

int try_as(uid_t uid, const char* dir, int wait_ms) {
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 3;
  const auto start = std::chrono::steady_clock::now();
  auto lock = lock_device(dir, std::chrono::milliseconds(wait_ms));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const char* what = lock ? "ok" : lock.error().kind == LockError::Kind::Io ? "io" : "timed-out";
  std::printf("%s %lld\n", what, static_cast<long long>(took));
  if (lock) unlock_device(*lock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "churn" && argc == 5) return churn(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "hold" && argc == 5) return hold(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "try-as" && argc == 5) return try_as(static_cast<uid_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
  std::printf("usage: lock_worker churn|hold|try-as ...\n");
  return 64;
}
