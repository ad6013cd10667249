#include "signin/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovik::signin {

void signin_log(std::string_view message) {
  std::string line;
  line.reserve(kSigninLogPrefix.size() + message.size() + 1);
  line.append(kSigninLogPrefix).append(message).push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to; the task's result does not depend on it
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace tovik::signin
