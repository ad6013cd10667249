// Starting an installer that carries the publisher's signature. The download is checked on a
// private copy, written from the very blocks that are hashed, and that copy is what starts:
// nothing the page sends later and nothing another process writes into the download reaches
// what runs. The copy stays after the shell has ended: a package handler reads it later, and
// an AppImage reads its own file while it runs.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "installer_signature.h"
#include "tovik/result.h"
#include "update_directory.h"

namespace webshell {
class App;
class ExitHandle;
}  // namespace webshell

namespace tovik {

// A copy of the publisher's bytes alone in a private directory inside the update directory.
struct VerifiedInstaller {
  std::filesystem::path path;
};

// The download's checks ("incomplete download", "size mismatch") and its signature, made on
// the copy that it gives; nothing is left behind when they fail.
Result<VerifiedInstaller> take_verified_installer(const UpdateDownload& download,
                                                  const PublisherKey& key);

// Starts the verified copy by the kind of its name, its output sent to the null device;
// "Failed to start installer: " and the system's text otherwise, the copy then removed.
Result<pid_t> start_verified_installer(const VerifiedInstaller& installer);

// Ends the shell 0.9 s from now, on a thread of its own (exit_after_installer), or through the
// main loop when no thread can be had.
void start_exit_thread(webshell::App& app);
// Sleeps 0.9 s, then ends the run loop with code 0, or the process at once when the loop has
// already ended.
void exit_after_installer(webshell::ExitHandle app);

}  // namespace tovik
