#include "signin/signout_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "signin/record.h"
#include "url/unicode_space.h"

namespace tovik::signin {
namespace {

constexpr const char* kMarkerName = "signed-out-at";

std::optional<std::int64_t> parse_marker(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes no "+", and a second sign after it is not a number.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  // Plain reads: a directory or device in the marker's place must read as 0, not throw.
  const int fd = ::open((dir / kMarkerName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buf[256];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return 0;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!detail::valid_utf8(text)) return 0;
  return parse_marker(detail::trim_white_space(text)).value_or(0);
}

void write_signed_out_at(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::int64_t previous = read_signed_out_at(dir);
  // previous + 1 wraps, so a marker at the largest value is followed by the clock.
  const auto next_after = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1);
  const std::int64_t now = now_ms();
  const std::int64_t value = now > next_after ? now : next_after;
  const std::string text = std::to_string(value) + "\n";

  const std::string path = (dir / kMarkerName).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace tovik::signin
