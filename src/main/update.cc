#include "update.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "tovik/unique_fd.h"
#include "tovik/update_key.h"
#include "utf8.h"
#include "webshell/app.h"

namespace tovik {
namespace {

constexpr std::string_view kUpdateDirectoryName = "tovik-update";
constexpr auto kExitDelay = std::chrono::nanoseconds(900'000'000);
constexpr std::size_t kHashBlock = 64 * 1024;

// std::mutex has no poisoned state; a lock that the system refuses stands for it.
std::optional<std::unique_lock<std::mutex>> lock_slot(UpdateSlot& slot) {
  try {
    return std::unique_lock(slot.mutex);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

using Fd = UniqueFd;

// Opens `name` in the directory open at `directory`. Never through a link, and never waiting
// on a pipe or device that stands where a file should.
Fd open_in(int directory, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(directory, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

// 0 when all of `size` bytes were written, else the error number.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Bytes read at `offset` until `size` or the end of the file; -1 with errno set on failure.
ssize_t read_at(int fd, unsigned char* data, std::size_t size, uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The update directory sits in a temporary directory that every user may write to. It is
// used only when it is a real directory (no symbolic link) of this user's that no one else
// may write to: otherwise somebody else could swap or link the installer. Every later step
// works through the descriptor that was checked.
Result<Fd> open_update_directory(const std::filesystem::path& directory) {
  int raw;
  do {
    raw = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  const int error = errno;
  Fd fd(raw);
  const std::string refusal = "update directory " + directory.string();
  if (!fd.ok()) {
    if (error == ELOOP || error == ENOTDIR) return Err_text(refusal + " is not this user's own");
    return Err_text(os_error_text(error));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return Err_text(os_error_text(errno));
  if (info.st_uid != ::geteuid()) return Err_text(refusal + " is not this user's own");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Err_text(refusal + " may be written by other users");
  return fd;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool kept_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The base64 value of a byte: 0..63, kSkip, kEnd or kForbidden.
constexpr int kSkip = -1;
constexpr int kEnd = -2;
constexpr int kForbidden = -3;
constexpr std::array<int8_t, 256> kBase64Values = [] {
  std::array<int8_t, 256> values{};
  values.fill(kForbidden);
  for (int i = 0; i < 26; ++i) {
    values['A' + i] = static_cast<int8_t>(i);
    values['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(52 + i);
  values['+'] = 62;
  values['/'] = 63;
  for (unsigned char blank : {'\t', '\n', '\r', ' '}) values[blank] = kSkip;
  values['='] = kEnd;
  return values;
}();

// How an installer runs, by the kind of its name.
enum class InstallerKind { windows, appimage, package };

InstallerKind installer_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.ends_with(".exe") || lower.ends_with(".msi")) return InstallerKind::windows;
  if (lower.ends_with(".appimage")) return InstallerKind::appimage;
  return InstallerKind::package;
}

struct Program {
  std::string path;
  std::vector<std::string> arguments;
  ProgramLookup lookup;
};

Program installer_program(const std::filesystem::path& installer) {
  switch (installer_kind(installer.filename().string())) {
    case InstallerKind::windows:
      return {installer.string(), {"/S", "/UPDATE", "/R"}, ProgramLookup::exact_path};
    case InstallerKind::appimage:
      return {installer.string(), {}, ProgramLookup::exact_path};
    case InstallerKind::package:
      break;
  }
  return {"xdg-open", {installer.string()}, ProgramLookup::search_path};
}

// The permissions of the verified copy: a Windows installer keeps the download's own, so one
// that the system cannot run fails to start as it would have; an AppImage is made executable;
// a package is only read.
mode_t copy_mode(InstallerKind kind, mode_t download_mode) {
  switch (kind) {
    case InstallerKind::windows: return download_mode & 0777;
    case InstallerKind::appimage: return 0755;
    case InstallerKind::package: break;
  }
  return 0444;
}

// A fresh directory of this user's, mode 0700, inside the update directory open at
// `directory`. Its name starts with a dot, which no cleaned installer name does, so no page
// command ever names it. Gives the name and the open directory.
Result<std::pair<std::string, Fd>> make_private_directory(int directory) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<unsigned char, 8> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
      return Err_text(os_error_text(errno));
    std::string name = ".install-";
    for (unsigned char byte : random) {
      name += "0123456789abcdef"[byte >> 4];
      name += "0123456789abcdef"[byte & 0xF];
    }
    if (::mkdirat(directory, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return Err_text(os_error_text(errno));
    }
    int raw;
    do {
      raw = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    Fd fd(raw);
    // The file-creation mask may have taken bits this user needs; it can add none.
    if (!fd.ok() || ::fchmod(fd.get(), 0700) != 0) {
      const int error = errno;
      (void)::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
      return Err_text(os_error_text(error));
    }
    return std::pair{std::move(name), std::move(fd)};
  }
  return Err_text(os_error_text(EEXIST));
}

// Removes a copy that is not going to start, and its directory.
void discard_copy(const std::filesystem::path& copy) {
  (void)::unlink(copy.c_str());
  (void)::rmdir(copy.parent_path().c_str());
}

void start_exit_thread(webshell::App& app) {
  try {
    std::thread(exit_after_installer, app.exit_handle()).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the main loop waits out the delay instead.
    auto* handle = new webshell::ExitHandle(app.exit_handle());
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, std::chrono::duration_cast<std::chrono::milliseconds>(kExitDelay).count(),
        [](gpointer data) -> gboolean {
          if (!static_cast<webshell::ExitHandle*>(data)->request_exit(0)) std::_Exit(0);
          return G_SOURCE_REMOVE;
        },
        handle, [](gpointer data) { delete static_cast<webshell::ExitHandle*>(data); });
  }
}

}  // namespace

nlohmann::ordered_json UpdateProgress::to_json() const {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["received"] = received;
  payload["total"] = total;
  payload["percent"] = percent;
  return payload;
}

Result<std::string> clean_installer_name(std::string_view filename) {
  const std::size_t separator = filename.find_last_of("/\\");
  const std::string_view last =
      separator == std::string_view::npos ? filename : filename.substr(separator + 1);
  std::string name;
  for (char c : last) {
    if (kept_in_name(c)) name += c;
  }
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return Err_text("bad installer name");
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > INSTALLER_NAME_LIMIT) return Err_text("bad installer name");
  return name;
}

bool has_installer_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view kind : INSTALLER_KINDS) {
    if (lower.ends_with(kind)) return true;
  }
  return false;
}

std::filesystem::path update_directory() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  return base / kUpdateDirectoryName;
}

std::optional<std::string> decode_update_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  uint32_t waiting = 0;  // the bits not yet written, at most 13 of them
  int bits = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
    // Four plain letters on a byte boundary make three bytes at once; anything else (a blank,
    // "=", a forbidden byte, or a group shifted by a blank) goes one byte at a time below.
    if (bits == 0 && at + 4 <= size) {
      const int8_t a = kBase64Values[in[at]], b = kBase64Values[in[at + 1]],
                   c = kBase64Values[in[at + 2]], d = kBase64Values[in[at + 3]];
      if ((a | b | c | d) >= 0) {
        const uint32_t group = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) |
                               uint32_t(d);
        out[written] = static_cast<char>(group >> 16);
        out[written + 1] = static_cast<char>((group >> 8) & 0xFF);
        out[written + 2] = static_cast<char>(group & 0xFF);
        written += 3;
        at += 4;
        continue;
      }
    }
    const int value = kBase64Values[in[at++]];
    if (value == kSkip) continue;
    if (value == kEnd) break;
    if (value == kForbidden) return std::nullopt;
    waiting = (waiting << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<char>((waiting >> bits) & 0xFF);
      waiting &= (1u << bits) - 1;
    }
  }
  out.resize(written);
  return out;
}

int32_t update_percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  const double share = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return share > 100.0 ? 100 : static_cast<int32_t>(share);
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    if (auto one = decode_utf8_char(bytes, at)) {
      out.append(bytes, at, one->length);
      at += one->length;
    } else {
      append_utf8(out, 0xFFFD);
      ++at;
    }
  }
  return out;
}

std::optional<PublisherKey> built_in_publisher_key() {
  const std::optional<std::string> raw = decode_update_base64(settings::kUpdatePublicKey);
  PublisherKey key;
  if (!raw || raw->size() != key.size()) return std::nullopt;
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

Result<uint64_t> verify_installer_signature(int fd, uint64_t length, const PublisherKey& key,
                                            int copy_to) {
  const auto refused = [] { return Err_text(std::string(INSTALLER_SIGNATURE_REFUSAL)); };
  if (length < INSTALLER_TRAILER_SIZE) return refused();
  const uint64_t installer_length = length - INSTALLER_TRAILER_SIZE;

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha512(), nullptr) != 1) return refused();
  std::vector<unsigned char> block(kHashBlock);
  for (uint64_t at = 0; at < installer_length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<uint64_t>(block.size(), installer_length - at));
    const ssize_t got = read_at(fd, block.data(), want, at);
    if (got < 0) return Err_text(os_error_text(errno));
    if (static_cast<std::size_t>(got) != want) return refused();  // the file shrank meanwhile
    if (EVP_DigestUpdate(hash.get(), block.data(), want) != 1) return refused();
    // The copy gets the very block that was hashed, whatever the file holds by now.
    if (copy_to >= 0) {
      if (const int error = write_all(copy_to, reinterpret_cast<const char*>(block.data()), want);
          error != 0)
        return Err_text(os_error_text(error));
    }
    at += want;
  }

  // Domain text and digest side by side: the message the publisher signed.
  std::array<unsigned char, INSTALLER_SIGNATURE_DOMAIN.size() + 64> message{};
  std::copy(INSTALLER_SIGNATURE_DOMAIN.begin(), INSTALLER_SIGNATURE_DOMAIN.end(), message.begin());
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(hash.get(), message.data() + INSTALLER_SIGNATURE_DOMAIN.size(),
                         &digest_size) != 1 ||
      digest_size != 64)
    return refused();

  std::array<unsigned char, INSTALLER_TRAILER_SIZE> trailer{};
  const ssize_t got = read_at(fd, trailer.data(), trailer.size(), installer_length);
  if (got < 0) return Err_text(os_error_text(errno));
  if (static_cast<std::size_t>(got) != trailer.size()) return refused();
  if (!std::equal(INSTALLER_SIGNATURE_MAGIC.begin(), INSTALLER_SIGNATURE_MAGIC.end(),
                  trailer.begin()))
    return refused();
  const unsigned char* signature = trailer.data() + INSTALLER_SIGNATURE_MAGIC.size();

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!public_key || !verify ||
      EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, public_key.get()) != 1 ||
      EVP_DigestVerify(verify.get(), signature, INSTALLER_SIGNATURE_SIZE, message.data(),
                       message.size()) != 1)
    return refused();
  return installer_length;
}

Result<nlohmann::json> tovik_update_begin(UpdateSlot& slot, const std::string& filename,
                                          std::optional<uint64_t> total) {
  Result<std::string> name = clean_installer_name(filename);
  if (!name) return Err_text(name.take_error());
  if (!has_installer_kind(*name)) return Err_text("unsupported installer kind");

  const std::filesystem::path directory = update_directory();
  if (const int error = make_directories(directory, 0700); error != 0)
    return Err_text(os_error_text(error));
  Result<Fd> checked = open_update_directory(directory);
  if (!checked) return Err_text(checked.take_error());

  const std::filesystem::path path = directory / *name;
  {
    Fd file = open_in(checked->get(), *name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file.ok()) return Err_text(os_error_text(errno));
  }

  auto lock = lock_slot(slot);
  if (!lock) return Err_text("state poisoned");
  slot.download = UpdateDownload{path, total.value_or(0), 0};
  lock->unlock();
  return nlohmann::json(path_text(path));
}

Result<UpdateProgress> append_update_chunk(UpdateSlot& slot, std::string_view data) {
  const std::optional<std::string> bytes = decode_update_base64(data);
  if (!bytes) return Err_text("bad base64");

  UpdateProgress progress;
  {
    auto lock = lock_slot(slot);
    if (!lock) return Err_text("state poisoned");
    if (!slot.download) return Err_text("no download in progress");
    UpdateDownload& download = *slot.download;
    Result<Fd> directory = open_update_directory(download.path.parent_path());
    if (!directory) return Err_text(directory.take_error());
    Fd file = open_in(directory->get(), download.path.filename().string(), O_WRONLY | O_APPEND);
    if (!file.ok()) return Err_text(os_error_text(errno));
    if (const int error = write_all(file.get(), bytes->data(), bytes->size()); error != 0)
      return Err_text(os_error_text(error));
    download.received += bytes->size();
    file.close();
    progress.received = download.received;
    progress.total = download.total;
  }
  progress.percent = update_percent(progress.received, progress.total);
  return progress;
}

Result<nlohmann::json> tovik_update_chunk(webshell::App& app, UpdateSlot& slot,
                                          std::string_view data) {
  Result<UpdateProgress> progress = append_update_chunk(slot, data);
  if (!progress) return Err_text(progress.take_error());
  (void)emit_update_progress(app, *progress);
  return nlohmann::json(progress->received);
}

Status<> emit_update_progress(webshell::App& app, const UpdateProgress& progress) {
  return app.emit_ordered(UPDATE_PROGRESS_EVENT, progress.to_json());
}

Result<VerifiedInstaller> take_verified_installer(const UpdateDownload& download,
                                                  const PublisherKey& key) {
  Result<Fd> directory = open_update_directory(download.path.parent_path());
  if (!directory) return Err_text(directory.take_error());
  const std::string name = download.path.filename().string();
  Fd file = open_in(directory->get(), name, O_RDONLY);
  struct stat info;
  if (!file.ok() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size == 0 || static_cast<uint64_t>(info.st_size) != download.received)
    return Err_text("incomplete download");
  if (download.total != 0 && download.total != download.received) return Err_text("size mismatch");

  // The page may begin the same name again, and the download may be reached by whoever could
  // once open it: the check is made on a copy only this user can reach, written from the very
  // blocks that are hashed, and that copy is what starts.
  Result<std::pair<std::string, Fd>> private_directory = make_private_directory(directory->get());
  if (!private_directory) return Err_text(private_directory.take_error());
  const std::filesystem::path copy = download.path.parent_path() / private_directory->first / name;
  Fd written = open_in(private_directory->second.get(), name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!written.ok()) {
    const int error = errno;
    discard_copy(copy);
    return Err_text(os_error_text(error));
  }
  Result<uint64_t> verified =
      verify_installer_signature(file.get(), download.received, key, written.get());
  if (!verified) {
    discard_copy(copy);
    return Err_text(verified.take_error());
  }
  // Through the descriptor, so the mode lands on the copy that was written. A failure leaves
  // the copy unrunnable, which the start then reports.
  (void)::fchmod(written.get(), copy_mode(installer_kind(name), info.st_mode));
  // Closed before the start: a file still open for writing cannot be run ("Text file busy").
  written.close();
  return VerifiedInstaller{copy};
}

Result<pid_t> start_verified_installer(const VerifiedInstaller& installer) {
  const Program program = installer_program(installer.path);
  Result<pid_t> started =
      start_process(program.path, program.arguments, ChildOutput::null_device, program.lookup);
  if (!started) {
    discard_copy(installer.path);
    return Err_text("Failed to start installer: " + started.take_error());
  }
  return started;
}

Result<std::filesystem::path> start_update_installer(UpdateSlot& slot,
                                                     const std::optional<PublisherKey>& key) {
  if (!key) return Err_text(std::string(UPDATE_NOT_CONFIGURED_REFUSAL));
  UpdateDownload download;
  {
    auto lock = lock_slot(slot);
    if (!lock) return Err_text("state poisoned");
    if (!slot.download) return Err_text("no download in progress");
    download = *slot.download;
  }
  Result<VerifiedInstaller> installer = take_verified_installer(download, *key);
  if (!installer) return Err_text(installer.take_error());
  Result<pid_t> started = start_verified_installer(*installer);
  if (!started) return Err_text(started.take_error());
  reap_when_done(*started);
  return download.path;
}

Result<nlohmann::json> tovik_update_install(webshell::App& app, UpdateSlot& slot) {
  Result<std::filesystem::path> path = start_update_installer(slot, built_in_publisher_key());
  if (!path) return Err_text(path.take_error());
  start_exit_thread(app);
  return nlohmann::json(path_text(*path));
}

void exit_after_installer(webshell::ExitHandle app) {
  std::this_thread::sleep_for(kExitDelay);
  if (app.request_exit(0)) return;
  // The run loop has already ended and is closing the windows itself: end here and now.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tovik
