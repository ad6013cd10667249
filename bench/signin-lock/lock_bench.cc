// An uncontended device lock, taken and released, beside the bare exclusive creation and
// removal of the same file in the same directory (run: build/bench/signin-lock/lock_bench).
// The lock adds the opening of the directory without following a link and its owner and
// mode check, the pid write, the renewal registration and the is-it-still-ours check
// before the removal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "signin/device_lock.h"

namespace {

const std::filesystem::path& bench_dir() {
  static const std::filesystem::path dir = [] {
    // Where the sign-in directory lives on a desktop (a tmpfs), unless told otherwise.
    const char* base = std::getenv("TOVIK_BENCH_DIR");
    if (!base || !*base) base = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path p = std::filesystem::path(base && *base ? base : "/tmp") /
                              ("tovik-signin-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return dir;
}

void BM_BareCreateUnlink(benchmark::State& state) {
  const std::string path = (bench_dir() / "device.lock").string();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      state.SkipWithError("exclusive create failed");
      break;
    }
    ::close(fd);
    ::unlink(path.c_str());
  }
}

// The protocol's own floor: the same, plus the "<pid>\n" that every holder writes.
void BM_BareCreateWritePidUnlink(benchmark::State& state) {
  const std::string path = (bench_dir() / "device.lock").string();
  const std::string pid = std::to_string(::getpid()) + "\n";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      state.SkipWithError("exclusive create failed");
      break;
    }
    benchmark::DoNotOptimize(::write(fd, pid.data(), pid.size()));
    ::close(fd);
    ::unlink(path.c_str());
  }
}

void BM_LockUnlock(benchmark::State& state) {
  using tovik::signin::lock_device;
  using tovik::signin::unlock_device;
  for (auto _ : state) {
    auto lock = lock_device(bench_dir(), std::chrono::milliseconds(0));
    if (!lock) {
      state.SkipWithError("lock_device failed");
      break;
    }
    unlock_device(*lock);
  }
}

// Interleaved repetitions so that both see the same machine load.
BENCHMARK(BM_BareCreateUnlink)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareCreateWritePidUnlink)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LockUnlock)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(bench_dir(), ec);
  return 0;
}
