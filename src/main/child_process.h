// Starting the shell's helper programs: without a shell in between, with a clean signal state,
// and reaped in the background when nobody waits for them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tovik/result.h"

namespace tovik {

// The wording the system library gives a failed system call: strerror text and the number,
// "No such file or directory (os error 2)".
std::string os_error_text(int error);

// Where the child's standard output and standard error go; standard input is always the shell's.
enum class ChildOutput { inherit, null_device };

// Starts `program` (looked up on the search path unless it holds a "/") with `arguments` after
// the program name, the shell's environment and working directory. Fails with
// "nul byte found in provided data" when an argument holds a NUL, otherwise with os_error_text.
Result<pid_t> start_process(const char* program, const std::vector<std::string>& arguments,
                            ChildOutput output);

// The wait status of `pid`, or nothing when it cannot be had.
std::optional<int> wait_for(pid_t pid);

// Collects `pid` when it ends, without blocking the caller, so no zombie is left behind.
void reap_when_done(pid_t pid);

}  // namespace tovik
