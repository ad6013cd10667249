// The name the desktop knows the application's windows by.
//
// Desktops tie a window to its menu entry by the entry's file ID. On X11 they match WM_CLASS
// against the entry's StartupWMClass, and GTK names WM_CLASS after the program. On Wayland
// they match the toplevel's app id, which GTK 3 takes from the program's name too (a
// GtkApplication's id does not reach it), so the layer gives each toplevel the identifier
// itself. The program's name stays as it is: WM_CLASS, GLib's log prefix and `ps` do not move.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace webshell::detail {

// The identifier when it can name the application to the desktop (an application ID as
// GApplication and D-Bus define it, which every desktop file ID in reverse-domain form is),
// else "". An empty identifier asks for nothing and gets "" quietly; any other refused one is
// named in one line on standard error, and the windows then keep the program's name.
std::string desktop_app_id(const std::string& identifier);

// From now on `window` carries `app_id` (not empty) each time it is mapped on Wayland, before
// its first frame reaches the compositor. Nothing changes on other window systems.
void carry_app_id(GtkWindow* window, const std::string& app_id);

}  // namespace webshell::detail
