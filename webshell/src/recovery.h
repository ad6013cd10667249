// What a window does when its web process ends or stops answering.
//
// A window whose web process ends (a crash, the kernel's out-of-memory killer, a kill) loads
// its page again in a fresh one: the navigation the application asked for when it has not
// committed yet, else the address the window last committed, else its fallback. After
// kProcessEndLimit ends within kProcessEndSpan it stops trying and shows a small page of the
// layer's own with a link that loads the page again. Each end is logged with its reason.
//
// A web process that stops answering while a navigation the application asked for waits on
// it is ended, so that the navigation starts in a fresh one: an application's navigation
// (the sign-out's return to the start page above all) reaches its destination whatever the
// page that was shown does.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app_impl.h"

namespace webshell::detail {

inline constexpr int kProcessEndLimit = 3;
inline constexpr std::chrono::seconds kProcessEndSpan{60};

// Connects the window's web view to its recovery. Main thread, once, when the window is built.
void watch_web_process(const std::shared_ptr<WindowState>& state);

// Starts loading `uri` in the window, or holds it until the clearings of the window's data
// store have finished. Main thread.
void load_when_clear(WindowState& state, std::string uri);

// The page shown once a window has stopped trying: `message` and a link to `address`.
std::string stopped_page(std::string_view message, std::string_view address);

}  // namespace webshell::detail
