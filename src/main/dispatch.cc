#include "dispatch.h"

#include <array>
#include <cstring>

#include "command_args.h"
#include "gate.h"
#include "signin/signin_commands.h"
#include "speech.h"

namespace tovik {
namespace {

struct Entry {
  std::string_view name;
  Command command{};
};

constexpr Entry kCommands[] = {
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

constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 24;
constexpr std::size_t kNamesPerLength = 4;

struct Bucket {
  std::array<Entry, kNamesPerLength> entries{};
  std::size_t count = 0;
};

// Selecting by length first leaves at most four byte compares per call. A new name that
// falls outside the lengths or overfills a bucket stops the build here.
constexpr auto kBuckets = [] {
  std::array<Bucket, kLongestName - kShortestName + 1> buckets{};
  for (const Entry& entry : kCommands) {
    Bucket& bucket = buckets.at(entry.name.size() - kShortestName);
    bucket.entries.at(bucket.count++) = entry;
  }
  return buckets;
}();

void answer(webshell::Invocation& call, Result<nlohmann::json>&& outcome) {
  if (outcome) {
    call.resolve(std::move(outcome).value());
  } else {
    call.reject(outcome.take_error());
  }
}

void run_tts_speak(webshell::Invocation& call) {
  CommandArgs args(call.command(), call.json());
  auto text = args.string("text");
  if (!text) return call.reject(text.error());
  auto lang = args.optional_string("lang");
  if (!lang) return call.reject(lang.error());
  auto rate = args.optional_f32("rate");
  if (!rate) return call.reject(rate.error());
  answer(call, tts_speak(*text, *lang, *rate));
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  const Bucket& bucket = kBuckets[name.size() - kShortestName];
  for (std::size_t i = 0; i < bucket.count; ++i) {
    if (std::memcmp(bucket.entries[i].name.data(), name.data(), name.size()) == 0)
      return bucket.entries[i].command;
  }
  return std::nullopt;
}

bool dispatch_command(webshell::Invocation&& call) {
  auto command = match_command(call.command());
  if (!command) return false;
  switch (*command) {
    case Command::kTtsSpeak:
      run_tts_speak(call);
      return true;
    case Command::kTtsStop:
      answer(call, tts_stop());
      return true;
    case Command::kTtsAvailable:
      answer(call, tts_available());
      return true;
    case Command::kGateOpen:
      answer(call, tovik_gate_open(call));
      return true;
    case Command::kGateShow:
      answer(call, tovik_gate_show(call));
      return true;
    // Window and update commands are not served yet: the channel answers
    // "Command ... not found" for them.
    case Command::kOpenWindow:
    case Command::kOpenAppWindow:
    case Command::kUpdateBegin:
    case Command::kUpdateChunk:
    case Command::kUpdateInstall:
      return false;
    // Tasks: each takes the call over and answers it when it ends.
    case Command::kSigninMint:
      tovik_signin_mint(std::move(call));
      return true;
    case Command::kSigninShare:
      tovik_signin_share(std::move(call));
      return true;
    case Command::kSigninForget:
      tovik_signin_forget(std::move(call));
      return true;
    case Command::kSigninForgetHere:
      tovik_signin_forget_here(std::move(call));
      return true;
    case Command::kSigninState:
      answer(call, tovik_signin_state(call));
      return true;
  }
  return false;
}

bool dispatch_command_once(webshell::Invocation&& call) {
  return dispatch_command(std::move(call));
}

}  // namespace tovik
