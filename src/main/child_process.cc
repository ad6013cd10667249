#include "child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <glib.h>

extern char** environ;

namespace tovik {
namespace {

class SpawnAttributes {
 public:
  explicit SpawnAttributes(ChildOutput output) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    if (output == ChildOutput::null_device) {
      keep(posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
      keep(posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO));
    }
    // Libraries of the shell keep descriptors open without close-on-exec (JavaScriptCore's
    // /dev/urandom, WebKit's memory-pressure files under /proc and /sys, pipes): a child gets
    // standard input, output and error and nothing else, whatever the shell holds.
    keep(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
    // Whatever the shell's threads block, or however they treat SIGPIPE, a child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }
  // The first error of setting the actions up: a child started without them would not start
  // clean, so it is not started at all.
  int error() const { return error_; }

 private:
  void keep(int error) {
    if (error_ == 0) error_ = error;
  }

  int error_ = 0;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::string os_error_text(int error) {
  char buffer[256];
  const char* description = strerror_r(error, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error) + ")";
}

Result<pid_t> start_process(const std::string& program, const std::vector<std::string>& arguments,
                            ChildOutput output, ProgramLookup lookup) {
  if (program.find('\0') != std::string::npos) return Err_text("nul byte found in provided data");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    // A C argument ends at its first NUL: refuse rather than run with a shortened text.
    if (argument.find('\0') != std::string::npos) return Err_text("nul byte found in provided data");
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  SpawnAttributes spawn(output);
  if (spawn.error() != 0) return Err_text(os_error_text(spawn.error()));
  pid_t pid = 0;
  // glibc's posix_spawn waits until the child has called exec, and gives back exec's error
  // (EACCES, ENOEXEC, ENOENT...) as its own, so a program that cannot run is never reported
  // as started.
  const int error =
      lookup == ProgramLookup::search_path
          ? posix_spawnp(&pid, program.c_str(), spawn.actions(), spawn.attributes(), argv.data(),
                         environ)
          : posix_spawn(&pid, program.c_str(), spawn.actions(), spawn.attributes(), argv.data(),
                        environ);
  if (error != 0) return Err_text(os_error_text(error));
  return pid;
}

std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// A GLib child watch would do the same from the main loop, but its SIGCHLD handling slows
// every later wait of the speech probe and stop; it serves only when no thread can be had.
void reap_when_done(pid_t pid) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t reaper;
  void* child = reinterpret_cast<void*>(static_cast<intptr_t>(pid));
  const int error = pthread_create(
      &reaper, &attributes,
      [](void* arg) -> void* {
        (void)wait_for(static_cast<pid_t>(reinterpret_cast<intptr_t>(arg)));
        return nullptr;
      },
      child);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    g_child_watch_add(pid, [](GPid finished, gint, gpointer) { g_spawn_close_pid(finished); },
                      nullptr);
  }
}

}  // namespace tovik
