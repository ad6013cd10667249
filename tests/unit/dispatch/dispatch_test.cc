#include <gtest/gtest.h>

#include "main/dispatch.h"
#include "main/gate.h"
#include "tovik/build_settings.h"

namespace tovik {
namespace {

TEST(MatchCommand, MatchesTheFifteenNamesWholeAndWithCase) {
  const std::pair<const char*, Command> names[] = {
      {"tts_speak", Command::kTtsSpeak},
      {"tts_stop", Command::kTtsStop},
      {"tts_available", Command::kTtsAvailable},
      {"tovik_gate_open", Command::kGateOpen},
      {"tovik_gate_show", Command::kGateShow},
      {"tovik_open_window", Command::kOpenWindow},
      {"tovik_open_app_window", Command::kOpenAppWindow},
      {"tovik_update_begin", Command::kUpdateBegin},
      {"tovik_update_chunk", Command::kUpdateChunk},
      {"tovik_update_install", Command::kUpdateInstall},
      {"tovik_signin_mint", Command::kSigninMint},
      {"tovik_signin_share", Command::kSigninShare},
      {"tovik_signin_forget", Command::kSigninForget},
      {"tovik_signin_forget_here", Command::kSigninForgetHere},
      {"tovik_signin_state", Command::kSigninState},
  };
  for (const auto& [name, command] : names) EXPECT_EQ(match_command(name), command) << name;

  const std::string_view not_commands[] = {
      "TTS_SPEAK", "Tts_speak", "tts_speak ", " tts_speak", "tts_speak\n", "tts",
      "tts_spea", "tts_speakx", "tovik_gate_opem", "tovik_signin_forget_her",
      "tovik_signin_forget_herE", "pelu_private_window", "pelu_devtools", "pelu_set_options",
      "plugin:window|title", std::string_view("tts_stop\0", 9), std::string_view("tts\0stop", 8),
  };
  for (std::string_view name : not_commands)
    EXPECT_FALSE(match_command(name)) << "`" << name << "`";
}

TEST(MatchCommand, NoNameOutsideEightToTwentyFourBytesMatches) {
  // Prefixes and extensions of a real name at every length outside the range.
  const std::string longest = "tovik_signin_forget_here";
  for (std::size_t length = 0; length <= 40; ++length) {
    if (length >= 8 && length <= 24) continue;
    std::string name = longest.substr(0, std::min(length, longest.size()));
    name.resize(length, 'e');
    EXPECT_FALSE(match_command(name)) << length;
  }
}

struct Recorded {
  std::optional<webshell::Answer> answer;
  int answers = 0;
};

webshell::Invocation call(const std::string& name, webshell::Payload payload,
                          Recorded& recorded) {
  return webshell::Invocation(name, std::move(payload), "main", nullptr,
                              webshell::Resolver(name, [&recorded](webshell::Answer&& answer) {
                                recorded.answer = std::move(answer);
                                ++recorded.answers;
                              }));
}

TEST(DispatchCommand, LeavesNamesWithoutACommandUnanswered) {
  for (const char* name : {"pelu_private_window", "pelu_devtools", "tts", "TTS_STOP",
                           "plugin:window|title", ""}) {
    Recorded recorded;
    auto invocation = call(name, nlohmann::json::object(), recorded);
    EXPECT_FALSE(dispatch_command(std::move(invocation))) << name;
    EXPECT_FALSE(invocation.answered()) << name;
    EXPECT_FALSE(dispatch_command_once(std::move(invocation))) << name;
    EXPECT_EQ(recorded.answers, 0) << name;
  }
}

// The first value that fails, in the command's order, decides the text; nothing runs after it.
TEST(DispatchCommand, RejectsBadSpeechArgumentsBeforeTheCommandRuns) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({})",
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {R"({"lang":7})",
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {R"({"text":5,"lang":7,"rate":"x"})",
       "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
      {R"({"text":"hi","lang":7,"rate":"x"})",
       "invalid args `lang` for command `tts_speak`: invalid type: integer `7`, expected a string"},
      {R"({"text":"hi","lang":null,"rate":"1.0"})",
       "invalid args `rate` for command `tts_speak`: invalid type: string \"1.0\", expected f32"},
      {R"({"text":"hi","rate":[1]})",
       "invalid args `rate` for command `tts_speak`: invalid type: sequence, expected f32"},
  };
  for (const auto& [payload, error] : rows) {
    Recorded recorded;
    EXPECT_TRUE(dispatch_command(call("tts_speak", nlohmann::json::parse(payload), recorded)));
    ASSERT_EQ(recorded.answers, 1) << payload;
    EXPECT_FALSE(recorded.answer->ok) << payload;
    EXPECT_EQ(recorded.answer->value, nlohmann::json(error)) << payload;
  }

  Recorded bytes;
  EXPECT_TRUE(dispatch_command(call("tts_speak", webshell::Bytes{'h', 'i'}, bytes)));
  ASSERT_EQ(bytes.answers, 1);
  EXPECT_EQ(bytes.answer->value,
            nlohmann::json("invalid args `text` for command `tts_speak`: command tts_speak "
                           "expected a value for key text but the IPC call used a bytes payload"));
}

TEST(DispatchCommand, GateCommandsPassOnTheLayersRefusalOfTheWindow) {
  for (const char* name : {"tovik_gate_open", "tovik_gate_show"}) {
    Recorded recorded;
    EXPECT_TRUE(dispatch_command_once(call(name, nlohmann::json::object(), recorded)));
    ASSERT_EQ(recorded.answers, 1) << name;
    EXPECT_FALSE(recorded.answer->ok);
    EXPECT_EQ(recorded.answer->value, nlohmann::json("current webview is not a WebviewWindow"));
  }
}

// The frame that called, as the engine named it, must itself be the platform's main host over
// https; the window's own page is judged separately.
TEST(IsTrustedCaller, OnlyHttpsFramesOfThePlatformsMainHost) {
  const std::string host = settings::kPlatformHost;
  const std::string domain = settings::kPlatformDomain;
  struct Case {
    std::string origin;  // "" for a local page
    bool trusted;
  };
  const Case cases[] = {
      {"https://" + host, true},
      {"https://" + host + ":8443", true},  // the port is not compared
      {"http://" + host, false},
      {"https://deep.sub." + domain, false},
      {"https://" + std::string(settings::kMediaHost), false},
      {"https://" + domain, false},
      {"https://" + host + ".foreign.example", false},
      {"wss://" + host, false},
  };
  for (const Case& c : cases) {
    webshell::CallerPage caller{false, weburl::parse(c.origin)};
    ASSERT_TRUE(caller.address) << c.origin;
    EXPECT_EQ(is_trusted_caller(caller), c.trusted) << c.origin;
  }
  EXPECT_FALSE(is_trusted_caller(webshell::CallerPage{true, std::nullopt}));   // local page
  EXPECT_FALSE(is_trusted_caller(webshell::CallerPage{false, std::nullopt}));  // opaque origin
  // A local page that somehow also carried the platform's address is still local.
  EXPECT_FALSE(is_trusted_caller(webshell::CallerPage{true, weburl::parse("https://" + host)}));
}

}  // namespace
}  // namespace tovik
