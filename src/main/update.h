// Self-update: the panel hands the shell an installer piece by piece, the shell checks the
// publisher's signature, starts the installer by its kind and ends 0.9 s later.
//
// The three commands run on the main thread and hold no file open between calls. The
// installer file lives in the update directory ("tovik-update" in the temporary directory),
// which the shell creates when needed and never empties; it is used only while no other user
// may write to it, and nothing in it is opened through a link.
//
// A signed installer is the publisher's installer bytes followed by a fixed trailer:
//   INSTALLER_SIGNATURE_MAGIC (10 bytes) | Ed25519 signature (64 bytes)
// signed over INSTALLER_SIGNATURE_DOMAIN followed by the SHA-512 of the installer bytes
// (OpenSSL 3.0 has no streaming Ed25519ph, so the file is hashed first and the digest signed).
// At install the publisher's bytes are copied out of the pages' reach while they are hashed,
// and the copy, which holds exactly the bytes that were checked, is what starts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovik/result.h"

namespace webshell {
class App;
class ExitHandle;
}  // namespace webshell

namespace tovik {

// The download in progress.
struct UpdateDownload {
  std::filesystem::path path;  // the update directory joined with the installer name
  uint64_t total = 0;          // announced size; 0 when none was announced
  uint64_t received = 0;       // bytes appended to the file so far
};

// Managed state shared by the three commands; empty until the first tovik_update_begin.
struct UpdateSlot {
  std::mutex mutex;
  std::optional<UpdateDownload> download;
};

// The payload of "tovik://update-progress".
struct UpdateProgress {
  uint64_t received = 0;
  uint64_t total = 0;
  int32_t percent = -1;
  // Compact, keys in this order: {"received":1024,"total":4096,"percent":25}.
  nlohmann::ordered_json to_json() const;
};

inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "tovik://update-progress";
inline constexpr std::array<std::string_view, 4> INSTALLER_KINDS = {".exe", ".msi", ".appimage",
                                                                    ".deb"};
inline constexpr std::size_t INSTALLER_NAME_LIMIT = 128;

inline constexpr std::string_view INSTALLER_SIGNATURE_MAGIC = "TOVIK-SIG1";
inline constexpr std::string_view INSTALLER_SIGNATURE_DOMAIN =
    std::string_view("tovik-velmar installer signature v1\0", 36);
inline constexpr std::size_t INSTALLER_SIGNATURE_SIZE = 64;
inline constexpr std::size_t INSTALLER_TRAILER_SIZE =
    INSTALLER_SIGNATURE_MAGIC.size() + INSTALLER_SIGNATURE_SIZE;
inline constexpr std::string_view INSTALLER_SIGNATURE_REFUSAL = "installer signature is not valid";
inline constexpr std::string_view UPDATE_NOT_CONFIGURED_REFUSAL =
    "self-update is not configured: this build trusts no publisher key";
using PublisherKey = std::array<uint8_t, 32>;

// An installer out of reach of the pages and of other users: a copy of the publisher's bytes
// alone in a fresh directory of this user's (mode 0700) inside the update directory, written
// from the blocks that were hashed. It stays after the shell has ended: a package handler
// reads it later, and an AppImage reads its own file while it runs.
struct VerifiedInstaller {
  std::filesystem::path path;
};

// The commands. Each answers with a JSON value or the text the page's call is rejected with.
// tovik_update_begin: the new installer file's path.
Result<nlohmann::json> tovik_update_begin(UpdateSlot& slot, const std::string& filename,
                                          std::optional<uint64_t> total);
// tovik_update_chunk: the new number of bytes received; sends one progress event.
Result<nlohmann::json> tovik_update_chunk(webshell::App& app, UpdateSlot& slot,
                                          std::string_view data);
// tovik_update_install: the installer's path; the shell ends 0.9 s after the answer.
Result<nlohmann::json> tovik_update_install(webshell::App& app, UpdateSlot& slot);

// Sends the progress event to the pages of every window; the framework's error otherwise.
Status<> emit_update_progress(webshell::App& app, const UpdateProgress& progress);
// Sleeps 0.9 s, then ends the run loop with code 0, or the process at once when the loop has
// already ended. Runs on a thread of its own.
void exit_after_installer(webshell::ExitHandle app);

// The steps of the commands, one by one.
// The installer name from the page's file name; "bad installer name" when nothing is left or
// more than INSTALLER_NAME_LIMIT characters are.
Result<std::string> clean_installer_name(std::string_view filename);
// The name ends with one of INSTALLER_KINDS, its ASCII letters taken in lower case.
bool has_installer_kind(std::string_view name);
// "tovik-update" in TMPDIR, or in "/tmp" when TMPDIR is unset or empty.
std::filesystem::path update_directory();
// The bytes of base64 text, in one pass; nothing when the text holds a forbidden byte.
std::optional<std::string> decode_update_base64(std::string_view text);
// -1 without a total; otherwise the share in per cent, halves away from zero, at most 100.
int32_t update_percent(uint64_t received, uint64_t total);
// The path as text, each byte that is not part of valid UTF-8 written as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// tovik_update_chunk without the event: appends the decoded piece and gives the progress.
Result<UpdateProgress> append_update_chunk(UpdateSlot& slot, std::string_view data);
// tovik_update_install without the exit: checks the download and its signature against `key`
// (UPDATE_NOT_CONFIGURED_REFUSAL for every call without one), starts the verified copy and
// gives the download's path.
Result<std::filesystem::path> start_update_installer(UpdateSlot& slot,
                                                     const std::optional<PublisherKey>& key);
// The download's checks ("incomplete download", "size mismatch") and its signature, made on
// the copy that take_verified_installer gives; nothing is left behind when they fail.
Result<VerifiedInstaller> take_verified_installer(const UpdateDownload& download,
                                                  const PublisherKey& key);
// Starts the verified copy by the kind of its name, its output sent to the null device;
// "Failed to start installer: " and the system's text otherwise, the copy then removed.
Result<pid_t> start_verified_installer(const VerifiedInstaller& installer);

// The publisher's key of this build (the TOVIK_UPDATE_PUBLIC_KEY build setting); nothing when
// the setting is empty, and then self-update is not configured.
std::optional<PublisherKey> built_in_publisher_key();
// Checks the signed installer open at `fd` (`length` bytes) against `key`, writing the
// publisher's bytes to `copy_to` as they are hashed when it is a descriptor. The length of the
// publisher's bytes when it verifies; INSTALLER_SIGNATURE_REFUSAL when it does not; the
// operating-system error text when a file cannot be read or written.
Result<uint64_t> verify_installer_signature(int fd, uint64_t length, const PublisherKey& key,
                                            int copy_to = -1);

}  // namespace tovik
