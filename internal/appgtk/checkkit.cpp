/*
 * Gives GUI checks their tools: waiting for a local HTTP server, sending keys, saving screen
 * pictures, running timed steps and writing JSON reports. Areas from FrameOf can be merged with
 * Join and handed to Capture, which clips them to the screen. The timers share one pattern: the
 * callback moves to the heap, and GLib deletes it when its source goes away. The engine's wait
 * blocks a worker, and its result comes back through the loop.
 */
#include "internal/appgtk/checkkit.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/appengine/http.h"
#include "internal/base/files.h"

namespace tovanel::appgtk::checkkit {

using namespace std::chrono_literals;

// An empty side adds nothing, so a union can start from a default Area. {10,10,100,50} with
// {60,40,100,50} spans 10 to 160 and 10 to 90, giving {10,10,150,80}.
Area Area::Join(const Area& o) const {
  if (Empty()) return o;
  if (o.Empty()) return *this;
  int left = std::min(x, o.x), top = std::min(y, o.y);
  int right = std::max(x + width, o.x + o.width), bottom = std::max(y + height, o.y + o.height);
  return {left, top, right - left, bottom - top};
}

void WaitForEngine(appcore::MainLoop& loop, appcore::Workers& workers, int port, std::function<void(bool)> done) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // The loop is captured by reference and must outlive this task; url and done belong to the task.
  workers.Run([&loop, url, done = std::move(done)](std::stop_token stop) {
    bool answered = false;
    // If every try times out, done(false) comes after about 90 × (1.5 + 1) = 225 s.
    for (int i = 0; i < 90 && !answered && !stop.stop_requested(); ++i) {
      answered = appengine::Fetch({.url = url, .timeout = 1500ms}).has_value();
      // A pause that the app's end cuts short.
      for (int t = 0; t < 10 && !answered && !stop.stop_requested(); ++t) std::this_thread::sleep_for(100ms);
    }
    // After a stop, done is not called at all, so callers can't count on an answer.
    if (stop.stop_requested()) return;
    loop.Post([done, answered] { done(answered); });
  });
}

void Key(GtkWidget* widget, unsigned keyval) {
  GtkWidget* top = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
  GdkWindow* window = top != nullptr ? gtk_widget_get_window(top) : nullptr;
  // A widget whose toplevel isn't realized has no GdkWindow, and the key is dropped.
  if (window == nullptr) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 code = 0;
  // The first key that yields keyval is taken; with none, the code stays 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    // The event owns this reference, and gdk_event_free drops it.
    e->key.window = GDK_WINDOW(g_object_ref(window));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = keyval;
    e->key.hardware_keycode = code;
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // The queue takes a copy, so the event is still ours to free.
    gdk_display_put_event(display, e);
    gdk_event_free(e);
  }
}

bool Capture(const Area& area, const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  if (root == nullptr || area.Empty()) return false;
  Area screen{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
  // Clipping keeps only what is on the screen: x -20 with width 100 becomes 0 to 80.
  int left = std::max(area.x, 0), top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, screen.width), bottom = std::min(area.y + area.height, screen.height);
  if (right <= left || bottom <= top) return false;
  // What the windows drew lands on the screen first.
  gdk_display_sync(gdk_display_get_default());
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, left, top, right - left, bottom - top);
  if (shot == nullptr) return false;
  std::error_code ec;
  // Removed first, so that a failed save doesn't leave an older picture looking like a new one.
  std::filesystem::remove(path, ec);
  bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}

std::optional<Area> FrameOf(GtkWidget* toplevel) {
  if (toplevel == nullptr || !gtk_widget_get_mapped(toplevel)) return std::nullopt;
  GdkWindow* w = gtk_widget_get_window(toplevel);
  if (w == nullptr) return std::nullopt;
  GdkRectangle r{};
  gdk_window_get_frame_extents(w, &r);
  return Area{r.x, r.y, r.width, r.height};
}

namespace {

using Held = std::function<gboolean()>;

void Start(guint ms, Held fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms, +[](gpointer p) -> gboolean { return (*static_cast<Held*>(p))(); },
      new Held(std::move(fn)), +[](gpointer p) { delete static_cast<Held*>(p); });
}

// Rounds to the nearest millisecond; zero and negative seconds give 0, since a negative double
// can't be cast to unsigned.
guint Millis(double seconds) { return seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000 + 0.5); }

}  // namespace

void After(double seconds, std::function<void()> fn) {
  Start(Millis(seconds), [fn = std::move(fn)]() -> gboolean {
    fn();
    return G_SOURCE_REMOVE;
  });
}

void Every(double seconds, std::function<bool()> fn) {
  Start(Millis(seconds), [fn = std::move(fn)]() -> gboolean { return fn() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; });
}

void Soon(std::function<void()> fn) {
  // Default priority, above the usual idle one, lets fn run ahead of pending redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT, +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Rebuilds the value recursively: arrays keep their order while objects inside them are sorted.
// Keys compare by bytes, so "Zeta" comes before "blocked0".
base::Json SortedKeys(const base::Json& v) {
  if (v.is_array()) {
    base::Json out = base::Json::array();
    for (const auto& e : v) out.push_back(SortedKeys(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  base::Json out = base::Json::object();
  for (const auto& k : keys) out[k] = SortedKeys(v.at(k));
  return out;
}

void WriteReport(const std::string& path, const base::Json& report) {
  auto text = base::MarshalJSONIndent(SortedKeys(report));
  // Without text nothing is written, and a file already at path stays as it was.
  if (!text) return;
  (void)base::WriteFileAtomic(path, *text + "\n", 0644);
}

}  // namespace tovanel::appgtk::checkkit
