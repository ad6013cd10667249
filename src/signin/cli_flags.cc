#include "signin/cli_flags.h"

namespace tovik {

// Neither --tovik-signout nor --tovik-signin-state is acted on yet: they arrive with the
// command-line sign-in management, and until then every run goes on to open the panel.
void handle_signin_flags(const std::vector<std::string>&) {}

}  // namespace tovik
