// tts_speak (probe, stop, start) against the floor: the same three processes started from a
// plain C++ program with posix_spawnp, waiting for the first two only. Both use the recording
// stand-ins as `which` and `spd-say`, with the record sent to /dev/null.
#include "main/speech.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// A search path that holds only the stand-ins, made once for the whole run.
const fs::path& stand_in_path() {
  static const fs::path bin = [] {
    char pattern[] = "/tmp/tovik-speech-bench-XXXXXX";
    fs::path dir = mkdtemp(pattern);
    for (const char* name : {"which", "spd-say"}) {
      fs::copy_file(fs::path(TOVIK_SPEECH_FIXTURES) / name, dir / name);
      fs::permissions(dir / name, fs::perms::owner_all);
    }
    setenv("PATH", dir.c_str(), 1);
    setenv("TOVIK_SPEECH_LOG", "/dev/null", 1);
    return dir;
  }();
  return bin;
}

bool has_children() {
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  return children.peek() != std::ifstream::traits_type::eof();
}

pid_t spawn(std::initializer_list<const char*> args, bool quiet) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> argv;
  for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void wait_for(pid_t pid) {
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

void BM_Floor(benchmark::State& state) {
  stand_in_path();
  for (auto _ : state) {
    wait_for(spawn({"which", "spd-say"}, true));
    wait_for(spawn({"spd-say", "-C"}, false));
    const pid_t speaker = spawn({"spd-say", "-r", "0", "-l", "fa", "--", "hello there"}, true);
    state.PauseTiming();
    wait_for(speaker);
    state.ResumeTiming();
  }
}

void BM_TtsSpeak(benchmark::State& state) {
  stand_in_path();
  for (auto _ : state) {
    auto result = tovik::tts_speak("hello there", std::string("fa-IR"), 1.0f);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    if (!result.ok()) state.SkipWithError(result.error().c_str());
    // The speaker is reaped in the background; wait for that off the clock, as the floor does.
    while (has_children()) std::this_thread::yield();
    state.ResumeTiming();
  }
}

// Both paths in turn within each iteration, so the machine's load falls on both alike.
void BM_SideBySide(benchmark::State& state) {
  stand_in_path();
  using Clock = std::chrono::steady_clock;
  Clock::duration floor{}, speak{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    wait_for(spawn({"which", "spd-say"}, true));
    wait_for(spawn({"spd-say", "-C"}, false));
    const pid_t speaker = spawn({"spd-say", "-r", "0", "-l", "fa", "--", "hello there"}, true);
    const auto t1 = Clock::now();
    wait_for(speaker);
    const auto t2 = Clock::now();
    auto result = tovik::tts_speak("hello there", std::string("fa-IR"), 1.0f);
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(result);
    if (!result.ok()) state.SkipWithError(result.error().c_str());
    while (has_children()) std::this_thread::yield();
    floor += t1 - t0;
    speak += t3 - t2;
    state.SetIterationTime(std::chrono::duration<double>(t3 - t2).count());
  }
  const auto micros = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / double(state.iterations());
  };
  state.counters["floor_us"] = micros(floor);
  state.counters["speak_us"] = micros(speak);
  state.counters["ratio"] = micros(speak) / micros(floor);
}

BENCHMARK(BM_Floor)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TtsSpeak)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SideBySide)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
