#include "main/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

// The child's own listing of /proc/self/fd, one "N -> target" line each (ls -l), without the
// descriptor ls reads the listing through.
std::map<int, std::string> descriptors_of_a_child(ChildOutput output, const fs::path& listing) {
  Result<pid_t> started =
      start_process("/bin/sh", {"-c", "exec ls -l /proc/self/fd/ > \"$0\"", listing.string()},
                    output, ProgramLookup::exact_path);
  EXPECT_TRUE(started) << (started ? "" : started.error());
  if (!started) return {};
  (void)wait_for(*started);
  std::ifstream in(listing);
  std::map<int, std::string> found;
  for (std::string line; std::getline(in, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::size_t name = line.rfind(' ', arrow - 1);
    const int fd = std::atoi(line.substr(name + 1, arrow - name - 1).c_str());
    const std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    found[fd] = target;
  }
  return found;
}

// Descriptors the shell's libraries leave open without close-on-exec (a /dev/urandom, a pipe),
// low and high: a child sees none of them, only standard input, output and error.
TEST(ChildProcess, StartsWithStandardDescriptorsOnly) {
  const fs::path scratch = fs::temp_directory_path() / ("tovik-child-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const int urandom = ::open("/dev/urandom", O_RDONLY);
  int pipe_ends[2];
  ASSERT_GE(urandom, 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int high = ::dup2(urandom, 250);
  ASSERT_EQ(high, 250);

  // The child writes its listing through its own redirection of standard output.
  for (const ChildOutput output : {ChildOutput::null_device, ChildOutput::inherit}) {
    const bool quiet = output == ChildOutput::null_device;
    const std::map<int, std::string> found =
        descriptors_of_a_child(output, scratch / (quiet ? "quiet" : "inheriting"));
    std::string listed;
    for (const auto& [fd, target] : found) listed += std::to_string(fd) + " ";
    EXPECT_EQ(listed, "0 1 2 ") << (quiet ? "null device" : "inherited");
    if (quiet && found.count(2)) {
      EXPECT_EQ(found.at(2), "/dev/null");
    }
  }

  ::close(high);
  ::close(urandom);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace tovik
