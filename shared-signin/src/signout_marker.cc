#include "signin/signout_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "own_directory.h"
#include "signin/record.h"
#include "url/unicode_space.h"

namespace tovik::signin {
namespace {

constexpr const char* kMarkerName = "signed-out-at";
// The longest marker is 20 characters and a line feed; this leaves room for white space
// around it.
constexpr std::size_t kMarkerCap = 256;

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

// Never follows a link and never waits for a writer: a FIFO put in the marker's place must
// not hold the main thread at start-up or the watch.
int open_marker(int dir_fd, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, kMarkerName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The marker in the checked directory. A file longer than any marker's text is no marker:
// neither is its first part.
std::int64_t read_marker(int dir_fd) {
  detail::Fd fd(open_marker(dir_fd, O_RDONLY));
  if (!fd.ok() || !is_regular(fd.get())) return 0;
  char buf[kMarkerCap + 1];
  std::size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMarkerCap) return 0;
  const std::string_view text(buf, got);
  if (!detail::valid_utf8(text)) return 0;
  return parse_marker(detail::trim_white_space(text)).value_or(0);
}

}  // namespace

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  // A directory that someone else could write to can fake no sign-out.
  auto own = detail::open_own_directory(dir, detail::DirectoryUse::kAsItIs);
  if (!own) return 0;
  return read_marker(own->get());
}

void write_signed_out_at(const std::filesystem::path& dir) {
  auto own = detail::make_own_directory(dir, detail::DirectoryUse::kAsItIs);
  if (!own) return;
  const std::int64_t previous = read_marker(own->get());
  // previous + 1 wraps, so a marker at the largest value is followed by the clock.
  const auto next_after = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1);
  const std::int64_t now = now_ms();
  const std::int64_t value = now > next_after ? now : next_after;
  const std::string text = std::to_string(value) + "\n";

  detail::Fd fd(open_marker(own->get(), O_WRONLY | O_CREAT | O_TRUNC));
  if (!fd.ok() || !is_regular(fd.get())) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tovik::signin
