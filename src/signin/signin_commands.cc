#include "signin/signin_commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "main/command_args.h"
#include "main/gate.h"
#include "main/startup.h"
#include "signin/blocking_answer.h"
#include "signin/context.h"
#include "signin/log.h"
#include "signin/record.h"
#include "signin/signin_dir.h"
#include "signin/signout_marker.h"
#include "signin/signout_watch.h"
#include "signin/startup_handoff.h"
#include "signin/tasks.h"

namespace tovik {
namespace {

using TextTask = Result<bool> (*)(std::filesystem::path, std::string);

void answer(webshell::Resolver& resolver, Result<bool>&& outcome) {
  if (outcome) {
    resolver.resolve(*outcome);
  } else {
    resolver.reject(outcome.take_error());
  }
}

// What both forget commands await: the removed flag, at once false when the shared sign-in is
// off (no directory, no task, no log line), or the failure text. `then` runs on the task pool.
template <class Then>
void forget_shared(webshell::Runtime& runtime, Then then) {
  if (!shared_signin_enabled()) return then(Result<bool>(false));
  await_blocking(runtime, [dir = signin::signin_dir()] { return signin::forget_task(dir); },
                 std::move(then));
}

// Mint and share: the calling window, then the text under `key`, then the window check and
// the switch; the task gets the text exactly as the page sent it.
void start_text_task(webshell::Invocation&& call, const char* key, TextTask task) {
  webshell::Runtime& runtime = call.app().runtime();
  runtime.spawn([&runtime, call = std::move(call), key, task]() mutable {
    auto window = call.window();
    if (!window) return call.reject(window.take_error());
    auto text = CommandArgs(call.command(), call.json()).string(key);
    if (!text) return call.reject(text.take_error());
    if (!is_trusted_main_window(*window, call.caller())) return call.reject(kSigninRefusal);
    if (!shared_signin_enabled()) return call.resolve(false);
    await_blocking(
        runtime,
        [dir = signin::signin_dir(), text = std::move(*text), task]() mutable {
          return task(std::move(dir), std::move(text));
        },
        [resolver = call.take_resolver()](Result<bool> outcome) mutable {
          answer(resolver, std::move(outcome));
        });
  });
}

// After a forget here: this process has seen its own sign-out, so the sign-out watch leaves
// it alone; then the window's web data goes and it returns to the built-in panel address.
void sign_this_window_out(const webshell::Window& window) {
  last_seen_signed_out_at.exchange(signin::read_signed_out_at(signin::signin_dir()));
  signin::signin_log("forget: this app clears its cookies now");
  // Neither request's failure changes the answer.
  (void)window.clear_all_browsing_data();
  static const std::optional<weburl::Url> start = weburl::parse(DEFAULT_START_ADDRESS);
  if (start) (void)window.navigate(*start);
}

}  // namespace

void tovik_signin_mint(webshell::Invocation&& call) {
  start_text_task(std::move(call), "access", signin::mint_task);
}

void tovik_signin_share(webshell::Invocation&& call) {
  start_text_task(std::move(call), "ticket", signin::adopt_task);
}

void tovik_signin_forget(webshell::Invocation&& call) {
  webshell::Runtime& runtime = call.app().runtime();
  runtime.spawn([&runtime, resolver = call.take_resolver()]() mutable {
    forget_shared(runtime, [resolver = std::move(resolver)](Result<bool> removed) mutable {
      answer(resolver, std::move(removed));
    });
  });
}

void tovik_signin_forget_here(webshell::Invocation&& call) {
  webshell::Runtime& runtime = call.app().runtime();
  runtime.spawn([&runtime, call = std::move(call)]() mutable {
    auto window = call.window();
    if (!window) return call.reject(window.take_error());
    if (!is_trusted_main_window(*window, call.caller())) return call.reject(kSigninRefusal);
    OwnSignOut own;
    forget_shared(runtime, [window = std::move(*window), resolver = call.take_resolver(),
                            own = std::move(own)](Result<bool> removed) mutable {
      if (removed) sign_this_window_out(window);
      own.end();
      answer(resolver, std::move(removed));
    });
  });
}

Result<nlohmann::json> tovik_signin_state(const webshell::Invocation& call) {
  auto window = call.window();
  if (!window) return Err{window.error()};
  if (!is_trusted_main_window(*window, call.caller())) return Err_text(kSigninRefusal);
  bool signed_in = false;
  if (shared_signin_enabled()) {
    signin::SigninContext context = signin::make_signin_context(signin::signin_dir());
    auto loaded = signin::load_shared_record(context.keyring);
    // A store that cannot be read counts as no record; its message is not the page's business.
    signed_in = loaded && loaded->has_value();
  }
  return nlohmann::json{{"signed_in", signed_in}};
}

}  // namespace tovik
