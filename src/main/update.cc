#include "update.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "child_process.h"
#include "installer_name.h"
#include "installer_start.h"
#include "update_base64.h"
#include "utf8.h"
#include "webshell/app.h"

namespace tovik {
namespace {

// std::mutex has no poisoned state; a lock that the system refuses stands for it.
std::optional<std::unique_lock<std::mutex>> lock_slot(UpdateSlot& slot) {
  try {
    return std::unique_lock(slot.mutex);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// The slot locked, or the refusal that comes before anything else a command does.
Result<std::unique_lock<std::mutex>> lock_unclaimed_slot(UpdateSlot& slot) {
  std::optional<std::unique_lock<std::mutex>> lock = lock_slot(slot);
  if (!lock) return Err_text("state poisoned");
  if (slot.installer_claimed) return Err_text(std::string(INSTALLER_STARTING_REFUSAL));
  return std::move(*lock);
}

}  // namespace

nlohmann::ordered_json UpdateProgress::to_json() const {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["received"] = received;
  payload["total"] = total;
  payload["percent"] = percent;
  return payload;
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

// The lock is held while the file is made, so that no install can claim the slot meanwhile.
Result<nlohmann::json> tovik_update_begin(UpdateSlot& slot, const std::string& filename,
                                          std::optional<uint64_t> total) {
  Result<std::unique_lock<std::mutex>> lock = lock_unclaimed_slot(slot);
  if (!lock) return Err_text(lock.take_error());
  Result<std::string> name = clean_installer_name(filename);
  if (!name) return Err_text(name.take_error());
  if (!has_installer_kind(*name)) return Err_text("unsupported installer kind");

  const std::filesystem::path directory = update_directory();
  if (const int error = make_directories(directory, 0700); error != 0)
    return Err_text(os_error_text(error));
  Result<UniqueFd> checked = open_update_directory(directory);
  if (!checked) return Err_text(checked.take_error());

  const std::filesystem::path path = directory / *name;
  {
    UniqueFd file = open_in(checked->get(), *name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file.ok()) return Err_text(os_error_text(errno));
  }

  slot.download = UpdateDownload{path, total.value_or(0), 0};
  lock->unlock();
  return nlohmann::json(path_text(path));
}

Result<UpdateProgress> append_update_chunk(UpdateSlot& slot, std::string_view data) {
  UpdateProgress progress;
  {
    Result<std::unique_lock<std::mutex>> lock = lock_unclaimed_slot(slot);
    if (!lock) return Err_text(lock.take_error());
    const std::optional<std::string> bytes = decode_update_base64(data);
    if (!bytes) return Err_text("bad base64");
    if (!slot.download) return Err_text("no download in progress");
    UpdateDownload& download = *slot.download;
    Result<UniqueFd> directory = open_update_directory(download.path.parent_path());
    if (!directory) return Err_text(directory.take_error());
    UniqueFd file =
        open_in(directory->get(), download.path.filename().string(), O_WRONLY | O_APPEND);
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

Result<std::filesystem::path> start_update_installer(UpdateSlot& slot,
                                                     const std::optional<PublisherKey>& key) {
  if (!key) return Err_text(std::string(UPDATE_NOT_CONFIGURED_REFUSAL));
  UpdateDownload download;
  {
    Result<std::unique_lock<std::mutex>> lock = lock_unclaimed_slot(slot);
    if (!lock) return Err_text(lock.take_error());
    if (!slot.download) return Err_text("no download in progress");
    download = *slot.download;
    slot.installer_claimed = true;
  }
  Result<VerifiedInstaller> installer = take_verified_installer(download, *key);
  Result<pid_t> started =
      installer ? start_verified_installer(*installer) : Err_text(installer.take_error());
  if (!started) {
    // Nothing started: the page may send more and try again.
    if (auto lock = lock_slot(slot)) slot.installer_claimed = false;
    return Err_text(started.take_error());
  }
  reap_when_done(*started);
  return download.path;
}

Result<nlohmann::json> tovik_update_install(webshell::App& app, UpdateSlot& slot) {
  Result<std::filesystem::path> path = start_update_installer(slot, built_in_publisher_key());
  if (!path) return Err_text(path.take_error());
  start_exit_thread(app);
  return nlohmann::json(path_text(*path));
}

}  // namespace tovik
