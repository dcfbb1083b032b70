// The menu check: the status window's menu opened, walked and held as a
// person would, with keys and pointer moves synthesised into GTK's own
// event queue, and everything the app announced meanwhile counted.

#include <gtk/gtk.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/appgtk/checkkit.h"
#include "internal/appgtk/checks.h"
#include "internal/appgtk/status.h"

namespace tovanel::appgtk {

namespace menus {

using Clock = std::chrono::steady_clock;
using checkkit::Area;

// The value is copied at once, because a later change to the environment may leave getenv's
// pointer stale. An unset variable gives nullopt and one set to nothing gives an empty string; the
// callers further down treat both as not asked for.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

double Since(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return std::chrono::duration<double>(to - from).count();
}

// Takes null and widgets that aren't menu items, since label() passes whatever a menu is attached
// to. GTK gives null for an item without a label, which must not reach std::string.
std::string Title(GtkWidget* item) {
  if (item == nullptr || !GTK_IS_MENU_ITEM(item)) return "";
  const char* t = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return t != nullptr ? t : "";
}

// The menus of this process on screen: popped-up toplevels holding a menu.
std::vector<GtkWidget*> MenuWindows() {
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (gtk_window_get_window_type(GTK_WINDOW(w)) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(w)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    // Tooltips are mapped popups as well; only those whose child is a menu count.
    if (child != nullptr && GTK_IS_MENU(child)) out.push_back(w);
  }
  g_list_free(all);
  return out;
}

GdkDevice* Pointer() { return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())); }

// The deepest shown window under (x, y) of w's coordinates that a widget
// owns, and the point in its own.
GdkWindow* DeepestAt(GdkWindow* w, int& x, int& y) {
  // x and y change only when a child window is found, so a miss leaves the caller's point as it
  // was. Each level takes off the child's position: (50, 40) over a child at (10, 30) becomes (40,
  // 10).
  GList* kids = gdk_window_get_children(w);
  GdkWindow* found = nullptr;
  // The last child is the one on top.
  for (GList* l = g_list_last(kids); l != nullptr && found == nullptr; l = l->prev) {
    auto* c = GDK_WINDOW(l->data);
    if (!gdk_window_is_visible(c)) continue;
    int cx = 0, cy = 0;
    gdk_window_get_position(c, &cx, &cy);
    int lx = x - cx, ly = y - cy;
    if (lx < 0 || ly < 0 || lx >= gdk_window_get_width(c) || ly >= gdk_window_get_height(c)) continue;
    // The call has already moved lx and ly into the deepest window's coordinates, so copying them
    // back carries the final point up through every level. A child that yields no owned window
    // lets the search go on to the sibling beneath it.
    if (GdkWindow* deeper = DeepestAt(c, lx, ly)) {
      x = lx, y = ly;
      found = deeper;
    }
  }
  g_list_free(kids);
  if (found != nullptr) return found;
  // GTK keeps the owning widget in a GDK window's user data. An event on a window without one
  // would reach no widget.
  gpointer owner = nullptr;
  gdk_window_get_user_data(w, &owner);
  return owner != nullptr ? w : nullptr;
}

// The pointer moved to (x, y) of the screen, over the menu window top.
void MoveTo(GtkWidget* top, int x, int y) {
  GdkWindow* window = gtk_widget_get_window(top);
  if (window == nullptr) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  int lx = x - ox, ly = y - oy;
  GdkWindow* target = DeepestAt(window, lx, ly);
  if (target == nullptr) return;
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  // The event owns a reference to its window and gdk_event_free drops it, so one is added here.
  // Without it the widget's window would lose a reference at every move.
  e->motion.window = GDK_WINDOW(g_object_ref(target));
  e->motion.send_event = TRUE;
  e->motion.time = GDK_CURRENT_TIME;
  e->motion.x = lx;
  e->motion.y = ly;
  e->motion.x_root = x;
  e->motion.y_root = y;
  e->motion.state = GDK_BUTTON1_MASK;
  gdk_event_set_device(e, Pointer());
  // The display queues a copy, so the event made here is still this function's to free. GTK
  // handles the copy only when its loop next turns.
  gdk_display_put_event(gdk_display_get_default(), e);
  gdk_event_free(e);
}

// A press of the first button on the widget, as the pointer gives it.
void Click(GtkWidget* w) {
  GdkWindow* window = gtk_widget_get_window(w);
  if (window == nullptr) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
  e->button.window = GDK_WINDOW(g_object_ref(window));
  e->button.send_event = TRUE;
  e->button.time = GDK_CURRENT_TIME;
  e->button.button = 1;
  // A point just inside the window's corner. The root coordinates must name the same spot on the
  // screen: an origin of (100, 20) gives (104, 24).
  e->button.x = 4;
  e->button.y = 4;
  e->button.x_root = ox + 4;
  e->button.y_root = oy + 4;
  gdk_event_set_device(e, Pointer());
  gdk_display_put_event(gdk_display_get_default(), e);
  gdk_event_free(e);
}

// One run is a chain of timed steps: open, goToOpen, watchSubmenu, then hover and hold side by
// side until finish. Every callback keeps only a weak pointer, so letting go of the check ends the
// chain. The steps need weak_from_this, which works only once a shared_ptr owns the object; that
// is why Watch and Run are not part of the constructor.
class Check : public std::enable_shared_from_this<Check> {
 public:
  Check(std::string folder, MenuCheckHost h) : dir(std::move(folder)), host(std::move(h)) {
    seconds = MenuCheck::SecondsFrom(Env("TOVANEL_MENU_CHECK_SECONDS"));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  ~Check() {
    for (auto* m : menus) g_object_unref(m);
  }

  void Watch(const std::vector<Watched>& watched) {
    std::weak_ptr<Check> weak = weak_from_this();
    for (const auto& w : watched) {
      if (!w.subscribe) continue;
      // The name is copied, since the subscription can outlive the caller's list.
      w.subscribe([weak, name = w.name] {
        if (auto c = weak.lock()) c->changed(name);
      });
    }
    StatusWindow& window = host.item->Window();
    window.menuShown = [weak](void* menu) {
      if (auto c = weak.lock()) c->follow(GTK_WIDGET(menu));
    };
    // Changed rows are reported against the top menu, so nothing is noted until that menu has been
    // opened once; menuEvent then drops those that come while it is closed.
    window.rowsChanged = [weak] {
      if (auto c = weak.lock(); c && c->top != nullptr) c->menuEvent("item changed", c->top);
    };
  }

  void Run() {
    std::weak_ptr<Check> weak = weak_from_this();
    checkkit::WaitForEngine(*host.loop, *host.workers, host.port, [weak](bool) {
      checkkit::After<Check>(7, weak, [](Check& c) { c.open(); });
    });
  }

 private:
  void open() {
    note("engine answers; opening the menu");
    // The indicator's menu is the desktop's to draw: only the status
    // window has a button to click.
    GtkWidget* button =
        host.item->Indicator() ? nullptr : static_cast<GtkWidget*>(host.item->Window().Button());
    if (button == nullptr || !gtk_widget_get_mapped(button)) {
      note("no menu bar button");
      return finish();
    }
    checkkit::After<Check>(1.0, weak_from_this(), [](Check& c) { c.goToOpen(0); });
    // This only queues the press. The menu is still closed when open() returns, and goToOpen looks
    // at the result a second later.
    Click(button);
  }

  std::string highlighted() const {
    if (top == nullptr) return "nothing";
    GtkWidget* item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(top));
    return item != nullptr ? Title(item) : "nothing";
  }

  // Looks at the highlight, presses Down once and comes back, so each key is handled before the
  // next look. Tries 0 to 39 press a key; the next call gives up, about six seconds after the
  // first.
  void goToOpen(int tries) {
    if (finished) return;
    if (top == nullptr || !menuOpen) {
      note("the menu isn't open");
      return finish();
    }
    if (highlighted().starts_with("Open Tovanel")) {
      note("Open Tovanel highlighted; opening its submenu");
      checkkit::Key(top, GDK_KEY_Right);
      checkkit::After<Check>(0.5, weak_from_this(), [](Check& c) { c.watchSubmenu(0); });
      return;
    }
    if (tries > 39) {
      note("couldn't reach Open Tovanel; highlighted: " + highlighted());
      return finish();
    }
    note("down arrow (highlighted: " + highlighted() + ")");
    checkkit::Key(top, GDK_KEY_Down);
    checkkit::After<Check>(0.15, weak_from_this(), [tries](Check& c) { c.goToOpen(tries + 1); });
  }

  // A second menu window on screen is taken as the submenu. Tries 0 to 29 each wait another 0.1 s,
  // so it gives up after about three seconds here, on top of the half second before the first
  // look.
  void watchSubmenu(int tries) {
    if (finished) return;
    if (MenuWindows().size() <= 1) {
      if (tries > 29) {
        note("the submenu didn't open");
        return finish();
      }
      checkkit::After<Check>(0.1, weak_from_this(), [tries](Check& c) { c.watchSubmenu(tries + 1); });
      return;
    }
    subOpenedAt = Clock::now();
    note("submenu open");
    std::weak_ptr<Check> weak = weak_from_this();
    checkkit::Every(0.1, [weak] {
      auto c = weak.lock();
      // subClosedAt is set once and never cleared; it also ends the pointer moves in hover().
      if (!c || c->subClosedAt) return false;
      if (MenuWindows().size() > 1) return true;
      c->subClosedAt = Clock::now();
      c->note("the submenu closed by itself");
      return false;
    });
    hover();
    hold(0);
  }

  void hover() {
    auto windows = MenuWindows();
    GtkWidget* sub = nullptr;
    Area at;
    for (auto* w : windows) {
      auto f = checkkit::FrameOf(w);
      // Of the menus on screen the one furthest right is taken as the submenu: with frames at x =
      // 100 and x = 320, the second.
      if (f && (sub == nullptr || f->x > at.x)) sub = w, at = *f;
    }
    if (sub == nullptr) return;
    // The timer below keeps a bare pointer. This reference lasts as long as the check, and the
    // timer locks the check before it touches the widget.
    g_object_ref(sub);
    menus.push_back(sub);
    std::weak_ptr<Check> weak = weak_from_this();
    auto n = std::make_shared<int>(0);
    checkkit::Every(0.4, [weak, sub, at, n] {
      auto c = weak.lock();
      if (!c || c->subClosedAt || Since(c->start) >= 300) return false;
      *n += 1;
      // Five heights in turn, counted from the top of the frame: 40, 62, 84, 106, 18, then 40
      // again. The frame was read once, before the first move.
      if (gtk_widget_get_mapped(sub)) MoveTo(sub, at.x + at.width / 2, at.y + 18 + 22 * (*n % 5));
      return true;
    });
  }

  // Takes a picture every five seconds until elapsed reaches seconds. With 20 the pictures are at
  // 0, 5, 10, 15 and 20; with 12 the last is at 15; zero or a negative number gives just the one
  // at 0.
  void hold(int elapsed) {
    if (finished) return;
    char name[32];
    std::snprintf(name, sizeof name, "submenu-%02ds.png", elapsed);
    shot(name);
    note(std::to_string(elapsed) + " s after the submenu opened: " + (subOpenedAt && !subClosedAt ? "open" : "closed") +
         "; highlighted: " + highlighted());
    // Written anew at every picture, so a run cut short still leaves a report up to that point.
    writeReport();
    if (seconds > elapsed) {
      checkkit::After<Check>(5, weak_from_this(), [elapsed](Check& c) { c.hold(elapsed + 5); });
    } else {
      finish();
    }
  }

  void shot(const std::string& name) {
    Area all;
    for (auto* w : MenuWindows()) {
      if (auto f = checkkit::FrameOf(w)) all = all.Join(*f);
    }
    // With no menu on screen there is no area to capture, so the name stays out of the report's
    // pictures.
    if (all.Empty()) {
      note("no menu on screen for " + name);
      return;
    }
    (void)checkkit::Capture(all, dir + "/" + name);
    shots.push_back(name);
  }

  // The status menu and the menus under it, followed from the moment
  // each is made.
  void follow(GtkWidget* menu) {
    g_object_ref(menu);
    menus.push_back(menu);
    std::weak_ptr<Check> weak = weak_from_this();
    struct Shown {
      std::weak_ptr<Check> check;
      std::string word;
    };
    auto on = [&](const char* signal, const char* word) {
      // A GtkMenu sits in a popup window of its own, and it is that window which is mapped and
      // unmapped. The handler's data is freed by the closure when the signal is disconnected, and
      // its weak pointer lets the window outlive the check.
      g_signal_connect_data(
          gtk_widget_get_toplevel(menu), signal, G_CALLBACK(+[](GtkWidget* w, gpointer p) {
            auto* h = static_cast<Shown*>(p);
            if (auto c = h->check.lock()) c->menuEvent(h->word, gtk_bin_get_child(GTK_BIN(w)));
          }),
          new Shown{weak, word}, +[](gpointer p, GClosure*) { delete static_cast<Shown*>(p); }, GConnectFlags(0));
    };
    // Seen open and closed as its window comes on and leaves the screen.
    on("map", "opened");
    on("unmap", "closed");
    struct Held {
      std::weak_ptr<Check> check;
      std::string word;
    };
    auto drop = +[](gpointer p, GClosure*) { delete static_cast<Held*>(p); };
    // "insert" passes a position and "remove" does not, so each needs a handler with its own
    // signature.
    g_signal_connect_data(menu, "insert", G_CALLBACK(+[](GtkWidget* m, GtkWidget*, gint, gpointer p) {
                            auto* h = static_cast<Held*>(p);
                            if (auto c = h->check.lock()) c->menuEvent(h->word, m);
                          }),
                          new Held{weak, "item added"}, drop, GConnectFlags(0));
    g_signal_connect_data(menu, "remove", G_CALLBACK(+[](GtkWidget* m, GtkWidget*, gpointer p) {
                            auto* h = static_cast<Held*>(p);
                            if (auto c = h->check.lock()) c->menuEvent(h->word, m);
                          }),
                          new Held{weak, "item removed"}, drop, GConnectFlags(0));
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = kids; l != nullptr; l = l->next) {
      if (!GTK_IS_MENU_ITEM(l->data)) continue;
      // Submenus already attached are followed in the same way, at any depth.
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data))) follow(sub);
    }
    g_list_free(kids);
  }

  // Goes from a menu to the item it hangs from and on to the menu holding that item. Null marks a
  // menu that hangs from no item, which is how menuEvent knows the top one.
  static GtkWidget* Supermenu(GtkWidget* menu) {
    GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(menu));
    if (attached == nullptr || !GTK_IS_MENU_ITEM(attached)) return nullptr;
    return gtk_widget_get_parent(attached);
  }

  std::string label(GtkWidget* menu) const {
    if (menu == top) return "the menu";
    GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(menu));
    std::string title = Title(attached);
    if (top != nullptr && Supermenu(menu) == top) return "submenu \"" + title + "\"";
    return "menu \"" + title + "\"";
  }

  void menuEvent(const std::string& word, GtkWidget* menu) {
    if (menu == nullptr) return;
    if (word == "opened" || word == "closed") {
      // The first menu to open that hangs from no item becomes top, and stays so for the rest of
      // the run. Only top's own opening and closing move menuOpen; a submenu's are just noted.
      if (word == "opened" && Supermenu(menu) == nullptr && top == nullptr) top = menu;
      if (menu == top) menuOpen = word == "opened";
      note(label(menu) + " " + word);
      return;
    }
    // Items added while the menu is built or closed are not counted, only those that change under
    // an open menu.
    if (!menuOpen) return;
    ++itemChanges;
    note(label(menu) + ": " + word);
  }

  // Three announcements, one of them with the menu open, count as 3 in changes and 1 in
  // changesWhileOpen.
  void changed(const std::string& name) {
    ++changes[name];
    if (menuOpen) {
      ++changesWhileOpen[name];
      note(name + " announced a change while the menu is open");
    }
  }

  void note(const std::string& text) {
    char at[32];
    std::snprintf(at, sizeof at, "%6.2f", Since(start));
    log.push_back(std::string(at) + " " + text);
  }

  void writeReport() {
    base::Json r = base::Json::object();
    r["submenu_opened"] = subOpenedAt.has_value();
    r["submenu_closed_by_itself"] = subClosedAt.has_value();
    double open = 0;
    // Still open means counted up to now, and never opened stays 0. Rounded to a tenth: 12.34
    // becomes 123.4, then 123, then 12.3.
    if (subOpenedAt) open = std::round(Since(*subOpenedAt, subClosedAt.value_or(Clock::now())) * 10) / 10;
    r["submenu_seconds_open"] = open;
    base::Json announced = base::Json::object(), whileOpen = base::Json::object();
    for (const auto& [k, v] : changes) announced[k] = v;
    for (const auto& [k, v] : changesWhileOpen) whileOpen[k] = v;
    r["changes_announced"] = announced;
    r["changes_while_menu_open"] = whileOpen;
    r["menu_items_changed_while_open"] = itemChanges;
    r["pictures"] = shots;
    r["log"] = log;
    checkkit::WriteReport(dir + "/report.json", r);
  }

  void finish() {
    if (finished) return;
    // Set before anything else, so steps still waiting on a timer return at once and the report is
    // not written again.
    finished = true;
    // The report comes before the menu is taken down. Otherwise the closing done here would appear
    // in its log.
    writeReport();
    if (top != nullptr) gtk_menu_shell_deactivate(GTK_MENU_SHELL(top));
    // Copied out of the host so that the posted task does not need the check to be alive.
    auto quit = host.quit;
    host.loop->Post([quit] {
      if (quit) quit();
    });
  }

  std::string dir;
  MenuCheckHost host;
  Clock::time_point start = Clock::now();
  std::vector<std::string> log;
  std::map<std::string, int64_t> changes, changesWhileOpen;
  int64_t itemChanges = 0;
  GtkWidget* top = nullptr;  // one of menus: held
  std::optional<Clock::time_point> subOpenedAt, subClosedAt;
  std::vector<std::string> shots;
  int seconds = 20;
  bool menuOpen = false;
  bool finished = false;
  std::vector<GtkWidget*> menus;  // held while the check lives
};

}  // namespace menus

bool MenuCheck::Asked() {
  // Read once and kept for the life of the process, whereas StartIfAsked reads the variable each
  // time.
  static const bool asked = [] {
    auto v = menus::Env("TOVANEL_MENU_CHECK");
    return v && !v->empty();
  }();
  return asked;
}

int MenuCheck::SecondsFrom(std::optional<std::string_view> text) {
  if (!text || text->empty()) return 20;
  std::string_view t = *text;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts a minus but no plus.
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // A digit must follow, or "+-5" would get through, as from_chars would read the second sign.
  if (t.empty() || t.front() < '0' || t.front() > '9') return 20;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text has to be a number that fits: "30s" and an overflowing value both give 20. The
  // bound also keeps the negated value within int. "-5" is accepted and returned as -5.
  if (ec != std::errc() || end != t.data() + t.size() || n > INT32_MAX) return 20;
  return static_cast<int>(negative ? -n : n);
}

// The caller has to keep the returned pointer, since the check's own callbacks hold it only
// weakly.
std::shared_ptr<void> MenuCheck::StartIfAsked(const std::vector<Watched>& watched, MenuCheckHost host) {
  auto dir = menus::Env("TOVANEL_MENU_CHECK");
  if (!dir || dir->empty() || host.loop == nullptr || host.workers == nullptr || host.item == nullptr) return nullptr;
  // Made absolute so that a later change of working directory does not move the pictures and the
  // report.
  auto check = std::make_shared<menus::Check>(std::filesystem::absolute(*dir).string(), std::move(host));
  // Watch comes first, so the menu is followed before Run can lead to its opening.
  check->Watch(watched);
  check->Run();
  return check;
}

}  // namespace tovanel::appgtk
