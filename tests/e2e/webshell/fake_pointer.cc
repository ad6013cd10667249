#include "fake_pointer.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace webshell::testing {
namespace {
Display* x() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
}  // namespace

void fake_pointer_move(int root_x, int root_y) {
  XTestFakeMotionEvent(x(), -1, root_x, root_y, CurrentTime);
  XFlush(x());
}

void fake_pointer_button(bool press) {
  XTestFakeButtonEvent(x(), 1, press, CurrentTime);
  XFlush(x());
}

}  // namespace webshell::testing
