/*
 * Runs the shell from command line to exit status. shell_main handles the sign-in flags, sets the
 * WebKit defaults, gathers the start address and title for the setup hook, builds the application
 * context on a separate thread with a larger stack, and then runs the event loop. The order
 * matters for the environment: it is changed before the context thread is created, because setenv
 * is not safe alongside other threads that read it.
 */
#include "startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "app_context.h"
#include "dispatch.h"
#include "locale.h"
#include "utf8.h"
#include "main_window.h"
#include "signin/cli_flags.h"
#include "weburl/url.h"

namespace tovik {
namespace {

void* run_job(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return nullptr;
}

[[noreturn]] void abort_with(const char* what, const char* why) {
  std::fprintf(stderr, "%s: %s\n", what, why);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::string choose_start_address(const std::vector<std::string>& args) {
  std::string fallback(DEFAULT_START_ADDRESS);
  // args[0] is the program name, so fewer than two entries means that no address was given.
  if (args.size() < 2) return fallback;
  const std::string& candidate = args[1];
  // The command line is not guaranteed to be text; an argument that is not UTF-8 is not an
  // address this shell opens.
  if (!is_valid_utf8(candidate)) return fallback;
  auto parsed = weburl::parse(candidate);
  auto panel = weburl::parse(DEFAULT_START_ADDRESS);
  if (!parsed || !panel) return fallback;
  if (parsed->scheme() != "https") return fallback;
  if (!parsed->has_host() || parsed->hostname() != panel->hostname()) return fallback;
  // The argument is returned as typed, not in the parser's normalised form.
  return candidate;
}

void set_env_one(const char* name) { setenv(name, "1", 1); }

void set_webkit_env_defaults() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    // getenv gives null only for an unset variable, so a value the user set, even an empty one, is
    // kept.
    if (std::getenv(name) == nullptr) set_env_one(name);
  }
}

void run_on_config_thread(const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, CONFIG_THREAD_STACK_BYTES);
  pthread_t thread{};
  if (rc == 0) {
    // The thread borrows job without copying it, which holds only because the join below keeps the
    // caller waiting until the job is done. run_job restores the const that the cast removes.
    rc = pthread_create(&thread, &attr, run_job, const_cast<std::function<void()>*>(&job));
  }
  pthread_attr_destroy(&attr);
  // pthread calls return their error code and do not set errno, hence strerror(rc).
  if (rc != 0) abort_with("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
}

webshell::AppContext build_app_context_on_config_thread(config::EmbeddedAssetTable assets) {
  // Starts empty and is filled by the job; the join inside run_on_config_thread makes the value
  // visible here.
  std::optional<webshell::AppContext> context;
  run_on_config_thread([&] { context.emplace(config::build_app_context(std::move(assets))); });
  return std::move(*context);
}

int shell_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  handle_signin_flags(args);
  set_webkit_env_defaults();

  SetupCapture capture;
  capture.start_address = choose_start_address(args);
  capture.title = window_title_for_locale();

  webshell::Builder builder;
  // The closure takes over the capture, so the hook does not depend on the local variable, which
  // is moved from after this line.
  builder.setup([capture = std::move(capture)](webshell::App& app) {
    return setup_shell(app, capture);
  });
  builder.commands(dispatch_command);

  config::EmbeddedAssetTable assets = config::make_embedded_asset_table();
  builder.context(build_app_context_on_config_thread(std::move(assets)));

  auto ran = builder.run();
  if (!ran) abort_with("error while running tovik desktop shell", ran.error().c_str());
  return *ran;
}

}  // namespace tovik
