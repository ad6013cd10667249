// Self-update: the panel hands the shell an installer piece by piece, the shell checks the
// publisher's signature, starts the installer by its kind and ends 0.9 s later.
//
// The three commands run on the main thread and hold no file open between calls. The
// installer file lives in the update directory (update_directory.h); its name and kind are
// installer_name.h's, its signature installer_signature.h's, and what starts is the private
// verified copy of installer_start.h. One installer starts at the most: from the moment an
// install takes the slot's claim, every command is refused with INSTALLER_STARTING_REFUSAL
// and changes nothing, until the install fails and gives the claim back or the shell ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "installer_signature.h"
#include "tovik/result.h"
#include "update_directory.h"

namespace webshell {
class App;
}  // namespace webshell

namespace tovik {

// Managed state shared by the three commands; empty until the first tovik_update_begin.
struct UpdateSlot {
  std::mutex mutex;
  std::optional<UpdateDownload> download;
  // Taken by an install before it checks the download; kept once its installer has started.
  bool installer_claimed = false;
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
inline constexpr std::string_view UPDATE_NOT_CONFIGURED_REFUSAL =
    "self-update is not configured: this build trusts no publisher key";
inline constexpr std::string_view INSTALLER_STARTING_REFUSAL = "an installer is already starting";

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

}  // namespace tovik
