// The layer's own services behind the "plugin:<service>|<command>" keys.
#pragma once

#include "webshell/invocation.h"

namespace webshell::detail {

// Answers `call` when its key names a core service command; false otherwise (unanswered).
// Main thread.
bool serve_core(Invocation& call);

}  // namespace webshell::detail
