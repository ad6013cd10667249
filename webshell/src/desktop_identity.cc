#include "desktop_identity.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <functional>

#include "gobj.h"
#include "log.h"

namespace webshell::detail {

std::string desktop_app_id(const std::string& identifier) {
  if (identifier.empty()) return "";
  if (g_application_id_is_valid(identifier.c_str())) return identifier;
  // Escaped, so that whatever the identifier holds, the complaint stays one line.
  GChars shown(g_strescape(identifier.c_str(), nullptr));
  log_line(std::string("\"") + shown.get() +
           "\" is not an application ID (two or more dot-separated names of letters, digits, _ "
           "and -, none starting with a digit, 255 characters at most); windows go by the "
           "program's name on the desktop");
  return "";
}

void carry_app_id(GtkWindow* window, const std::string& app_id) {
#ifdef GDK_WINDOWING_WAYLAND
  // GTK makes a new toplevel, named after the program, each time the window is shown; the
  // window's own "map" handler runs after that, while the compositor still waits for the
  // first frame, so the window never appears under the program's name.
  connect(window, "map", std::function<void(GtkWidget*)>([app_id](GtkWidget* widget) {
            GdkWindow* surface = gtk_widget_get_window(widget);
            if (surface && GDK_IS_WAYLAND_WINDOW(surface))
              gdk_wayland_window_set_application_id(surface, app_id.c_str());
          }));
#else
  (void)window;
  (void)app_id;
#endif
}

}  // namespace webshell::detail
