#include "signin/signout_watch.h"

namespace tovik {

// Nothing is watched yet: the focus check and the watcher thread come with the shared
// sign-in, which is the only thing that can be signed out elsewhere.
void watch_for_sign_out(webshell::App&, const webshell::Window&, const std::string&) {}

}  // namespace tovik
