#include "panel_windows.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

#include "child_process.h"
#include "command_args.h"
#include "main_window.h"
#include "startup.h"

namespace tovik {
namespace {

bool is_label_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

// Within [low, high]; fmax/fmin also turn a NaN, which JSON cannot carry, into `low`.
double kept_within(double value, double low, double high) {
  return std::fmin(std::fmax(value, low), high);
}

webshell::WindowSettings secondary_window_settings(const PanelAddress& target,
                                                   std::string label, webshell::Size size,
                                                   std::string title) {
  // Everything not set here stays the layer's default window: resizable, decorated, visible,
  // not maximised, no minimum size. No media capture and no permission handler either: those
  // belong to the main window alone.
  webshell::WindowSettings settings;
  settings.label = std::move(label);
  settings.url = target.address;
  settings.title = std::move(title);
  settings.inner_size = size;
  settings.focused = true;
  // Further windows tell their pages the built-in panel address, never the start address the
  // command line may have chosen for the main window.
  settings.init_script = panel_init_script(target.panel.href());
  settings.stopped_message = kPanelStoppedMessage;
  return settings;
}

}  // namespace

Result<PanelAddress> check_panel_address(std::string_view panel_address, std::string_view url,
                                         const AddressRefusals& refusals) {
  auto panel = weburl::parse(panel_address);
  if (!panel) return Err_text(std::string(refusals.no_panel_address));
  auto address = weburl::parse(url);
  if (!address) return Err_text(std::string(refusals.bad_address));
  const bool on_panel_host = address->scheme() == "https" && address->has_host() &&
                             panel->has_host() && address->hostname() == panel->hostname();
  if (!on_panel_host) return Err_text(std::string(refusals.foreign_host));
  return PanelAddress{std::move(*panel), std::move(*address)};
}

std::string sanitize_window_label(const std::optional<std::string>& label) {
  const std::string_view source = label ? std::string_view(*label) : kDefaultSecondaryLabel;
  std::string kept;
  for (char c : source) {
    if (kept.size() == kSecondaryLabelLimit) break;
    if (is_label_character(c)) kept.push_back(c);
  }
  if (kept.empty()) return std::string(kDefaultSecondaryLabel);
  return kept;
}

webshell::Size secondary_inner_size(std::optional<double> width, std::optional<double> height) {
  return {kept_within(width.value_or(1280), 480, 7680),
          kept_within(height.value_or(800), 360, 4320)};
}

Status<> open_panel_window(webshell::App& app, std::string_view url, std::optional<double> width,
                           std::optional<double> height, const std::optional<std::string>& label,
                           const std::optional<std::string>& title) {
  auto target = check_panel_address(DEFAULT_START_ADDRESS, url, kOpenWindowRefusals);
  if (!target) return Err{target.take_error()};
  std::string window_label = sanitize_window_label(label);

  // The label is the window's only identity: an open window keeps its address, size and title.
  if (auto existing = app.window(window_label)) {
    (void)existing->show();
    (void)existing->focus();
    return kOk;
  }

  auto created = app.create_window(secondary_window_settings(
      *target, std::move(window_label), secondary_inner_size(width, height),
      title ? *title : std::string(default_secondary_title)));
  if (!created) return Err{created.take_error()};
  (void)created->focus();
  return kOk;
}

Result<nlohmann::json> tovik_open_window(const webshell::Invocation& call) {
  CommandArgs args(call.command(), call.json());
  auto url = args.string("url");
  if (!url) return Err{url.take_error()};
  auto width = args.optional_f64("width");
  if (!width) return Err{width.take_error()};
  auto height = args.optional_f64("height");
  if (!height) return Err{height.take_error()};
  auto label = args.optional_string("label");
  if (!label) return Err{label.take_error()};
  auto title = args.optional_string("title");
  if (!title) return Err{title.take_error()};

  auto opened = open_panel_window(call.app(), *url, *width, *height, *label, *title);
  if (!opened) return Err{opened.take_error()};
  return nlohmann::json(nullptr);
}

Result<std::string> running_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return Err_text(os_error_text(errno));
    // A link that fills the buffer may have been cut: try again with room to spare.
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

Result<nlohmann::json> tovik_open_app_window(const webshell::Invocation& call) {
  CommandArgs args(call.command(), call.json());
  auto url = args.string("url");
  if (!url) return Err{url.take_error()};

  auto target = check_panel_address(DEFAULT_START_ADDRESS, *url, kOpenAppWindowRefusals);
  if (!target) return Err{target.take_error()};
  auto executable = running_executable_path();
  if (!executable) return Err{executable.take_error()};
  auto started = start_process(*executable, {target->address.href()}, ChildOutput::inherit,
                               ProgramLookup::exact_path);
  if (!started) return Err{started.take_error()};
  // The new instance lives on its own; it is only collected once it ends.
  reap_when_done(*started);
  return nlohmann::json(nullptr);
}

}  // namespace tovik
