/*
 * Builds the line in one buffer, then writes it straight to standard error.
 */
#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace webshell::detail {

void log_line(std::string_view text) {
  std::string line = "[webshell] ";
  line.append(text).push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Any other error drops the rest without telling the caller.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace webshell::detail
