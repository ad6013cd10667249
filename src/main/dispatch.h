// The shell's one command handler: matches the command name, reads the command's arguments
// from the call, runs the command and answers the page.
#pragma once

#include <optional>
#include <string_view>

#include "webshell/webshell.h"

namespace tovik {

enum class Command {
  kTtsSpeak,
  kTtsStop,
  kTtsAvailable,
  kGateOpen,
  kGateShow,
  kOpenWindow,
  kOpenAppWindow,
  kUpdateBegin,
  kUpdateChunk,
  kUpdateInstall,
  kSigninMint,
  kSigninShare,
  kSigninForget,
  kSigninForgetHere,
  kSigninState,
};

// Whole name, byte for byte, with case; only names of 8 to 24 bytes can match.
std::optional<Command> match_command(std::string_view name);

// True when the name is a command: the call is then answered by the command, at once on the
// main thread or later from a task. False leaves the call unanswered for the channel.
bool dispatch_command(webshell::Invocation&& call);
// The call-once form of the same handler.
bool dispatch_command_once(webshell::Invocation&& call);

}  // namespace tovik
