/*
 * Turns the command name of a page call into the function that runs it, and sees that the page
 * gets its answer. dispatch_command looks the name up in a table built at compile time and
 * switches on the result. Commands that finish at once give a Result, which answer turns into a
 * resolve or a reject; those with arguments read them first and reject on the first bad one. Four
 * sign-in commands take the call over by move and answer it themselves later. An unknown name
 * returns false with the call not moved from.
 */
#include "dispatch.h"

#include <array>
#include <cstring>

#include "command_args.h"
#include "gate.h"
#include "panel_windows.h"
#include "signin/signin_commands.h"
#include "speech.h"
#include "update.h"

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

// The lengths of "tts_stop" (8) and "tovik_signin_forget_here" (24). match_command tests against
// them before it subtracts, which keeps its index inside kBuckets.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 24;
// Length 18 is already full: tovik_update_begin, tovik_update_chunk, tovik_signin_share and
// tovik_signin_state. A fifth name of 18 bytes needs a larger value here.
constexpr std::size_t kNamesPerLength = 4;

struct Bucket {
  // Unused entries hold an empty name and the first Command, so a search has to stop at count.
  std::array<Entry, kNamesPerLength> entries{};
  std::size_t count = 0;
};

// Selecting by length first leaves at most four byte compares per call. A new name that
// falls outside the lengths or overfills a bucket stops the build here.
constexpr auto kBuckets = [] {
  std::array<Bucket, kLongestName - kShortestName + 1> buckets{};
  for (const Entry& entry : kCommands) {
    // A name under 8 bytes wraps to a huge unsigned index, so at() refuses it just as it does one
    // over 24.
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
  // This tests the Result, not the optional inside it: an absent rate is a success that holds
  // nothing and is passed on as such.
  if (!rate) return call.reject(rate.error());
  answer(call, tts_speak(*text, *lang, *rate));
}

// The update commands' arguments are read before the slot is looked up: the slot is managed
// from start-up on, so the order cannot be told apart, and an argument failure touches nothing.
UpdateSlot* update_slot(webshell::Invocation& call) {
  UpdateSlot* slot = call.app().state<UpdateSlot>();
  // A null return means the call has been rejected here already, so callers just stop and must not
  // answer again.
  if (!slot) {
    call.reject("state not managed for field `slot` on command `" + call.command() + "`");
  }
  return slot;
}

void run_update_begin(webshell::Invocation& call) {
  CommandArgs args(call.command(), call.json());
  auto filename = args.string("filename");
  if (!filename) return call.reject(filename.error());
  auto total = args.optional_u64("total");
  if (!total) return call.reject(total.error());
  if (UpdateSlot* slot = update_slot(call)) answer(call, tovik_update_begin(*slot, *filename, *total));
}

void run_update_chunk(webshell::Invocation& call) {
  CommandArgs args(call.command(), call.json());
  // A view into the call's payload, not a copy, so the call has to stay in place until
  // tovik_update_chunk has returned.
  auto data = args.string_view("data");
  if (!data) return call.reject(data.error());
  if (UpdateSlot* slot = update_slot(call)) answer(call, tovik_update_chunk(call.app(), *slot, *data));
}

void run_update_install(webshell::Invocation& call) {
  if (UpdateSlot* slot = update_slot(call)) answer(call, tovik_update_install(call.app(), *slot));
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  const Bucket& bucket = kBuckets[name.size() - kShortestName];
  for (std::size_t i = 0; i < bucket.count; ++i) {
    // Entries in a bucket have the same length as name, so comparing name.size() bytes stays
    // inside both and a match is the whole name, not a prefix.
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
    case Command::kOpenWindow:
      answer(call, tovik_open_window(call));
      return true;
    case Command::kOpenAppWindow:
      answer(call, tovik_open_app_window(call));
      return true;
    case Command::kUpdateBegin:
      run_update_begin(call);
      return true;
    case Command::kUpdateChunk:
      run_update_chunk(call);
      return true;
    case Command::kUpdateInstall:
      run_update_install(call);
      return true;
    // Tasks: each takes the call over and answers it when it ends.
    case Command::kSigninMint:
      // The call is moved from after this, so nothing here may answer it or read it.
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
  // Each Command returns from its own case; only a value outside the enum would get here.
  return false;
}

bool dispatch_command_once(webshell::Invocation&& call) {
  return dispatch_command(std::move(call));
}

}  // namespace tovik
