#include "signin/signout_watch.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "signin/log.h"
#include "signin/signin_dir.h"
#include "signin/signout_marker.h"
#include "signin/startup_handoff.h"
#include "weburl/url.h"

namespace tovik {
namespace {

std::atomic<int> own_sign_outs{0};

constexpr std::chrono::nanoseconds kWatchInterval = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// Whether the window's web view still answers a request for its address: false once the window
// is closed or the event loop no longer takes requests.
bool still_answers(const webshell::Window& window) {
  return window.with_webview([](WebKitWebView* webview) { (void)webkit_web_view_get_uri(webview); }).ok();
}

[[noreturn]] void fail_spawn(const std::system_error& error) {
  std::fprintf(stderr, "failed to spawn thread: %s\n", error.code().message().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

OwnSignOut::OwnSignOut() { own_sign_outs.fetch_add(1); }
OwnSignOut::OwnSignOut(OwnSignOut&& other) noexcept : active_(std::exchange(other.active_, false)) {}
OwnSignOut::~OwnSignOut() { end(); }

void OwnSignOut::end() {
  if (std::exchange(active_, false)) own_sign_outs.fetch_sub(1);
}

bool take_newer_sign_out(std::int64_t marker) {
  // A compare-exchange rather than a load and a later exchange: a focus check and a watcher
  // check that see the same new marker at the same moment must not both clear and reload,
  // and a check that lost the race must not put an older marker back.
  std::int64_t seen = last_seen_signed_out_at.load();
  while (marker > seen) {
    if (last_seen_signed_out_at.compare_exchange_weak(seen, marker)) return true;
  }
  return false;
}

bool check_signed_out_elsewhere(const webshell::Window& window, const std::string& start_address) {
  // The directory is computed afresh: it follows the environment, as every shell's does.
  const std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  // Asked after the read: a forget here whose marker was read is seen running, and one that
  // has ended has taken its marker in already, so the comparison below lets it be.
  if (own_sign_outs.load() == 0 && take_newer_sign_out(marker)) {
    signin::signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    // Not waited for here: the window holds the navigation back until the clearing is done.
    (void)window.clear_all_browsing_data();
    if (auto address = weburl::parse(start_address)) return window.navigate(*address).ok();
  }
  return still_answers(window);
}

void sign_out_watcher(webshell::Window window, std::string start_address) {
  do {
    std::this_thread::sleep_for(kWatchInterval);
  } while (check_signed_out_elsewhere(window, start_address));
}

void focus_sign_out_check(const webshell::Window& window, const std::string& start_address,
                          webshell::WindowEvent event) {
  if (event == webshell::WindowEvent::kFocusGained) (void)check_signed_out_elsewhere(window, start_address);
}

void watch_for_sign_out(webshell::App&, const webshell::Window& main_window, const std::string& start_address) {
  // Each trigger owns its own handle and copy of the address. The listener's handle is let go
  // when the window is destroyed, with the window's other listeners.
  main_window.on_event([window = main_window, address = start_address](webshell::WindowEvent event) {
    focus_sign_out_check(window, address, event);
  });
  try {
    std::thread(sign_out_watcher, main_window, start_address).detach();
  } catch (const std::system_error& error) {
    fail_spawn(error);
  }
}

}  // namespace tovik
