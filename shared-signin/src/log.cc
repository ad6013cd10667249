#include "signin/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovik::signin {

void signin_log(std::string_view message) {
  std::string line;
  line.reserve(kSigninLogPrefix.size() + message.size() + 1);
  line.append(kSigninLogPrefix);
  // A path in a message may hold any byte but NUL: a line break or a terminal control
  // sequence in it must not start a line of its own or move the reader's cursor.
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      line.push_back(c);
      continue;
    }
    constexpr char kHex[] = "0123456789abcdef";
    line.append("\\x").push_back(kHex[byte >> 4]);
    line.push_back(kHex[byte & 0xf]);
  }
  line.push_back('\n');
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
