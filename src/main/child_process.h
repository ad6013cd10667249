// Starting helper programs from the main thread: with the shell's standard input, environment
// and working directory and no other descriptor of the shell's, never waited for unless the
// caller waits, and collected in the background when they are not, so no zombie is left
// behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tovik/result.h"

namespace tovik {

// The standard text of an operating-system error: "Permission denied (os error 13)".
std::string os_error_text(int error);

// Where the child's standard output and standard error go; standard input is always the shell's.
enum class ChildOutput { inherit, null_device };

// How `program` is found: through the search path (a name holding "/" is used as it stands),
// or only as the path it is.
enum class ProgramLookup { search_path, exact_path };

// Starts `program` with `arguments` after the program name. A failure of the start itself,
// an exec failure included, comes back as os_error_text(); an argument holding a NUL byte is
// refused with "nul byte found in provided data".
Result<pid_t> start_process(const std::string& program, const std::vector<std::string>& arguments,
                            ChildOutput output, ProgramLookup lookup = ProgramLookup::search_path);

// The wait status of `pid`, or nothing when it cannot be had.
std::optional<int> wait_for(pid_t pid);

// Collects `pid` when it ends, on a small detached thread of its own.
void reap_when_done(pid_t pid);

}  // namespace tovik
