#pragma once
// A click and keys as a person gives them, through the X server's test
// extension, on the test's own display.
//
// Xlib's macros (Status, None, Bool) come with it: include this last, and
// the one that meets the app's own names is undone.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace tovanel::appgtk::testing {

class Hands {
 public:
  Hands() = default;
  Hands(const Hands&) = delete;
  Hands& operator=(const Hands&) = delete;
  ~Hands() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  void Click(int x, int y) {
    if (!open()) return;
    XTestFakeMotionEvent(d_, -1, x, y, 0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    XFlush(d_);
  }
  void Key(KeySym sym) {
    if (!open()) return;
    KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    XFlush(d_);
  }

 private:
  // Opened on first use: the display is the test's, started before.
  bool open() {
    if (d_ == nullptr) d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) ADD_FAILURE() << "no X connection for the test's hands";
    return d_ != nullptr;
  }
  Display* d_ = nullptr;
};

}  // namespace tovanel::appgtk::testing
