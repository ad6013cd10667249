/*
 * Checks the rules for opening secondary windows, from pure helpers up to the commands themselves.
 * The label and size tests feed tables of raw arguments to one function each. The address tests
 * run one shared table of URLs, first through the address check directly and later through the
 * dispatched app-window command, so both must agree on which URLs are refused. The command tests
 * go through a helper that dispatches a call with no application and collects its answer, which
 * limits them to calls that end in a refusal.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "main/dispatch.h"
#include "main/panel_windows.h"
#include "main/startup.h"
#include "tovik/build_settings.h"

namespace tovik {
namespace {

const std::string kHost = settings::kPlatformHost;

// Unwanted bytes are dropped, not replaced, so the two halves of a label join up: "Ab
// c-\xc3\xa9_9!" gives "Abc-_9". The default name appears when the label is absent, empty, or has
// nothing left after dropping. In the last row the two bytes of the accented letter take no room,
// so the y after 47 x's still fits as character 48.
TEST(WindowLabel, KeepsAsciiLettersDigitsDashAndUnderscoreUpTo48) {
  // 26 lower case, 26 upper case and 8 more lower case letters make 60, so the cut at 48 falls
  // inside the upper case run, after V.
  const std::string letters60 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh";
  const std::string dropped_then_60 = "!!! ..." + letters60;
  const struct {
    std::optional<std::string> label;
    std::string want;
  } rows[] = {
      {std::nullopt, "tovik-game"},
      {"", "tovik-game"},
      {"!?. ,;:/\\", "tovik-game"},
      {"\xd8\xaa\xd9\x88\xd9\x88\xdb\x8c\xda\xa9", "tovik-game"},  // Persian letters only
      {"\xdb\xb1\xdb\xb2", "tovik-game"},                          // Persian digits
      {"Ab c-\xc3\xa9_9!", "Abc-_9"},
      {"main", "main"},
      {"tovik-battle-x", "tovik-battle-x"},
      {"TOVIK-Battle_07", "TOVIK-Battle_07"},
      {std::string("a\0b", 3), "ab"},
      {"tab\there\nnew", "tabherenew"},
      {letters60, letters60.substr(0, 48)},
      // The limit counts kept characters: dropped ones ahead do not use it up.
      {dropped_then_60, letters60.substr(0, 48)},
      {std::string(48, 'x') + "!", std::string(48, 'x')},
      {std::string(47, 'x') + "\xc3\xa9y", std::string(47, 'x') + "y"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sanitize_window_label(row.label), row.want)
        << (row.label ? "`" + *row.label + "`" : "absent");
  }
}

// Each axis is handled by itself: an absent value takes its default (1280 or 800), a given one is
// held to 480..7680 or 360..4320. NaN counts as given and must land on the minimum, 480, not on
// the default; it compares false with both bounds, so a plain clamp would let it through.
TEST(WindowSize, DefaultsAndBoundsInDoublePrecision) {
  const struct {
    std::optional<double> width, height;
    double want_width, want_height;
  } rows[] = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 100, 480, 360},
      {10000, 5000, 7680, 4320},
      {1024.5, 600.25, 1024.5, 600.25},
      {480, 360, 480, 360},
      {7680, 4320, 7680, 4320},
      {479.999, 359.999, 480, 360},
      {7680.001, 4320.001, 7680, 4320},
      {0, -50, 480, 360},
      {-1e308, 1e308, 480, 4320},
      {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 7680, 360},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt, 480, 800},
  };
  // The -1 appears only in failure messages, where it stands for an absent value.
  for (const auto& row : rows) {
    const webshell::Size size = secondary_inner_size(row.width, row.height);
    EXPECT_EQ(size.width, row.want_width) << row.width.value_or(-1);
    EXPECT_EQ(size.height, row.want_height) << row.height.value_or(-1);
  }
}

// Foreign covers more than another host name: an address that parses but has the panel's host
// under http or wss falls here too.
enum class Outcome { kAccepted, kBadAddress, kForeignHost };

struct HostRow {
  std::string url;
  Outcome outcome;
  std::string serialised;  // the accepted address as the parser writes it
};

std::vector<HostRow> host_rows() {
  std::string upper;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char c : kHost) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {
      {"https://" + kHost + "/app/velmar?x=1#f", Outcome::kAccepted,
       "https://" + kHost + "/app/velmar?x=1#f"},
      {"https://" + upper + "/app/velmar", Outcome::kAccepted, "https://" + kHost + "/app/velmar"},
      {"HTTPS://" + kHost + ":8443/p", Outcome::kAccepted, "https://" + kHost + ":8443/p"},
      {"https://" + kHost + ":443/", Outcome::kAccepted, "https://" + kHost + "/"},
      {"https://user:pw@" + kHost + "/x", Outcome::kAccepted, "https://user:pw@" + kHost + "/x"},
      {"https://" + kHost + ".", Outcome::kForeignHost, ""},
      {"http://" + kHost + "/app/velmar", Outcome::kForeignHost, ""},
      {"wss://" + kHost + "/", Outcome::kForeignHost, ""},
      {"https://other." + std::string(settings::kPlatformDomain) + "/", Outcome::kForeignHost, ""},
      {"https://sub." + kHost + "/", Outcome::kForeignHost, ""},
      {"https://" + kHost + ".evil.example/", Outcome::kForeignHost, ""},
      {"https://evil.example/@" + kHost, Outcome::kForeignHost, ""},
      {"https://" + kHost + "@evil.example/", Outcome::kForeignHost, ""},
      {"panel", Outcome::kBadAddress, ""},
      {"/app/velmar", Outcome::kBadAddress, ""},
      {"", Outcome::kBadAddress, ""},
      {"https://", Outcome::kBadAddress, ""},
      {"https://exa mple/", Outcome::kBadAddress, ""},
  };
}

TEST(PanelAddress, HttpsOnThePanelHostOnlyWithEachCommandsTexts) {
  const struct {
    const AddressRefusals& refusals;
    std::string bad, foreign;
  } commands[] = {
      {kOpenWindowRefusals, "tovik_open_window: bad address",
       "tovik_open_window: foreign host refused"},
      {kOpenAppWindowRefusals, "bad address", "foreign host refused"},
  };
  for (const auto& command : commands) {
    for (const HostRow& row : host_rows()) {
      auto checked = check_panel_address(DEFAULT_START_ADDRESS, row.url, command.refusals);
      switch (row.outcome) {
        case Outcome::kAccepted:
          // ASSERT rather than EXPECT: it leaves the test on a refusal, so the lines below never
          // read a result that holds an error. The refused cases do the same before reading
          // error().
          ASSERT_TRUE(checked.ok()) << row.url << ": " << checked.error();
          EXPECT_EQ(checked->address.href(), row.serialised) << row.url;
          // This holds only while DEFAULT_START_ADDRESS is written just as the parser serialises
          // it.
          EXPECT_EQ(checked->panel.href(), std::string(DEFAULT_START_ADDRESS));
          break;
        case Outcome::kBadAddress:
          ASSERT_FALSE(checked.ok()) << row.url;
          EXPECT_EQ(checked.error(), command.bad) << row.url;
          break;
        case Outcome::kForeignHost:
          ASSERT_FALSE(checked.ok()) << row.url;
          EXPECT_EQ(checked.error(), command.foreign) << row.url;
          break;
      }
    }
  }
}

// The order under test is panel address, then page address, then host comparison. "mailto:x"
// parses, so it passes the first step and fails only at the comparison. The row with port 1 is
// accepted, since the panel's port is not compared either.
TEST(PanelAddress, APanelAddressThatDoesNotParseOrHasNoHostRefusesEverything) {
  const std::string good = "https://" + kHost + "/app/velmar";
  const struct {
    std::string panel, url, want;
  } rows[] = {
      {"not an address", good, "tovik_open_window: no panel address"},
      // Checked first: a bad page address does not get its own text.
      {"", "panel", "tovik_open_window: no panel address"},
      {"https://" + kHost + "/", "panel", "tovik_open_window: bad address"},
      // A panel address without a host has no host any address could share.
      {"mailto:x", "https://" + kHost + "/", "tovik_open_window: foreign host refused"},
      {"https://" + kHost + ":1/", good, ""},
      {"https://" + kHost + "/", "https://other.example/", "tovik_open_window: foreign host refused"},
  };
  for (const auto& row : rows) {
    auto checked = check_panel_address(row.panel, row.url, kOpenWindowRefusals);
    // An empty want means the address is accepted.
    EXPECT_EQ(checked.ok() ? "" : checked.error(), row.want) << row.panel << " / " << row.url;
  }
  // This text carries the command name, unlike this command's other two refusals.
  auto app = check_panel_address("not an address", good, kOpenAppWindowRefusals);
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error(), "tovik_open_app_window: no panel address");
}

// The count is kept beside the answer so that a call answered twice, or not at all, shows up.
struct Recorded {
  std::optional<webshell::Answer> answer;
  int answers = 0;
};

// A call with no application behind it: only calls that fail before any window or process is
// touched can be answered.
webshell::Answer answer_of(const std::string& command, const nlohmann::json& payload) {
  // The resolver's callback holds a reference to this local, so the answer has to arrive before
  // the function returns.
  Recorded recorded;
  webshell::Invocation call(command, payload, "main", nullptr,
                            webshell::Resolver(command, [&recorded](webshell::Answer&& answer) {
                              recorded.answer = std::move(answer);
                              ++recorded.answers;
                            }));
  EXPECT_TRUE(dispatch_command(std::move(call))) << command;
  EXPECT_EQ(recorded.answers, 1) << command;
  // Without an answer the count check above has already failed; the default Answer avoids reading
  // an empty optional.
  return recorded.answer.value_or(webshell::Answer{});
}

// The rows also fix what counts as readable: a null label is taken as absent and reading moves on
// to title, while a null url is refused. The integer 1 is a valid width, but the string "1" is
// not.
TEST(WindowCommands, ReadArgumentsInOrderBeforeAnyCheck) {
  // Parses, but would be refused for its http scheme; getting an argument error instead shows that
  // the address check had not yet run.
  const std::string foreign = "http://" + kHost + "/";
  const struct {
    std::string command;
    nlohmann::json payload;
    std::string want;
  } rows[] = {
      {"tovik_open_window", nlohmann::json::object(),
       "invalid args `url` for command `tovik_open_window`: command tovik_open_window missing "
       "required key url"},
      {"tovik_open_window", {{"url", nullptr}},
       "invalid args `url` for command `tovik_open_window`: invalid type: null, expected a string"},
      // Each key is read before the address is looked at, in the order url, width, height,
      // label, title: the first one that does not read decides.
      {"tovik_open_window", {{"url", "panel"}, {"width", "1"}, {"height", "x"}},
       "invalid args `width` for command `tovik_open_window`: invalid type: string \"1\", "
       "expected f64"},
      {"tovik_open_window", {{"url", foreign}, {"height", true}, {"label", 1}},
       "invalid args `height` for command `tovik_open_window`: invalid type: boolean `true`, "
       "expected f64"},
      {"tovik_open_window", {{"url", foreign}, {"width", 1}, {"label", 5}, {"title", 5}},
       "invalid args `label` for command `tovik_open_window`: invalid type: integer `5`, "
       "expected a string"},
      {"tovik_open_window", {{"url", foreign}, {"label", nullptr}, {"title", {1}}},
       "invalid args `title` for command `tovik_open_window`: invalid type: sequence, expected a "
       "string"},
      {"tovik_open_app_window", nlohmann::json::object(),
       "invalid args `url` for command `tovik_open_app_window`: command tovik_open_app_window "
       "missing required key url"},
      {"tovik_open_app_window", {{"url", 7}},
       "invalid args `url` for command `tovik_open_app_window`: invalid type: integer `7`, "
       "expected a string"},
  };
  for (const auto& row : rows) {
    webshell::Answer answer = answer_of(row.command, row.payload);
    EXPECT_FALSE(answer.ok) << row.payload;
    // The refusal travels as a JSON string, so the expected text is wrapped in json before
    // comparing.
    EXPECT_EQ(answer.value, nlohmann::json(row.want)) << row.payload;
  }
}

TEST(WindowCommands, OpenAppWindowRefusesForeignAddressesWithTheShortTexts) {
  for (const HostRow& row : host_rows()) {
    // An accepted address would go on to open a window, which needs the application this call
    // lacks.
    if (row.outcome == Outcome::kAccepted) continue;
    webshell::Answer answer = answer_of("tovik_open_app_window", {{"url", row.url}});
    EXPECT_FALSE(answer.ok) << row.url;
    // With accepted rows skipped, whatever is not kBadAddress is kForeignHost.
    EXPECT_EQ(answer.value, row.outcome == Outcome::kBadAddress ? "bad address"
                                                                : "foreign host refused")
        << row.url;
  }
}

}  // namespace
}  // namespace tovik
