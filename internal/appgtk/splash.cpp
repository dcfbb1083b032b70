// The start-up splash on GTK: the panel is an undecorated window kept above
// the others, drawn by the splash view with cairo; it takes keys only while
// it asks or shows a failure, and on its way out it shrinks a picture of
// itself into the status item (or fades in place) before the item flashes.
//
// The app's rectangles have their origin at the bottom left of the main
// screen with y upwards; GDK's at the top left of the whole screen with y
// downwards. The conversions below are the only place the two meet.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "internal/appgtk/appgtk.h"

namespace tovanel::appgtk {

using appcore::Rect;

namespace {

// The main screen's rectangle on the desktop; empty without a monitor.
GdkRectangle splashMainArea(GdkMonitor** monitor = nullptr) {
  // GDK may know no primary monitor, so the first one stands in. Without a display or a monitor
  // the rectangle stays all zero, and a caller that has to tell the two apart asks for the monitor
  // too and tests it for null.
  GdkRectangle g{0, 0, 0, 0};
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d != nullptr ? gdk_display_get_primary_monitor(d) : nullptr;
  if (m == nullptr && d != nullptr && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (m != nullptr) gdk_monitor_get_geometry(m, &g);
  if (monitor != nullptr) *monitor = m;
  return g;
}

// Flips y by measuring from the main screen's lower edge. On a 1280 by 800 screen at the origin, a
// rectangle at y 100 with height 200 gets its top at 800 - 100 - 200 = 500. Sizes are at least 1,
// as windows and mask surfaces need, and a top above the desktop is pulled down to 0. Through the
// rounding and that clamp, splashFromDesk doesn't always give the same rectangle back.
GdkRectangle splashToDesk(const Rect& r) {
  GdkRectangle main = splashMainArea();
  int w = std::max(1, int(std::lround(r.width)));
  int h = std::max(1, int(std::lround(r.height)));
  return {int(std::lround(main.x + r.x)), std::max(0, int(std::lround(main.y + main.height - r.y - r.height))), w,
          h};
}

Rect splashFromDesk(const GdkRectangle& g) {
  GdkRectangle main = splashMainArea();
  return {double(g.x - main.x), double(main.y + main.height - g.y - g.height), double(g.width), double(g.height)};
}

// The timing curves of the animations: a cubic Bézier from (0, 0) to (1, 1)
// through (x1, y1) and (x2, y2), read at x.
double splashEase(double x1, double y1, double x2, double y2, double x) {
  // One coordinate of the curve at parameter t, with the end points 0 and 1 already put in; a and
  // c are that coordinate of the two control points.
  auto b = [](double a, double c, double t) { return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * c + t * t * t; };
  double lo = 0;
  double hi = 1;
  double t = x;
  // The curve is given by t, not by x, so t is found by bisection: with x1 and x2 within 0 to 1, x
  // never falls as t grows. 40 halvings narrow t to about 1e-12. At x = 0.5 the ease-in curve
  // gives t of about 0.374 and a result of about 0.315.
  for (int i = 0; i < 40; ++i) {
    t = (lo + hi) / 2;
    if (b(x1, x2, t) < x) {
      lo = t;
    } else {
      hi = t;
    }
  }
  return b(y1, y2, t);
}
double splashEaseIn(double x) { return splashEase(0.42, 0, 1, 1, x); }
double splashEaseOut(double x) { return splashEase(0, 0, 0.58, 1, x); }
double splashEaseInOut(double x) { return splashEase(0.42, 0, 0.58, 1, x); }

void splashRoundedPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // A radius beyond half the shorter side would make the corner arcs overlap, so small windows end
  // up with round ends.
  double r = std::min({radius, w / 2, h / 2});
  // Without a new sub-path cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Where the desktop composites windows, they get an alpha channel and
// their corners show what lies below; elsewhere the window is cut to its
// rounded shape.
bool splashComposited(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  if (rgba == nullptr || !gdk_screen_is_composited(screen)) return false;
  // A visual can only be chosen before the window is realized, so both kinds of window call this
  // before they are shown.
  gtk_widget_set_visual(window, rgba);
  return true;
}

void splashShape(GtkWidget* window, int w, int h, double radius) {
  // One bit per pixel: a pixel belongs to the window or it doesn't, so w and h must be at least 1
  // and the cut corners have no soft edge.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
  cairo_t* cr = cairo_create(mask);
  splashRoundedPath(cr, 0, 0, w, h, radius);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(window, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

// One window holding one drawing area. Clicks and keys go to the controller, which moves the panel
// back through the overridden methods. GTK and GLib hold plain pointers to this object, so it must
// not be copied or moved, and its timers must go before it does.
class GtkSplashPanel : public appshell::SplashPanel {
 public:
  GtkSplashPanel(const Rect& frame, appshell::SplashController& controller) : c_(controller), frame_(frame) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Lets the window be told apart among the toplevels; the destructor clears it before the
    // window goes.
    g_object_set_data(G_OBJECT(window_), "tovanel-splash", this);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, "Tovanel");
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_stick(w);
    // It takes no keys and no focus until it asks or fails.
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    composited_ = splashComposited(window_);
    gtk_widget_set_app_paintable(window_, TRUE);
    area_ = gtk_drawing_area_new();
    // A drawing area takes no focus by default, and MakeKeyAndFront gives it the focus.
    gtk_widget_set_can_focus(area_, TRUE);
    // Button presses aren't delivered to a drawing area unless asked for.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(onPress), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    SetLabel("Tovanel is starting");
    // Sized and moved before it is shown, so that it doesn't first appear elsewhere.
    place(14);
    gtk_widget_show_all(window_);
  }

  ~GtkSplashPanel() override {
    // Both sources carry a pointer to this panel and would run on freed memory if they outlived
    // it.
    if (tick_ != 0) g_source_remove(tick_);
    if (idle_ != 0) g_source_remove(idle_);
    if (snapshot_ != nullptr) cairo_surface_destroy(snapshot_);
    g_object_set_data(G_OBJECT(window_), "tovanel-splash", nullptr);
    gtk_widget_destroy(window_);
  }

  Rect Frame() const override { return frame_; }

  // Focus on map goes along with accept focus, so that showing the window never takes the keyboard
  // from another one while keys are off.
  void SetCanKey(bool can) override {
    gtk_window_set_accept_focus(GTK_WINDOW(window_), can);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), can);
  }

  // The label is the name assistive technology reads; the window's title stays as it was.
  void SetLabel(const std::string& label) override {
    atk_object_set_name(gtk_widget_get_accessible(window_), label.c_str());
  }

  // SetCanKey(true) has to come first: until then the window tells the window manager that it
  // wants no keyboard.
  void MakeKeyAndFront() override {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(area_);
  }

  void SetFrame(const Rect& frame) override {
    frame_ = frame;
    place(14);
  }

  void Redraw() override { gtk_widget_queue_draw(area_); }

  // Takes the picture at the present size, then leaves the rest to onFrame. With a target the
  // window moves and shrinks into it; without one it fades where it stands. done runs from the
  // main loop after the last frame, never from within this call.
  void Collapse(const std::optional<Rect>& target, base::Duration d, std::function<void()> done) override {
    // The shrinking window scales a picture of the splash, not the view.
    int w = std::max(1, gtk_widget_get_allocated_width(area_));
    int h = std::max(1, gtk_widget_get_allocated_height(area_));
    snapshot_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(snapshot_);
    c_.View().Draw(cr, c_.machine.Get(), c_.now.Get(), {double(w), double(h)});
    cairo_destroy(cr);
    // onFrame overwrites frame_ at each step, so the start is kept apart to interpolate from.
    from_ = frame_;
    to_ = target;
    // onFrame divides by this. A duration of zero becomes 1 ms, which puts the very first frame at
    // the end.
    seconds_ = std::max(1e-3, std::chrono::duration<double>(d).count());
    start_ = g_get_monotonic_time();
    done_ = std::move(done);
    tick_ = g_timeout_add(16, onFrame, this);
  }

  // Only hides; the window lives until the panel is destroyed.
  void Close() override { gtk_widget_hide(window_); }

 private:
  void place(double radius) {
    GdkRectangle g = splashToDesk(frame_);
    // A window that can't be resized follows its child's size request, so the area has to ask for
    // the new size before the window can shrink.
    gtk_widget_set_size_request(area_, g.width, g.height);
    gtk_window_resize(GTK_WINDOW(window_), g.width, g.height);
    gtk_window_move(GTK_WINDOW(window_), g.x, g.y);
    // The mask fits one size only and is cut anew at each change; on a composited desktop the
    // radius isn't used.
    if (!composited_) splashShape(window_, g.width, g.height, radius);
  }

  static gboolean onFrame(gpointer p) {
    auto* self = static_cast<GtkSplashPanel*>(p);
    // Progress comes from the time elapsed, not from a count of ticks, so late ticks skip ahead
    // and don't stretch the animation.
    double t = std::clamp(double(g_get_monotonic_time() - self->start_) / 1e6 / self->seconds_, 0.0, 1.0);
    double alpha;
    if (self->to_) {
      double e = splashEaseIn(t);
      const Rect& a = self->from_;
      const Rect& b = *self->to_;
      // Each side moves by the same eased share. Going from x 420 to 1180, half the time gives e
      // of about 0.315 and x of about 660.
      self->frame_ = {a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e, a.width + (b.width - a.width) * e,
                      a.height + (b.height - a.height) * e};
      // The corners shrink with the width: 14 at 440 wide is about 1 at 30 wide. The lower bound
      // keeps an empty start frame from dividing by zero.
      self->place(14 * self->frame_.width / std::max(1.0, a.width));
      // Ends at 0.2, still faintly visible as it reaches the target; the fade in place below goes
      // to 0.
      alpha = 1 - 0.8 * e;
    } else {
      alpha = 1 - splashEaseInOut(t);
    }
    gtk_widget_set_opacity(self->window_, alpha);
    gtk_widget_queue_draw(self->area_);
    if (t < 1) return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE ends the timer, so the id is cleared or the destructor would
    // remove a source that is gone.
    self->tick_ = 0;
    // Its end runs on a later turn: it closes and drops this panel.
    self->idle_ = g_idle_add(
        +[](gpointer q) -> gboolean {
          auto* s = static_cast<GtkSplashPanel*>(q);
          s->idle_ = 0;
          // Moved out first: done may destroy the panel, and done_ with it, while it is still
          // running. Nothing after the call may touch s.
          auto done = std::move(s->done_);
          if (done) done();
          return G_SOURCE_REMOVE;
        },
        self);
    return G_SOURCE_REMOVE;
  }

  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer p) {
    auto* self = static_cast<GtkSplashPanel*>(p);
    int w = gtk_widget_get_allocated_width(widget);
    int h = gtk_widget_get_allocated_height(widget);
    if (self->composited_) {
      cairo_save(cr);
      // Painting transparent colour over the old content would change nothing; the source operator
      // replaces it, alpha included.
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
    }
    // From Collapse on, the picture is stretched to the window's present size: 440 wide in a
    // window of 220 is scaled by 0.5.
    if (self->snapshot_ != nullptr) {
      cairo_save(cr);
      cairo_scale(cr, w / double(cairo_image_surface_get_width(self->snapshot_)),
                  h / double(cairo_image_surface_get_height(self->snapshot_)));
      cairo_set_source_surface(cr, self->snapshot_, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      return TRUE;
    }
    self->c_.View().Draw(cr, self->c_.machine.Get(), self->c_.now.Get(), {double(w), double(h)});
    return TRUE;
  }

  static gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer p) {
    // GDK adds separate double and triple click events to the plain presses; passing those on
    // would count a press twice.
    if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
    static_cast<GtkSplashPanel*>(p)->c_.Click(e->x, e->y);
    return TRUE;
  }

  // Return and both Enter keys confirm, Escape declines. Other keys are left to GTK's own
  // handling.
  static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer p) {
    auto* self = static_cast<GtkSplashPanel*>(p);
    switch (e->keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        self->c_.Key(true);
        return TRUE;
      case GDK_KEY_Escape:
        self->c_.Key(false);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // Used by drawing, clicks and keys, so the controller must outlive the panel.
  appshell::SplashController& c_;
  // In the app's coordinates; follows the window while it collapses.
  Rect frame_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  bool composited_ = false;
  cairo_surface_t* snapshot_ = nullptr;
  Rect from_;
  std::optional<Rect> to_;
  double seconds_ = 0.5;
  gint64 start_ = 0;
  std::function<void()> done_;
  // Ids of the running sources, 0 when there is none.
  guint tick_ = 0;
  guint idle_ = 0;
};

}  // namespace

// The status item's flash: a small rounded window over the item, amber
// rimmed, that comes up over 0.15 s and goes over 0.45 s.
struct GtkSplashDesktop::Flash {
  GtkSplashDesktop* owner = nullptr;
  GtkWidget* window = nullptr;
  guint tick = 0;
  gint64 start = 0;

  Flash(GtkSplashDesktop* o, const GdkRectangle& g) : owner(o) {
    // A popup bypasses the window manager, which could otherwise move it or give it a frame.
    window = gtk_window_new(GTK_WINDOW_POPUP);
    g_object_set_data(G_OBJECT(window), "tovanel-flash", this);
    bool composited = splashComposited(window);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), g.width, g.height);
    gtk_window_move(GTK_WINDOW(window), g.x, g.y);
    g_signal_connect(window, "draw", G_CALLBACK(onDraw), nullptr);
    if (!composited) splashShape(window, g.width, g.height, std::min(g.height / 2.0, 6.0));
    // Clicks go through to what lies below.
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, none);
    cairo_region_destroy(none);
    // Invisible from the start, or it would show at full strength until the first tick.
    gtk_widget_set_opacity(window, 0);
    gtk_widget_show_all(window);
    start = g_get_monotonic_time();
    tick = g_timeout_add(16, onFrame, this);
  }
  ~Flash() {
    if (tick != 0) g_source_remove(tick);
    gtk_widget_destroy(window);
  }

  static gboolean onDraw(GtkWidget* w, cairo_t* cr, gpointer) {
    double width = gtk_widget_get_allocated_width(w);
    double height = gtk_widget_get_allocated_height(w);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    double r = std::min(height / 2, 6.0);
    splashRoundedPath(cr, 0, 0, width, height, r);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.38);
    cairo_fill(cr);
    splashRoundedPath(cr, 0.5, 0.5, width - 1, height - 1, r - 0.5);
    cairo_set_source_rgba(cr, 1.0, 0.7, 0.28, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    return TRUE;
  }

  static gboolean onFrame(gpointer p) {
    auto* f = static_cast<Flash*>(p);
    // Seconds since the start. At 0.075 the opacity is about 0.68 on the way up, and at 0.375,
    // halfway through the fall, about 0.68 again.
    double s = double(g_get_monotonic_time() - f->start) / 1e6;
    if (s < 0.15) {
      gtk_widget_set_opacity(f->window, splashEaseOut(s / 0.15));
      return G_SOURCE_CONTINUE;
    }
    if (s < 0.6) {
      gtk_widget_set_opacity(f->window, 1 - splashEaseIn((s - 0.15) / 0.45));
      return G_SOURCE_CONTINUE;
    }
    // Erasing the entry destroys f, whose destructor would otherwise remove the timer now running.
    // f is gone after the erase, so only the return may follow.
    f->tick = 0;
    auto& all = f->owner->flashes_;
    all.erase(std::remove_if(all.begin(), all.end(), [f](const auto& x) { return x.get() == f; }), all.end());
    return G_SOURCE_REMOVE;
  }
};

GtkSplashDesktop::GtkSplashDesktop() = default;
// Defined here, where Flash is a complete type. Flashes still showing go with the desktop, and
// their timers with them.
GtkSplashDesktop::~GtkSplashDesktop() = default;

std::unique_ptr<appshell::SplashPanel> GtkSplashDesktop::MakePanel(const Rect& frame,
                                                                   appshell::SplashController& controller) {
  return std::make_unique<GtkSplashPanel>(frame, controller);
}

// The whole main screen first, then the part left free by the desktop's own bars. As the main
// screen is the origin, the first always starts at (0, 0).
std::optional<std::pair<Rect, Rect>> GtkSplashDesktop::MainScreen() {
  GdkMonitor* m = nullptr;
  GdkRectangle g = splashMainArea(&m);
  if (m == nullptr) return std::nullopt;
  GdkRectangle work{};
  gdk_monitor_get_workarea(m, &work);
  return std::pair{splashFromDesk(g), splashFromDesk(work)};
}

// Places are relative to the main screen and can be negative: beside a main screen of 1280 by 800,
// one of 1920 by 1080 with its top level with it has y 800 - 1080 = -280.
std::vector<Rect> GtkSplashDesktop::Screens() {
  std::vector<Rect> out;
  GdkDisplay* d = gdk_display_get_default();
  int n = d != nullptr ? gdk_display_get_n_monitors(d) : 0;
  for (int i = 0; i < n; ++i) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &g);
    out.push_back(splashFromDesk(g));
  }
  return out;
}

std::optional<Rect> GtkSplashDesktop::StatusItem() {
  // The callback answers in desktop coordinates, y downwards: an item at (1180, 1) of 30 by 22 on
  // a screen 800 high comes back with y 777. No callback or no answer means no item.
  if (!statusItem) return std::nullopt;
  auto r = statusItem();
  if (!r) return std::nullopt;
  return splashFromDesk({int(std::lround(r->x)), int(std::lround(r->y)), int(std::lround(r->width)),
                         int(std::lround(r->height))});
}

bool GtkSplashDesktop::ReduceMotion() {
  // Without GTK settings this stays TRUE, so motion isn't reduced.
  gboolean animations = TRUE;
  if (GtkSettings* s = gtk_settings_get_default()) g_object_get(s, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

// Reaches 3 past the item at the sides and 1 above and below: (1180, 1), 30 by 22, becomes (1177,
// 0), 36 by 24. Each call adds its own flash, which removes itself when it has faded.
void GtkSplashDesktop::Pulse(const Rect& rect) {
  GdkRectangle g = splashToDesk(rect);
  g.x -= 3;
  g.width += 6;
  g.y -= 1;
  g.height += 2;
  flashes_.push_back(std::make_unique<Flash>(this, g));
}

void GtkSplashDesktop::Activate() {
  // The panel comes forward itself when it asks or fails (MakeKeyAndFront);
  // on this desktop that is the app's activation.
}

// Flashes still on screen, not a total: it falls back to 0 as they end.
int GtkSplashDesktop::Pulses() const { return static_cast<int>(flashes_.size()); }

}  // namespace tovanel::appgtk
