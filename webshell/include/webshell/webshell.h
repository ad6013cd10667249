// The web-view application layer, on GTK 3 and WebKitGTK 4.1. Include this one header.
//
// Threads: GTK and WebKit live on the main thread, which runs the loop, the setup hook, the
// command handler and window listeners. Window and App methods may be called from any thread
// and hop to the main thread themselves; Invocation answers may be given from any thread.
//
// A page call: the page's `__TOVIK_SHELL__.core.invoke(cmd, args)` POSTs to the channel
// scheme with the per-process invocation key. The layer asks CommandAccess (the engine's
// Origin header of the calling frame, the web view and window labels; refused: "Command <cmd>
// not allowed by ACL"), then tests the key, which only pages given the layer's script hold
// ("invalid invocation key"), then reads the body (at most 64 MiB; JSON of at most 262,144
// values, nested at most 128 deep, numbers of at most 256 characters). The handler gets the
// calling frame's page with the call (Invocation::caller()), for commands that trust only
// some pages. Granted calls go to the command handler; when it declines, the core services
// ("plugin:app|...", "plugin:event|...", "plugin:path|...", window and web-view queries) try;
// image, menu, resources and tray answer "<service> service is not available in this shell";
// anything else is "Command <cmd> not found".
#pragma once

#include "webshell/access.h"
#include "webshell/app.h"
#include "webshell/context.h"
#include "webshell/invocation.h"
#include "webshell/runtime.h"
#include "webshell/window.h"
