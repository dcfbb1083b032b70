// A click through the X server's test extension: the page under the
// pointer takes it as a person's, with its gesture's rights.

// Ahead of Xlib, whose macros (Bool, Status) would rename its words.
#include "internal/appgtk/checkkit.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tovanel::appgtk::checkkit {

void PressAt(int x, int y, bool down) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x11 = gdk_x11_display_get_xdisplay(display);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(x11, &event, &error, &major, &minor)) return;
  XTestFakeMotionEvent(x11, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(x11, 1, down ? True : False, CurrentTime);
  XFlush(x11);
}

}  // namespace tovanel::appgtk::checkkit
