/*
 * Carries a call to its command and one answer back. A Resolver keeps the sink in shared state.
 * resolve(), reject() and the destructor all go through State::answer(), where the first one
 * empties the sink and later answers are dropped. Invocation bundles the command, payload and
 * Resolver, and looks up its window by label when asked.
 */
#include "webshell/invocation.h"

#include <atomic>
#include <mutex>

#include "webshell/app.h"

namespace webshell {

struct Resolver::State {
  std::string command;
  std::mutex mutex;  // answers may race from several threads; one wins
  std::function<void(Answer&&)> sink;

  void answer(Answer&& a) {
    std::function<void(Answer&&)> taken;
    {
      std::lock_guard lock(mutex);
      // Taken under the lock but called outside it, so a sink that asks answered() does not
      // deadlock.
      taken.swap(sink);
    }
    if (taken) taken(std::move(a));
  }
  bool answered() {
    std::lock_guard lock(mutex);
    return !sink;
  }
};

Resolver::Resolver(std::string command, std::function<void(Answer&&)> sink)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

Resolver::Resolver(Resolver&&) noexcept = default;

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    // Takes the old state along, so at the end of this block its command, if still unanswered,
    // gets the destructor's failure instead of silence.
    Resolver dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Resolver::~Resolver() {
  // A moved-from Resolver has no state and sends nothing.
  if (state_ && !state_->answered())
    state_->answer({false, "command `" + state_->command + "` ended without an answer"});
}

void Resolver::resolve(nlohmann::json value) {
  if (state_) state_->answer({true, std::move(value)});
}

void Resolver::reject(std::string text) {
  if (state_) state_->answer({false, nlohmann::json(std::move(text))});
}

bool Resolver::answered() const { return !state_ || state_->answered(); }

Invocation::Invocation(std::string command, Payload payload, std::string webview_label, App* app,
                       Resolver resolver, CallerPage caller)
    : command_(std::move(command)),
      payload_(std::move(payload)),
      webview_label_(std::move(webview_label)),
      app_(app),
      resolver_(std::move(resolver)),
      caller_(std::move(caller)) {}

tovik::Result<Window> Invocation::window() const {
  static constexpr const char* kNotAWindow = "current webview is not a WebviewWindow";
  if (!app_) return tovik::Err_text(kNotAWindow);
  auto window = app_->window(webview_label_);
  if (!window) return tovik::Err_text(kNotAWindow);
  return *window;
}

}  // namespace webshell
