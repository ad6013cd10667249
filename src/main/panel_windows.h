// More of the panel: further panel windows inside this process (`tovik_open_window`) and
// further instances of the shell (`tovik_open_app_window`), both only on https addresses of the
// panel host, the host of DEFAULT_START_ADDRESS. Main thread, like every synchronous command.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovik/result.h"
#include "webshell/webshell.h"
#include "weburl/url.h"

namespace tovik {

// The label of a further panel window when the page gives none that survives sanitising. It
// matches no window pattern of the capability table, so its pages can call no command.
inline constexpr std::string_view kDefaultSecondaryLabel = "tovik-game";
inline constexpr std::size_t kSecondaryLabelLimit = 48;
// The title of a further panel window when the page gives none, whatever the locale:
// "توویک", five Persian letters, ten bytes of UTF-8.
inline constexpr std::string_view default_secondary_title =
    "\xd8\xaa\xd9\x88\xd9\x88\xdb\x8c\xda\xa9";

// The texts a command refuses an address with, in the order the checks run.
struct AddressRefusals {
  std::string_view no_panel_address;
  std::string_view bad_address;
  std::string_view foreign_host;
};
inline constexpr AddressRefusals kOpenWindowRefusals{"tovik_open_window: no panel address",
                                                     "tovik_open_window: bad address",
                                                     "tovik_open_window: foreign host refused"};
inline constexpr AddressRefusals kOpenAppWindowRefusals{
    "tovik_open_app_window: no panel address", "bad address", "foreign host refused"};

struct PanelAddress {
  weburl::Url panel;    // `panel_address`, parsed
  weburl::Url address;  // the page's address, parsed
};

// Parses `panel_address`, then `url`, then accepts `url` only when its scheme is https and its
// host equals the panel's host as the parser normalises both; port, user information, path,
// query and fragment are not compared. The first failing step gives its text of `refusals`.
Result<PanelAddress> check_panel_address(std::string_view panel_address, std::string_view url,
                                         const AddressRefusals& refusals);

// Keeps the ASCII letters, digits, "-" and "_" of `label` ("tovik-game" when absent), in order,
// up to kSecondaryLabelLimit kept characters; "tovik-game" when nothing is kept.
std::string sanitize_window_label(const std::optional<std::string>& label);

// Width 1280 unless given, kept within 480..7680; height 800 unless given, within 360..4320.
webshell::Size secondary_inner_size(std::optional<double> width, std::optional<double> height);

// Brings the window labelled like the sanitised `label` to the front, or opens a new one on
// `url` with the given size and title, focused, with the page scripts made for
// DEFAULT_START_ADDRESS. Fails with a text of kOpenWindowRefusals or the layer's error.
Status<> open_panel_window(webshell::App& app, std::string_view url, std::optional<double> width,
                           std::optional<double> height, const std::optional<std::string>& label,
                           const std::optional<std::string>& title);

// The commands: read the arguments (url, width, height, label, title; or url), then run.
// null on success, otherwise the argument error or the operation's text.
Result<nlohmann::json> tovik_open_window(const webshell::Invocation& call);
// Starts this executable once more with the parsed `url`'s serialisation as its one argument,
// the environment, working directory and standard streams of this process; does not wait.
Result<nlohmann::json> tovik_open_app_window(const webshell::Invocation& call);

// The running executable as the kernel records it ("/proc/self/exe").
Result<std::string> running_executable_path();

}  // namespace tovik
