#include "signin/cli_flags.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "signin/context.h"
#include "signin/record.h"
#include "signin/signin_dir.h"
#include "signin/tasks.h"

namespace tovik {
namespace {

constexpr std::string_view kSignOutFlag = "--tovik-signout";
constexpr std::string_view kStateFlag = "--tovik-signin-state";

// The one line a flag prints; the exit code that goes with it.
int report_state(signin::SigninContext& context) {
  auto loaded = signin::load_shared_record(context.keyring);
  // A store that cannot be read is reported as signed out, like no record.
  const bool signed_in = loaded && loaded->has_value();
  std::printf("shared sign-in: %s\n", signed_in ? "signed in" : "signed out");
  return 0;
}

int sign_out(signin::SigninContext& context) {
  auto removed = signin::sign_out_everywhere(context);
  if (!removed) {
    const std::string_view text = removed.error().text();
    std::fprintf(stderr, "shared sign-in: sign-out failed (%.*s)\n", static_cast<int>(text.size()),
                 text.data());
    return 2;
  }
  std::printf("shared sign-in: signed out (%s)\n", *removed ? "record removed" : "no record");
  return 0;
}

}  // namespace

// Either flag works whatever TOVIK_SHARED_SIGNIN says: they manage the record every shell of
// the user shares, not this shell's own use of it.
void handle_signin_flags(const std::vector<std::string>& args) {
  bool sign_out_given = false;
  bool state_given = false;
  for (const std::string& arg : args) {
    if (arg == kSignOutFlag) sign_out_given = true;
    if (arg == kStateFlag) state_given = true;
  }
  if (!sign_out_given && !state_given) return;
  int code = 0;
  {
    signin::SigninContext context = signin::make_signin_context(signin::signin_dir());
    // Asking for the state never signs out, also when both flags are given.
    code = state_given ? report_state(context) : sign_out(context);
  }
  std::exit(code);
}

}  // namespace tovik
