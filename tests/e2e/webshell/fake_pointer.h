// The X server's own pointer, driven through XTest, so button state is real to every client.
// (Its own file: X11's macros clash with ordinary names.)
#pragma once

namespace webshell::testing {

void fake_pointer_move(int root_x, int root_y);
void fake_pointer_button(bool press);

}  // namespace webshell::testing
