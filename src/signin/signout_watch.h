// The watch for a sign-out everywhere made by another of the maker's shells (or by this one's
// own forget command): when the sign-out marker grows past `last_seen_signed_out_at`, the main
// window's website data is cleared and it goes back to the start address.
#pragma once

#include <cstdint>
#include <string>

#include "webshell/webshell.h"

namespace tovik {

// Takes `marker` into `last_seen_signed_out_at` when it is greater than the value there, and
// says whether it did. Of checks that race on the same new marker exactly one takes it; a
// smaller value never replaces a greater one.
bool take_newer_sign_out(std::int64_t marker);

// This shell signing itself out with a forget here: from before its forget writes the marker
// until the command has taken that marker into `last_seen_signed_out_at`. Meanwhile the watch
// acts on no marker, since what it would find is this shell's own sign-out, which the command
// follows up itself; a sign-out elsewhere in that time is followed by the command's clean-up,
// or, when the forget fails, by the watch's next check. Any thread.
class OwnSignOut {
 public:
  OwnSignOut();
  OwnSignOut(OwnSignOut&& other) noexcept;
  OwnSignOut& operator=(OwnSignOut&&) = delete;
  ~OwnSignOut();
  void end();

 private:
  bool active_ = true;
};

// One check: reads the marker of the sign-in directory and, when it is newer and no OwnSignOut
// is running, logs, clears all
// browsing data of `window` and navigates it to `start_address` in parsed form. True to go on
// watching; false once the window is closed, the event loop has ended, or the navigation failed.
bool check_signed_out_elsewhere(const webshell::Window& window, const std::string& start_address);

// The watcher thread's body: a check every 1.5 s, sleeping first, until a check says stop.
void sign_out_watcher(webshell::Window window, std::string start_address);

// The main window's event listener: a check on every focus gain, its result ignored.
void focus_sign_out_check(const webshell::Window& window, const std::string& start_address,
                          webshell::WindowEvent event);

// Registered once by the setup hook, for the main window, when the shared sign-in is on: the
// focus listener first, then the watcher thread (not joined; it ends with the window).
void watch_for_sign_out(webshell::App& app, const webshell::Window& main_window,
                        const std::string& start_address);

}  // namespace tovik
