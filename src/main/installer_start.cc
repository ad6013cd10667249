#include "installer_start.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "child_process.h"
#include "installer_name.h"
#include "webshell/app.h"

namespace tovik {
namespace {

constexpr auto kExitDelay = std::chrono::nanoseconds(900'000'000);

}  // namespace

Result<VerifiedInstaller> take_verified_installer(const UpdateDownload& download,
                                                  const PublisherKey& key) {
  Result<UniqueFd> directory = open_update_directory(download.path.parent_path());
  if (!directory) return Err_text(directory.take_error());
  const std::string name = download.path.filename().string();
  UniqueFd file = open_in(directory->get(), name, O_RDONLY);
  struct stat info;
  if (!file.ok() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size == 0 || static_cast<uint64_t>(info.st_size) != download.received)
    return Err_text("incomplete download");
  if (download.total != 0 && download.total != download.received) return Err_text("size mismatch");

  // The page may begin the same name again, and the download may be reached by whoever could
  // once open it: the check is made on a copy only this user can reach, written from the very
  // blocks that are hashed, and that copy is what starts.
  Result<PrivateDirectory> private_directory = make_private_directory(directory->get());
  if (!private_directory) return Err_text(private_directory.take_error());
  const std::filesystem::path copy = download.path.parent_path() / private_directory->name / name;
  UniqueFd written =
      open_in(private_directory->fd.get(), name, O_WRONLY | O_CREAT | O_EXCL, 0600);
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
  const InstallerProgram program = installer_program(installer.path);
  Result<pid_t> started =
      start_process(program.path, program.arguments, ChildOutput::null_device, program.lookup);
  if (!started) {
    discard_copy(installer.path);
    return Err_text("Failed to start installer: " + started.take_error());
  }
  return started;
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

void exit_after_installer(webshell::ExitHandle app) {
  std::this_thread::sleep_for(kExitDelay);
  if (app.request_exit(0)) return;
  // The run loop has already ended and is closing the windows itself: end here and now.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tovik
