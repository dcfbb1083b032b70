#pragma once
// What the two built-in checks share: the wait for the engine, pictures of
// a part of the screen, the report written with its keys sorted, and
// timers that hold their check weakly. GTK's thread only, but for the
// engine's wait, which runs on a worker and answers on the loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/base/json.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tovanel::appgtk::checkkit {

// A rectangle of the screen: x and y from its top left, downwards.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  Area Join(const Area& o) const;
  bool Empty() const { return width <= 0 || height <= 0; }
};

// Up to 90 tries of GET http://127.0.0.1:<port>/ (1.5 s each, 1 s apart
// after a failure); then done(answered) on the loop. Any answer counts.
void WaitForEngine(appcore::MainLoop& loop, appcore::Workers& workers, int port, std::function<void(bool)> done);

// The area as the X screen shows it now, written as a PNG at path
// (replacing a file there); false when nothing was captured or written.
bool Capture(const Area& area, const std::string& path);

// A toplevel's frame on the screen, its decoration included; none while it
// is not mapped.
std::optional<Area> FrameOf(GtkWidget* toplevel);

// The pointer moved to (x, y) of the screen and its first button pressed
// (down true) or let go there, through the X server as a person's hand
// would (xinput.cpp, where Xlib's names stay).
void PressAt(int x, int y, bool down);

// A key (a GDK key value, GDK_KEY_Down) pressed and let go, at the end of
// GTK's queue, for the window holding widget: what the keyboard would
// send, hardware code and all.
void Key(GtkWidget* widget, unsigned keyval);

// The value with the members of every object in sorted order.
base::Json SortedKeys(const base::Json& v);
// Writes it pretty-printed with its keys sorted at path; failures ignored.
void WriteReport(const std::string& path, const base::Json& report);

// Calls fn after seconds, or every seconds until it returns false: GLib's
// own timers, which fire also while a dialog runs a loop of its own (the
// main loop's tasks wait then).
void After(double seconds, std::function<void()> fn);
void Every(double seconds, std::function<bool()> fn);
// Runs fn on GTK's thread as soon as it is free, in a turn of its own.
void Soon(std::function<void()> fn);

// After, while the check it names lives.
template <class T>
void After(double seconds, const std::weak_ptr<T>& check, std::function<void(T&)> fn) {
  After(seconds, [check, fn = std::move(fn)] {
    if (auto c = check.lock()) fn(*c);
  });
}

}  // namespace tovanel::appgtk::checkkit
