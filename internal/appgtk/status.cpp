// The status window with its menu, the self-check window, the welcome
// window and their pictures drawn off screen.

#include "internal/appgtk/status.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "internal/appcore/selfchecks.h"
#include "internal/appgtk/rowsmenu.h"
#include "internal/appshell/statuslight.h"
#include "internal/base/files.h"

namespace tovanel::appgtk {

namespace {

using appshell::MenuRow;

// Keeps fn with object and calls it on signal.
void On(gpointer object, const char* signal, std::function<void()> fn) {
  // The heap copy belongs to the signal connection: the destroy notify deletes it when the handler
  // goes, so callers need not keep fn. The handler takes the object and the data alone, so it fits
  // signals without further arguments, such as "clicked" or "toggled".
  auto* held = new std::function<void()>(std::move(fn));
  g_signal_connect_data(
      object, signal, G_CALLBACK(+[](GtkWidget*, gpointer p) {
        auto& f = *static_cast<std::function<void()>*>(p);
        // An empty function is accepted and the signal then does nothing, so callers can pass
        // optional actions unchecked.
        if (f) f();
      }),
      held, +[](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, GConnectFlags(0));
}

// "Ctrl+Q" as GTK writes it.
std::string Accelerator(const std::string& s) {
  // For "Ctrl+Q" the last plus is at 4, so key becomes "Q", then "q", and the result is
  // "<Control>q". A text without a plus is taken whole as the key.
  auto plus = s.rfind('+');
  std::string key = plus == std::string::npos ? s : s.substr(plus + 1);
  // The cast to unsigned char matters: tolower is undefined for negative values, which plain char
  // can hold.
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (s.starts_with("Ctrl+") ? "<Control>" : "") + key;
}

using Fire = std::function<void(const RowPath&)>;

// The row at path, or none.
const MenuRow* RowAt(const std::vector<MenuRow>& rows, const RowPath& path) {
  // A path holds one index per level, from the top down: {2, 0} is the first row inside the
  // submenu at index 2. An empty path gives nullptr, since r is set only inside the loop.
  const std::vector<MenuRow>* level = &rows;
  const MenuRow* r = nullptr;
  for (size_t i : path) {
    // A path can come from a menu built before the rows were replaced, so an index past the end is
    // an expected case and yields no row.
    if (i >= level->size()) return nullptr;
    r = &(*level)[i];
    level = &r->rows;
  }
  return r;
}

MenuRow* RowAt(std::vector<MenuRow>& rows, const RowPath& path) {
  // as_const selects the overload above; without it this function would call itself for ever.
  // Casting const away is allowed because the caller's rows are not const.
  return const_cast<MenuRow*>(RowAt(std::as_const(rows), path));
}

// The rows as a GTK menu; an item chosen fires its path, so the action
// run is the one of the rows in force then.
GtkWidget* MakeMenu(const std::vector<MenuRow>& rows, const Fire& fire, const RowPath& at = {}) {
  // Builds one level and calls itself for submenus, with at as the path of the level above. The
  // menu comes back without an owner, so the caller attaches it to a widget or hands it to the
  // indicator.
  GtkWidget* menu = gtk_menu_new();
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // Indexes count separators and texts too, so that RowAt finds the same row. The second row of
    // a submenu at index 3 fires {3, 1}.
    RowPath path = at;
    path.push_back(i);
    auto chosen = [fire, path] {
      if (fire) fire(path);
    };
    GtkWidget* item = nullptr;
    switch (r.kind) {
      case MenuRow::Kind::kSeparator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuRow::Kind::kText:
        item = gtk_menu_item_new_with_label(r.title.c_str());
        gtk_widget_set_sensitive(item, FALSE);
        break;
      case MenuRow::Kind::kButton:
        item = gtk_menu_item_new_with_label(r.title.c_str());
        gtk_widget_set_sensitive(item, r.enabled);
        // Without an action no handler is connected, and the item merely closes the menu.
        if (r.action) On(item, "activate", chosen);
        break;
      case MenuRow::Kind::kToggle:
        item = gtk_check_menu_item_new_with_label(r.title.c_str());
        // The mark is set before "toggled" is connected. The other way round, building a menu with
        // a checked row would run its action.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), r.checked);
        if (r.action) On(item, "toggled", chosen);
        break;
      case MenuRow::Kind::kSubmenu:
        item = gtk_menu_item_new_with_label(r.title.c_str());
        gtk_widget_set_sensitive(item, r.enabled);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), MakeMenu(r.rows, fire, path));
        break;
    }
    // Printed as written: an underscore is no mnemonic here.
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item), FALSE);
    // The shortcut is only printed beside the title: no accelerator group is involved, so this
    // does not make the key press work.
    if (!r.shortcut.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(Accelerator(r.shortcut).c_str(), &key, &mods);
      // The accelerator is drawn by the item's label child, so an item whose child is missing or
      // of another kind goes without.
      if (GtkWidget* l = gtk_bin_get_child(GTK_BIN(item)); l != nullptr && GTK_IS_ACCEL_LABEL(l)) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(l), key, mods);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // For a GtkMenu this shows the items but not the menu itself, which becomes visible when it is
  // popped up.
  gtk_widget_show_all(menu);
  return menu;
}

// What the rows read as on screen: two menus of one reading differ only
// in their actions.
std::string Reading(const std::vector<MenuRow>& rows) {
  // Every mark that shows goes in: kind, enabled, checked, shortcut and title. An enabled,
  // unchecked Quit row gives its kind number, then "eu", "Ctrl+Q", a separator byte, "Quit" and an
  // end byte. The control bytes keep neighbouring fields from running together.
  std::string out;
  for (const auto& r : rows) {
    out += std::to_string(int(r.kind)) + (r.enabled ? "e" : "d") + (r.checked ? "c" : "u") + r.shortcut + "\x1f" +
           r.title + "\x1e";
    // Brackets mark the nesting, so moving a row out of a submenu changes the reading even when no
    // title changes.
    if (r.kind == MenuRow::Kind::kSubmenu) out += "[" + Reading(r.rows) + "]";
  }
  return out;
}

// css holds attributes of a Pango span, such as "weight='bold'", and goes into the markup
// unescaped, so it must be a text from the code. Null means plain text; an empty string gives a
// span without attributes.
GtkWidget* Label(const std::string& text, const char* css = nullptr, bool wrap = false) {
  GtkWidget* l = gtk_label_new(nullptr);
  if (css != nullptr) {
    // The text is escaped because names and messages may hold & or <, which would otherwise break
    // the markup and leave the label empty.
    char* esc = g_markup_escape_text(text.c_str(), -1);
    std::string markup = std::string("<span ") + css + ">" + esc + "</span>";
    g_free(esc);
    gtk_label_set_markup(GTK_LABEL(l), markup.c_str());
  } else {
    gtk_label_set_text(GTK_LABEL(l), text.c_str());
  }
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    // Wrapping alone does not limit the natural width; the cap in characters keeps a long message
    // from asking for one very wide line.
    gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
  }
  gtk_widget_set_halign(l, GTK_ALIGN_FILL);
  return l;
}

// The texts of labels and buttons under w, in order.
void Collect(GtkWidget* w, std::vector<std::string>& out) {
  // Walks the tree depth first. The text of a button is found through its label child, so buttons
  // need no case of their own.
  if (GTK_IS_LABEL(w)) {
    const char* t = gtk_label_get_text(GTK_LABEL(w));
    if (t != nullptr && t[0] != '\0') out.emplace_back(t);
    return;
  }
  if (GTK_IS_ENTRY(w)) {
    // An entry is listed by its placeholder in square brackets, not by what was typed. The
    // placeholder must be set, as it is joined to a string unchecked.
    out.push_back(std::string("[") + gtk_entry_get_placeholder_text(GTK_ENTRY(w)) + "]");
    return;
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = kids; l != nullptr; l = l->next) Collect(GTK_WIDGET(l->data), out);
    // Frees the list alone; the widgets in it still belong to their container.
    g_list_free(kids);
  }
}

// Depth first, the first button with exactly this title wins. Check and radio buttons are
// GtkButtons as well, so they can match too.
GtkWidget* FindButton(GtkWidget* w, const std::string& title) {
  if (GTK_IS_BUTTON(w)) {
    const char* t = gtk_button_get_label(GTK_BUTTON(w));
    if (t != nullptr && title == t) return w;
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    GtkWidget* found = nullptr;
    for (GList* l = kids; l != nullptr && found == nullptr; l = l->next) found = FindButton(GTK_WIDGET(l->data), title);
    g_list_free(kids);
    return found;
  }
  return nullptr;
}

// Draws widget (not yet in a window) off screen over white and writes it.
bool Picture(GtkWidget* widget, const std::string& path) {
  // Takes the widget over: the off-screen window becomes its parent, and destroying that window
  // below destroys the widget with it, whether or not saving worked.
  GtkWidget* off = gtk_offscreen_window_new();
  GtkCssProvider* light = gtk_css_provider_new();
  gtk_css_provider_load_from_data(light, "window { background-color: #ececec; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(off), GTK_STYLE_PROVIDER(light),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(light);
  gtk_container_add(GTK_CONTAINER(off), widget);
  // Showing only queues the layout and drawing. The loop that follows runs the pending events so
  // that there is something to read back; other waiting handlers of the app run in it as well.
  gtk_widget_show_all(off);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  std::error_code ec;
  // An error here is passed over, since saving into a missing folder fails below and is reported
  // as false.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The pixbuf comes with a reference of our own, or is null when nothing was drawn, hence the
  // checks on both uses below.
  GdkPixbuf* pic = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(off));
  bool ok = pic != nullptr && gdk_pixbuf_save(pic, path.c_str(), "png", nullptr, nullptr);
  if (pic != nullptr) g_object_unref(pic);
  gtk_widget_destroy(off);
  return ok;
}

// Returns the window unshown, and the caller destroys it. The delete handler answers TRUE, which
// stops GTK from destroying the window, so the caller's pointer stays good after the user closes
// it.
GtkWidget* FixedWindow(const char* title, int width) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  // The width is a minimum, and -1 leaves the height to the content.
  gtk_widget_set_size_request(w, width, -1);
  // Closing only hides: the app lives on in its status item.
  g_signal_connect(w, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  return w;
}

}  // namespace

GtkWidget* RowsMenu(const std::vector<MenuRow>& rows, const std::function<void(const RowPath&)>& fire) {
  return MakeMenu(rows, fire);
}
std::string RowsReading(const std::vector<MenuRow>& rows) { return Reading(rows); }
const MenuRow* RowAtPath(const std::vector<MenuRow>& rows, const RowPath& path) { return RowAt(rows, path); }

// ---- The status window ----

struct StatusWindow::Impl {
  // Asked anew at each Popup and, while a menu is open, at each MenuChanged, so it should be cheap
  // and free of side effects.
  std::function<std::vector<MenuRow>()> menu;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkWidget* events = nullptr;  // takes the click
  // Stays set after the menu has closed, until the next Popup or the destructor destroys it.
  // OpenMenu therefore checks visibility as well.
  GtkWidget* open = nullptr;  // the menu on screen
  // Paths fired by the open menu are looked up here, so the rows and the menu are replaced
  // together in Popup.
  std::vector<MenuRow> shown;  // its rows
  // Points at the public member closed, so a callback assigned after construction is still found.
  std::function<void()>* closed = nullptr;  // the owner's
  appshell::LEDColor light = appshell::LEDColor::kOff;
  bool alpha = false, test = false;
  std::string label;

  // Draws from the fields as they stand, so Update only has to store them and queue a redraw. The
  // text colour is read from the theme at each draw and so follows a theme change.
  static gboolean Draw(GtkWidget* w, cairo_t* cr, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    GdkRGBA fg{};
    gtk_style_context_get_color(gtk_widget_get_style_context(w), GTK_STATE_FLAG_NORMAL, &fg);
    int h = gtk_widget_get_allocated_height(w);
    // Moves in by 4, half of the 8 added to the width in the size request, and centres the light
    // in whatever height the area was given.
    cairo_translate(cr, 4, (h - appshell::kStatusLightHeight) / 2.0);
    appshell::DrawStatusLight(cr, self->light, self->alpha, self->test, {fg.red, fg.green, fg.blue, fg.alpha});
    return FALSE;
  }
};

// The window is shown at the end of construction. StatusItem hides it again while it waits for the
// bus.
StatusWindow::StatusWindow(std::function<std::vector<MenuRow>()> menu) : impl_(std::make_unique<Impl>()) {
  impl_->menu = std::move(menu);
  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl_->window), "Tovanel");
  gtk_window_set_resizable(GTK_WINDOW(impl_->window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(impl_->window), TRUE);
  impl_->closed = &closed;
  // Told, the owner decides whether it hides; else it only hides.
  g_signal_connect(impl_->window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
                     auto* impl = static_cast<Impl*>(p);
                     if (impl->closed != nullptr && *impl->closed) {
                       (*impl->closed)();
                     } else {
                       gtk_widget_hide(w);
                     }
                     // TRUE on both branches stops GTK from destroying the window, which the
                     // destructor does instead.
                     return TRUE;
                   }),
                   impl_.get());
  // A drawing area does not ask for button presses by itself, so an event box around it receives
  // the click.
  GtkWidget* events = gtk_event_box_new();
  impl_->events = events;
  impl_->area = gtk_drawing_area_new();
  // A starting size; the first Update sets the width that fits the light and its marks.
  gtk_widget_set_size_request(impl_->area, 27 + 8, 26);
  g_signal_connect(impl_->area, "draw", G_CALLBACK(Impl::Draw), impl_.get());
  gtk_container_add(GTK_CONTAINER(events), impl_->area);
  g_signal_connect(events, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     // The event is not looked at, so any mouse button opens the menu. The handler
                     // holds this, so the object must stay at its address as long as the window
                     // exists.
                     static_cast<StatusWindow*>(p)->Popup();
                     return TRUE;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(impl_->window), events);
  gtk_widget_show_all(impl_->window);
}

StatusWindow::~StatusWindow() {
  // The menu goes first, as it is attached to a widget of the window and its items hold a plain
  // pointer to impl_, which is freed only after this body.
  impl_->closed = nullptr;
  if (impl_->open != nullptr) gtk_widget_destroy(impl_->open);
  gtk_widget_destroy(impl_->window);
}

void StatusWindow::Update(appshell::LEDColor light, bool alpha, bool test, const std::string& label) {
  impl_->light = light;
  impl_->alpha = alpha;
  impl_->test = test;
  impl_->label = label;
  // The width depends on both marks, so it is asked for again each time; the window is not
  // resizable by hand and follows this request.
  gtk_widget_set_size_request(impl_->area, appshell::StatusLightWidth(alpha, test) + 8, 26);
  gtk_widget_set_tooltip_text(impl_->area, label.c_str());
  // The light is only a picture, so the label is also given to screen readers as its name.
  atk_object_set_name(gtk_widget_get_accessible(impl_->area), label.c_str());
  // A change of colour alone leaves the size as it was and would cause no redraw by itself.
  gtk_widget_queue_draw(impl_->area);
}

void StatusWindow::Popup() {
  // The last menu is kept until now rather than destroyed on closing, so an item's action can
  // still run after the menu has gone from the screen.
  if (impl_->open != nullptr) gtk_widget_destroy(impl_->open);
  impl_->open = nullptr;
  // The rows are stored before the menu is built from them, so the paths it fires fit what RowAt
  // will search.
  impl_->shown = impl_->menu ? impl_->menu() : std::vector<MenuRow>{};
  impl_->open = MakeMenu(impl_->shown, [impl = impl_.get()](const RowPath& path) {
    // A copy: the action may open the menu again and replace the rows.
    if (const MenuRow* r = RowAt(impl->shown, path); r != nullptr && r->action) std::function<void()>(r->action)();
  });
  gtk_menu_attach_to_widget(GTK_MENU(impl_->open), impl_->area, nullptr);
  // The menu is told before it shows, so a watcher sees it open.
  if (menuShown) menuShown(impl_->open);
  // The menu's top left corner meets the bottom left corner of the light, so it drops down below
  // it. The null event tells GTK to use the current one.
  gtk_menu_popup_at_widget(GTK_MENU(impl_->open), impl_->area, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void* StatusWindow::Button() const { return impl_->events; }
void* StatusWindow::OpenMenu() const {
  // The pointer alone does not tell, because a closed menu stays in open; a menu that is not
  // visible counts as none.
  return impl_->open != nullptr && gtk_widget_get_visible(impl_->open) ? impl_->open : nullptr;
}

void StatusWindow::MenuChanged() {
  // With no menu on screen there is nothing to compare, since Popup fetches fresh rows anyway.
  if (OpenMenu() == nullptr || !impl_->menu || !rowsChanged) return;
  // The open menu is not rebuilt here; the owner is told and decides. If just the actions differ
  // nobody is told, and the open menu goes on running the actions in shown.
  if (Reading(impl_->menu()) != Reading(impl_->shown)) rowsChanged();
}

std::optional<appcore::Rect> StatusWindow::Frame() const {
  // A hidden window has no useful position, so callers get no frame rather than an old one.
  if (!gtk_widget_get_visible(impl_->window)) return std::nullopt;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(impl_->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
  return appcore::Rect{double(x), double(y), double(w), double(h)};
}

void StatusWindow::SetVisible(bool on) {
  if (on) {
    gtk_widget_show_all(impl_->window);
  } else {
    // Closed but not destroyed: the pointer stays in open for the next Popup to clean up.
    if (impl_->open != nullptr) gtk_menu_popdown(GTK_MENU(impl_->open));
    gtk_widget_hide(impl_->window);
  }
}

std::string StatusWindow::Label() const { return impl_->label; }
int StatusWindow::PictureWidth() const { return appshell::StatusLightWidth(impl_->alpha, impl_->test); }

// ---- The status item: the indicator, or the window ----

namespace {

// The indicator never puts up a tray icon of its own when the host goes:
// the status window stands in then.
struct TovanelIndicator {
  // The parent must be the first member, as GObject casts the same pointer between the two types.
  AppIndicator parent;
};
struct TovanelIndicatorClass {
  AppIndicatorClass parent;
};
G_DEFINE_TYPE(TovanelIndicator, tovanel_indicator, APP_INDICATOR_TYPE)
void tovanel_indicator_init(TovanelIndicator*) {}
void tovanel_indicator_class_init(TovanelIndicatorClass* k) {
  auto* a = reinterpret_cast<AppIndicatorClass*>(k);
  // The base class calls this to get a tray icon when no host is there. Null means none, and so
  // unfallback has nothing to take down.
  a->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
  a->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
}

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// A session bus is there to ask: its address is set, or the user's
// runtime folder holds its socket. Without one nobody is asked, so no bus
// is ever started for the item.
bool SessionBusKnown() {
  // A variable that is set but empty counts as unset, and the socket is tried next.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  std::error_code ec;
  // The error code overload makes a missing or unreadable folder answer false instead of throwing.
  return std::filesystem::is_socket(std::filesystem::path(g_get_user_runtime_dir()) / "bus", ec);
}

// The colour of text in a menu bar, which panels draw their items on.
appshell::RGBA PanelText() {
  // Describes a window holding a menu bar holding an item without creating any widget, and asks
  // the theme for the text colour there.
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_append_type(path, GTK_TYPE_MENU_BAR);
  // Index -1 means the element just appended. Themes select by these node names, so without them
  // the menu bar's own colour rules would not match.
  gtk_widget_path_iter_set_object_name(path, -1, "menubar");
  gtk_widget_path_append_type(path, GTK_TYPE_MENU_ITEM);
  gtk_widget_path_iter_set_object_name(path, -1, "menuitem");
  GtkStyleContext* style = gtk_style_context_new();
  gtk_style_context_set_path(style, path);
  GdkRGBA c{};
  gtk_style_context_get_color(style, GTK_STATE_FLAG_NORMAL, &c);
  g_object_unref(style);
  gtk_widget_path_unref(path);
  return {c.red, c.green, c.blue, c.alpha};
}

const char* ColourName(appshell::LEDColor c) {
  switch (c) {
    case appshell::LEDColor::kGreen:
      return "green";
    case appshell::LEDColor::kAmber:
      return "amber";
    case appshell::LEDColor::kRed:
      return "red";
    case appshell::LEDColor::kOff:
      return "off";
  }
  return "off";
}

// The picture as a PNG file in dir, at two pixels a point; one file per
// look, so a panel that keeps pictures by name never shows an old one.
std::string WritePicture(const std::string& dir, appshell::LEDColor light, bool alpha, bool test) {
  // The name carries all that varies in the picture. A green light with alpha and white text is
  // "status-green-alpha-ffffff.png".
  auto fg = PanelText();
  char hex[16];
  // Each channel from 0 to 1 is rounded to a byte: 0.5 gives 128, written as 80. Six digits and
  // the end mark fit the buffer.
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", int(fg.r * 255 + 0.5), int(fg.g * 255 + 0.5), int(fg.b * 255 + 0.5));
  std::string path = dir + "/status-" + ColourName(light) + (alpha ? "-alpha" : "") + (test ? "-test" : "") + "-" +
                     hex + ".png";
  std::error_code ec;
  // A file of this name already holds this look, so it is used without drawing again. Anything new
  // that changes the picture must therefore go into the name too.
  if (std::filesystem::exists(path, ec)) return path;
  std::filesystem::create_directories(dir, ec);
  // Errors of both folder calls are ignored; if the folder is unusable, the write below fails and
  // the path returned is empty.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  cairo_surface_t* s = appshell::StatusLightImage(light, alpha, test, 2, fg);
  // The PNG is gathered in memory first, so the file can be written in one go.
  std::string png;
  cairo_surface_write_to_png_stream(
      s,
      [](void* out, const unsigned char* data, unsigned int n) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  // Written whole before the panel can read it.
  if (base::WriteFileAtomic(path, png, 0644)) return "";
  return path;
}

}  // namespace

// Shared ownership exists for the weak pointers: bus, signal and idle callbacks may run after the
// StatusItem is gone, and then find nothing to lock.
struct StatusItem::Impl : std::enable_shared_from_this<Impl> {
  std::function<std::vector<MenuRow>()> menu;
  std::string iconDir;
  std::unique_ptr<StatusWindow> window;
  std::function<void()>* switched = nullptr;  // the owner's
  // Whether the window shows, once the bus has answered.
  appshell::StatusPlace place;
  bool closedShown = false;  // WindowClosed as last told

  appshell::LEDColor light = appshell::LEDColor::kOff;
  bool alpha = false, test = false;
  std::string label;
  std::string icon;

  AppIndicator* indicator = nullptr;
  GtkWidget* indicatorMenu = nullptr;
  // Searched by path when an item of the indicator's menu is chosen. It can be newer than that
  // menu, but only while both read the same.
  std::vector<MenuRow> rows;  // the indicator menu's
  std::string reading;
  // Forces the next refreshMenu to build, whatever the readings say.
  bool stale = true;  // the GTK menu may show other than rows

  // Until this is set, neither indicator nor window is shown, so the window does not flash up at
  // start on a desktop that has a host.
  bool decided = false;    // the bus has answered
  bool host = false;       // a status-notifier host is registered
  // Starts true and changes with the indicator's own connection signal, apart from what the
  // watcher says about hosts.
  bool connected = true;   // the indicator reached the watcher
  bool shownIndicator = false;  // as last applied
  guint watch = 0;
  GDBusConnection* bus = nullptr;
  std::vector<guint> subscriptions;
  GCancellable* cancel = g_cancellable_new();

  ~Impl() {
    // Cancelled calls still reach their callback, with no result; it fails to lock its weak
    // pointer and just frees it.
    g_cancellable_cancel(cancel);
    unsubscribe();
    if (watch != 0) g_bus_unwatch_name(watch);
    if (indicator != nullptr) g_object_unref(indicator);
    if (indicatorMenu != nullptr) gtk_widget_destroy(indicatorMenu);
    g_object_unref(cancel);
  }

  // All three are needed: with a host registered but the connection lost, the answer is false and
  // the window stands in.
  bool showingIndicator() const { return indicator != nullptr && host && connected; }

  void unsubscribe() {
    // The ids belong to this connection, so they are given back before its reference is dropped. A
    // second call finds an empty list and a null bus and does nothing.
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    subscriptions.clear();
    if (bus != nullptr) g_object_unref(bus);
    bus = nullptr;
  }

  // Weakly held by a bus callback; freed by it.
  std::weak_ptr<Impl>* held() { return new std::weak_ptr<Impl>(weak_from_this()); }

  void apply() {
    // Turns the facts from the bus into what is on screen, and runs after each change of them.
    // When the host goes, the indicator turns passive, place is told false, and switched fires
    // once.
    bool before = shownIndicator;
    // The indicator is made when a host first appears and kept from then on; later changes only
    // switch its status.
    if (host && indicator == nullptr) {
      makeIndicator();
    } else if (indicator != nullptr) {
      app_indicator_set_status(indicator, host ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    }
    shownIndicator = showingIndicator();
    if (decided) {
      place.Host(shownIndicator);
    } else {
      window->SetVisible(false);
    }
    // Compared with the state last applied, so repeated answers from the bus do not tell the owner
    // again.
    if (before != shownIndicator) {
      if (showingIndicator()) refreshMenu();
      if (switched != nullptr && *switched) (*switched)();
    }
  }

  void makeIndicator() {
    // The picture has to exist before the indicator names it. It uses the values stored by Update,
    // which may have been called long before a host came.
    icon = WritePicture(iconDir, light, alpha, test);
    indicator = APP_INDICATOR(g_object_new(tovanel_indicator_get_type(), "id", "tovanel", "category",
                                           "ApplicationStatus", "icon-name", icon.c_str(), nullptr));
    app_indicator_set_title(indicator, "Tovanel");
    app_indicator_set_icon_full(indicator, icon.c_str(), label.c_str());
    g_signal_connect_data(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                          G_CALLBACK(+[](AppIndicator*, gboolean up, gpointer p) {
                            if (auto self = static_cast<std::weak_ptr<Impl>*>(p)->lock()) {
                              self->connected = up;
                              self->apply();
                            }
                          }),
                          held(), +[](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); },
                          GConnectFlags(0));
    // Taken as connected until the signal above says otherwise, so the window need not show in
    // between.
    connected = true;
    stale = true;
    refreshMenu();
    // Made active last, once picture and menu are in place, because an indicator without a menu is
    // not shown.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  }

  // The menu handed to the desktop, made again when its rows read
  // differently or a choice may have left a switch showing other than
  // the model.
  void refreshMenu() {
    if (indicator == nullptr) return;
    auto now = menu ? menu() : std::vector<MenuRow>{};
    auto read = Reading(now);
    // The rows are replaced even when the menu is kept: its items fire paths, so they run the new
    // actions without a rebuild.
    rows = std::move(now);
    if (!stale && read == reading) return;
    reading = read;
    stale = false;
    // Held weakly because the menu belongs to this object; a shared pointer inside it would keep
    // both alive for ever.
    std::weak_ptr<Impl> weak = weak_from_this();
    GtkWidget* made = MakeMenu(rows, [weak](const RowPath& path) {
      auto self = weak.lock();
      if (!self) return;
      const MenuRow* r = RowAt(self->rows, path);
      if (r == nullptr || !r->action) return;
      // Copied out because the action may lead back into refreshMenu, which replaces rows and
      // leaves r dangling.
      std::function<void()> action = r->action;
      if (r->kind == MenuRow::Kind::kToggle) {
        // GTK has flipped the switch: the menu now reads so, and is made
        // again below when the model did not follow.
        auto shown = self->rows;
        RowAt(shown, path)->checked = !r->checked;
        self->reading = Reading(shown);
      }
      // The refresh after it waits for an idle moment, as it may destroy this menu, whose item is
      // still in the middle of its signal.
      action();
      // What the choice changed shows at once, published or not.
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          +[](gpointer p) -> gboolean {
            if (auto s = static_cast<std::weak_ptr<Impl>*>(p)->lock()) s->refreshMenu();
            return G_SOURCE_REMOVE;
          },
          self->held(), +[](gpointer p) { delete static_cast<std::weak_ptr<Impl>*>(p); });
    });
    // The new menu is handed over before the old one is destroyed, so the indicator is not left
    // without one. The extra reference keeps the old menu valid once the indicator lets go of it.
    GtkWidget* old = indicatorMenu;
    if (old != nullptr) g_object_ref(old);
    indicatorMenu = made;
    app_indicator_set_menu(indicator, GTK_MENU(made));
    if (old != nullptr) {
      gtk_widget_destroy(old);
      g_object_unref(old);
    }
  }

  void readHost() {
    // Asks without blocking, for at most 5 seconds, and the answer arrives in the callback below.
    // Without a connection there is nobody to ask.
    if (bus == nullptr) return;
    g_dbus_connection_call(
        bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
        +[](GObject* source, GAsyncResult* res, gpointer p) {
          // Owning the weak pointer here frees it on each way out.
          std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(p));
          // Null on an error, a timeout or a cancelled call. That counts as no host, so the window
          // shows instead of nothing at all.
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          auto self = weak->lock();
          if (!self) {
            if (r != nullptr) g_variant_unref(r);
            return;
          }
          bool on = false;
          if (r != nullptr) {
            // The reply wraps the value in a variant. Unpacking it gives a reference of its own,
            // so both are released.
            GVariant* v = nullptr;
            g_variant_get(r, "(v)", &v);
            on = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
            g_variant_unref(v);
            g_variant_unref(r);
          }
          self->decided = true;
          self->host = on;
          self->apply();
        },
        held());
  }

  void appeared(GDBusConnection* c) {
    // A watcher that comes back may bring a new owner, so the old subscriptions go before new ones
    // are made.
    unsubscribe();
    bus = G_DBUS_CONNECTION(g_object_ref(c));
    // Any signal of the watcher (a host registered or gone, its
    // properties changed): ask again.
    auto again = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer p) {
      if (auto self = static_cast<std::weak_ptr<Impl>*>(p)->lock()) self->readHost();
    };
    auto drop = +[](gpointer p) { delete static_cast<std::weak_ptr<Impl>*>(p); };
    // The null member takes in any signal of the watcher's interface. The second subscription
    // filters property changes by that interface's name. Each has its own held pointer, freed by
    // drop.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(bus, kWatcher, kWatcher, nullptr, kWatcherPath,
                                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, again, held(), drop));
    subscriptions.push_back(g_dbus_connection_signal_subscribe(bus, kWatcher, "org.freedesktop.DBus.Properties",
                                                               "PropertiesChanged", kWatcherPath, kWatcher,
                                                               G_DBUS_SIGNAL_FLAGS_NONE, again, held(), drop));
    // Asked after subscribing: a host may have been there before, and a change between the two
    // steps is then not missed.
    readHost();
  }

  void vanished() {
    // GLib also calls this when nobody owns the name at the start or the bus cannot be reached, so
    // a desktop without a watcher gets its answer here.
    unsubscribe();
    decided = true;
    host = false;
    apply();
  }
};

StatusItem::StatusItem(std::function<std::vector<MenuRow>()> menu, std::string iconDir)
    : impl_(std::make_shared<Impl>()) {
  // Copied here and moved into the window below, so indicator and window ask the same source for
  // their rows.
  impl_->menu = menu;
  impl_->iconDir = std::move(iconDir);
  impl_->switched = &switched;
  impl_->window = std::make_unique<StatusWindow>(std::move(menu));
  // A plain pointer, since place and window are members of Impl; a shared one in their callbacks
  // would keep Impl alive through itself.
  Impl* impl = impl_.get();
  impl_->place.showWindow = [this, impl](bool on) {
    impl->window->SetVisible(on);
    // Showing or hiding may alter WindowClosed, so it is compared after SetVisible. The new value
    // is stored before the owner is told, so a nested call does not tell it twice.
    if (impl->closedShown != impl->place.WindowClosed()) {
      impl->closedShown = impl->place.WindowClosed();
      if (closedChanged) closedChanged();
    }
  };
  impl_->place.openWebWindow = [this] { return openWebWindow && openWebWindow(); };
  // place, not the window, decides what closing means.
  impl_->window->closed = [impl] { impl->place.Closed(); };
  // Without a bus the matter is settled at once: no name is watched, so no indicator will be made
  // later either.
  if (!SessionBusKnown()) {
    impl_->decided = true;
    impl_->place.Host(false);
    return;
  }
  // Hidden until the bus says whether a host shows the indicator.
  impl_->window->SetVisible(false);
  // The closure form is used because each closure owns its weak pointer and frees it when the
  // watch ends.
  impl_->watch = g_bus_watch_name_with_closures(
      G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      g_cclosure_new(G_CALLBACK(+[](GDBusConnection* c, const gchar*, const gchar*, gpointer p) {
                       if (auto self = static_cast<std::weak_ptr<Impl>*>(p)->lock()) self->appeared(c);
                     }),
                     impl_->held(), +[](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); }),
      g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer p) {
                       if (auto self = static_cast<std::weak_ptr<Impl>*>(p)->lock()) self->vanished();
                     }),
                     impl_->held(), +[](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); }));
}

StatusItem::~StatusItem() {
  // These callbacks lead to members of this object. A bus callback that has locked Impl can
  // outlast it for a moment, so they are cut here instead of relying on impl_ being freed.
  impl_->switched = nullptr;
  impl_->place.openWebWindow = nullptr;
  impl_->place.showWindow = nullptr;
  impl_->window.reset();
}

void StatusItem::Update(appshell::LEDColor light, bool alpha, bool test, const std::string& label) {
  auto& i = *impl_;
  i.light = light;
  i.alpha = alpha;
  i.test = test;
  i.label = label;
  // The window is kept up to date while hidden as well, so it is right at once when it has to
  // stand in.
  i.window->Update(light, alpha, test, label);
  // Without an indicator no file is written; makeIndicator draws from the values stored above.
  if (i.indicator != nullptr) {
    i.icon = WritePicture(i.iconDir, light, alpha, test);
    app_indicator_set_icon_full(i.indicator, i.icon.c_str(), label.c_str());
  }
}

void StatusItem::MenuChanged() {
  // Both are told whichever is in use: the first returns at once without an indicator, the second
  // without an open menu.
  impl_->refreshMenu();
  impl_->window->MenuChanged();
}
StatusWindow& StatusItem::Window() { return *impl_->window; }
void StatusItem::ShowWindow() { impl_->place.ShowWindow(); }
bool StatusItem::WindowClosed() const { return impl_->place.WindowClosed(); }

std::vector<MenuRow> StatusItem::WebMenu(std::vector<MenuRow> app) const {
  // The rows returned may outlive this item, so their action holds it weakly and then does
  // nothing.
  std::weak_ptr<Impl> weak = impl_;
  return impl_->place.WebMenu(std::move(app), [weak] {
    if (auto self = weak.lock()) self->place.ShowWindow();
  });
}
bool StatusItem::Indicator() const { return impl_->showingIndicator(); }

void StatusItem::Popup() {
  // While the indicator shows, the desktop opens its menu, so there is nothing to pop up from
  // here.
  if (!impl_->showingIndicator()) impl_->window->Popup();
}

std::optional<appcore::Rect> StatusItem::Frame() const {
  // The panel places the indicator and its position is not known here.
  if (impl_->showingIndicator()) return std::nullopt;
  return impl_->window->Frame();
}

std::string StatusItem::Label() const { return impl_->label; }
int StatusItem::PictureWidth() const { return appshell::StatusLightWidth(impl_->alpha, impl_->test); }
// Empty until an indicator has been made; after that it stays set, even when the host goes.
std::string StatusItem::IconPath() const { return impl_->indicator != nullptr ? impl_->icon : ""; }
void* StatusItem::IndicatorMenu() const { return impl_->indicatorMenu; }

// Draws the top level alone: a submenu appears as its title with an arrow, and its own rows are
// left out. Returns whether the file was written.
bool SnapshotMenu(const std::vector<MenuRow>& rows, const std::string& path) {
  // A menu's own window only exists while it is tracked; its rows are
  // drawn as the menu draws them, in a list off screen.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  for (const auto& r : rows) {
    switch (r.kind) {
      case MenuRow::Kind::kSeparator:
        gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 3);
        break;
      case MenuRow::Kind::kText:
        gtk_box_pack_start(GTK_BOX(box), Label("    " + r.title, "foreground='#8e8e93'"), FALSE, FALSE, 0);
        break;
      case MenuRow::Kind::kButton:
        gtk_box_pack_start(GTK_BOX(box),
                           Label("    " + r.title + (r.shortcut.empty() ? "" : "      " + r.shortcut),
                                 r.enabled ? "" : "foreground='#8e8e93'"),
                           FALSE, FALSE, 0);
        break;
      case MenuRow::Kind::kToggle:
        // The tick and its two spaces take the place of the four spaces other rows start with, so
        // the titles roughly line up.
        gtk_box_pack_start(GTK_BOX(box), Label((r.checked ? "\u2713  " : "    ") + r.title), FALSE, FALSE, 0);
        break;
      case MenuRow::Kind::kSubmenu:
        gtk_box_pack_start(GTK_BOX(box), Label("    " + r.title + "  \u25B8"), FALSE, FALSE, 0);
        break;
    }
  }
  return Picture(box, path);
}

// ---- The self-check window ----

namespace {

// Both point at string literals, so a StateLook can be copied and kept freely.
struct StateLook {
  const char* icon;
  const char* colour;
};

StateLook Look(appcore::CheckState s) {
  switch (s) {
    case appcore::CheckState::kOK:
      return {"emblem-ok-symbolic", "#28cd41"};
    case appcore::CheckState::kInfo:
      return {"dialog-information-symbolic", "#8e8e93"};
    case appcore::CheckState::kWarning:
      return {"dialog-warning-symbolic", "#ff9500"};
    case appcore::CheckState::kProblem:
      return {"dialog-error-symbolic", "#ff3b30"};
  }
  return {"", ""};
}

// Builds a new tree from the content at each call, so the window and a snapshot can each have
// their own. It keeps no reference to c or a: what the buttons need is copied into them.
GtkWidget* SelfCheckBody(const SelfCheckContent& c, const SelfCheckActions& a) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_container_set_border_width(GTK_CONTAINER(box), 20);
  gtk_widget_set_size_request(box, 560, -1);
  GtkWidget* head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(head), Label("Self check", "size='x-large' weight='bold'"), FALSE, FALSE, 0);
  GtkWidget* again = gtk_button_new_with_label("Check again");
  On(again, "clicked", a.checkAgain);
  // Packed from the end, the first one sits outermost: the button is at the right edge and the
  // time to its left.
  gtk_box_pack_end(GTK_BOX(head), again, FALSE, FALSE, 0);
  if (!c.checkedAt.empty()) {
    gtk_box_pack_end(GTK_BOX(head), Label(c.checkedAt, "size='small' foreground='#8e8e93'"), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), head, FALSE, FALSE, 0);
  const auto words = appcore::SelfCheckWindowWords::For(c.desktop);
  gtk_box_pack_start(GTK_BOX(box), Label(words.intro, "foreground='#8e8e93'", true), FALSE, FALSE, 0);
  for (const auto& check : c.checks) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    auto look = Look(check.state);
    GtkWidget* icon = gtk_image_new_from_icon_name(look.icon, GTK_ICON_SIZE_LARGE_TOOLBAR);
    gtk_widget_set_size_request(icon, 22, -1);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    // Symbolic icons are drawn in the CSS text colour, so each icon gets a small rule of its own.
    // The style context keeps the provider alive after the unref.
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = std::string("image { color: ") + look.colour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(icon), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(col), Label(check.title, "weight='bold'"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(col), Label(check.message, nullptr, true), FALSE, FALSE, 0);
    if (check.tip) {
      gtk_box_pack_start(GTK_BOX(col), Label(*check.tip, "size='small' foreground='#8e8e93'", true), FALSE, FALSE, 0);
    }
    if (!check.fixes.empty()) {
      GtkWidget* fixes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      for (const auto& fix : check.fixes) {
        GtkWidget* b = gtk_button_new_with_label(fix.title.c_str());
        // perform and the action are captured by value, because the content and the check being
        // looped over can be gone by the time of the click.
        auto perform = a.perform;
        On(b, "clicked", [perform, action = fix.action] {
          if (perform) perform(action);
        });
        gtk_box_pack_start(GTK_BOX(fixes), b, FALSE, FALSE, 0);
      }
      gtk_widget_set_margin_top(fixes, 2);
      gtk_box_pack_start(GTK_BOX(col), fixes, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(row), col, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  }
  if (c.undoName) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(row), Label("Sound was moved to " + *c.undoName + "."), FALSE, FALSE, 0);
    GtkWidget* undo = gtk_button_new_with_label("Undo");
    On(undo, "clicked", a.undo);
    gtk_box_pack_start(GTK_BOX(row), undo, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), Label("Settings", "weight='bold'"), FALSE, FALSE, 0);
  // Captures by reference, which is fine only because it is called within this function; the
  // signal handler inside captures nothing and reads its data from the button.
  auto toggle = [&](const std::string& title, bool on, std::function<void(bool)> set, bool keep) {
    GtkWidget* t = gtk_check_button_new_with_label(title.c_str());
    // Set before "toggled" is connected, so building the window does not call set.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(t), on);
    // The setter hangs on the button and is deleted with it.
    auto* held = new std::function<void(bool)>(std::move(set));
    g_object_set_data_full(G_OBJECT(t), "set", held, +[](gpointer p) { delete static_cast<std::function<void(bool)>*>(p); });
    g_object_set_data(G_OBJECT(t), "keep", GINT_TO_POINTER(keep ? 1 : 0));
    // The state at building time, against which the handler compares. It is not changed
    // afterwards.
    g_object_set_data(G_OBJECT(t), "shown", GINT_TO_POINTER(on ? 1 : 0));
    g_signal_connect(t, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer) {
                       bool now = gtk_toggle_button_get_active(b);
                       auto* f = static_cast<std::function<void(bool)>*>(g_object_get_data(G_OBJECT(b), "set"));
                       bool shown = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "shown")) != 0;
                       // Also ends the nested call: when the handler below sets a kept switch
                       // back, "toggled" fires again with now equal to shown and returns here.
                       if (now == shown) return;
                       // The house switch shows what is stored, not the click:
                       // it changes once the setting has been kept.
                       if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "keep")) != 0) {
                         gtk_toggle_button_set_active(b, shown);
                       }
                       // A kept switch that shows on and is clicked is already back to on here,
                       // yet set receives false, the state asked for. It is called last, as it may
                       // rebuild the window and destroy this button.
                       if (*f) (*f)(now);
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box), t, FALSE, FALSE, 0);
  };
  // The warnings switch follows the click at once; the house switch passes keep and waits for the
  // stored value.
  toggle(words.warnSwitch, c.warnings, a.setWarnings, false);
  toggle(words.houseSwitch, c.houseFromMac, a.setHouse, true);
  gtk_box_pack_start(GTK_BOX(box), Label(words.footnote, "size='small' foreground='#8e8e93'", true), FALSE, FALSE, 0);
  return box;
}

}  // namespace

struct SelfCheckWindow::Impl {
  SelfCheckActions actions;
  // Kept so that Snapshot can build the body again.
  SelfCheckContent content;
  GtkWidget* window = nullptr;
};

SelfCheckWindow::SelfCheckWindow(SelfCheckActions actions) : impl_(std::make_unique<Impl>()) {
  impl_->actions = std::move(actions);
  impl_->window = FixedWindow("Self check", 560);
  // An empty content gives the window a body from the start, which Width relies on.
  Update({});
}

SelfCheckWindow::~SelfCheckWindow() { gtk_widget_destroy(impl_->window); }

void SelfCheckWindow::Update(const SelfCheckContent& content) {
  impl_->content = content;
  // The window can hold one child, so the old body has to go before the new one is added.
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(impl_->window)); old != nullptr) gtk_widget_destroy(old);
  gtk_container_add(GTK_CONTAINER(impl_->window), SelfCheckBody(content, impl_->actions));
  // Shows the body alone, so an update does not bring up a window the user has closed.
  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(impl_->window)));
}

void SelfCheckWindow::Show() {
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

bool SelfCheckWindow::Showing() const { return gtk_widget_get_visible(impl_->window); }

std::vector<std::string> SelfCheckWindow::Texts() const {
  std::vector<std::string> out;
  // Reads the widgets themselves, so it gives what the window holds even while hidden.
  Collect(impl_->window, out);
  return out;
}

bool SelfCheckWindow::Snapshot(const std::string& path) const {
  // A second body is built because Picture destroys the widget it is given, and the one on screen
  // already has a parent.
  return Picture(SelfCheckBody(impl_->content, impl_->actions), path);
}

int SelfCheckWindow::Width() const {
  GtkWidget* body = gtk_bin_get_child(GTK_BIN(impl_->window));
  int w = 0;
  // This is the width asked for, 560, and not the width on screen, so it is known before the
  // window is shown.
  gtk_widget_get_size_request(body, &w, nullptr);
  return w;
}

// ---- The welcome window ----

struct WelcomeWindow::Impl {
  // Held by reference, so the Welcome must outlive this window.
  appshell::Welcome& w;
  GtkWidget* window = nullptr;
  explicit Impl(appshell::Welcome& welcome) : w(welcome) {}

  GtkWidget* Button(GtkWidget* row, const char* title, std::function<void()> fn, bool end, bool primary = false) {
    GtkWidget* b = gtk_button_new_with_label(title);
    On(b, "clicked", std::move(fn));
    if (primary) {
      // Only allows the button to become the default; Build makes it so once it is inside the
      // window.
      gtk_widget_set_can_default(b, TRUE);
      gtk_style_context_add_class(gtk_widget_get_style_context(b), "suggested-action");
    }
    if (end) {
      gtk_box_pack_end(GTK_BOX(row), b, FALSE, FALSE, 0);
    } else {
      gtk_box_pack_start(GTK_BOX(row), b, FALSE, FALSE, 0);
    }
    return b;
  }

  // **bold** words as markup.
  static GtkWidget* Rich(const std::string& text) {
    // For "Press **Go** now" the parts are "Press ", an opening tag, "Go", a closing tag and "
    // now". The marks must come in pairs, as an unclosed tag is not valid markup.
    std::string markup;
    bool bold = false;
    for (size_t i = 0; i < text.size();) {
      if (text.compare(i, 2, "**") == 0) {
        markup += bold ? "</b>" : "<b>";
        bold = !bold;
        i += 2;
        continue;
      }
      size_t next = text.find("**", i);
      std::string part = text.substr(i, next == std::string::npos ? std::string::npos : next - i);
      char* esc = g_markup_escape_text(part.c_str(), -1);
      markup += esc;
      g_free(esc);
      // next is beyond i here, since marks at i itself were handled above, so the loop moves on
      // each time.
      i = next == std::string::npos ? text.size() : next;
    }
    GtkWidget* l = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(l), markup.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(l), 55);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    return l;
  }

  void Build() {
    using Step = appshell::Welcome::Step;
    using T = appshell::WelcomeTexts;
    // The whole body is made anew from the state of w at each change, so no widget has to be kept
    // in step by hand.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window)); old != nullptr) gtk_widget_destroy(old);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    gtk_widget_set_size_request(box, 520, -1);
    GtkWidget* head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* icon = gtk_image_new_from_icon_name("multimedia-volume-control", GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 56);
    gtk_box_pack_start(GTK_BOX(head), icon, FALSE, FALSE, 0);
    GtkWidget* names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(names), Label("Tovanel", "size='x-large' weight='bold'"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(names), Label("for Behringer WING", "foreground='#8e8e93'"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(head), names, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), head, FALSE, FALSE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    // Stays null for the steps without a main button, such as searching.
    GtkWidget* primary = nullptr;
    switch (w.step) {
      case Step::kHello: {
        gtk_box_pack_start(GTK_BOX(box), Rich(T::kHello), FALSE, FALSE, 0);
        GtkWidget* frame = gtk_frame_new(nullptr);
        GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_container_set_border_width(GTK_CONTAINER(lines), 10);
        for (const char* t : {T::kNetwork, T::kIncoming, T::kSameNetwork}) {
          gtk_box_pack_start(GTK_BOX(lines), Rich(t), FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(frame), lines);
        gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
        if (w.oldService) {
          GtkWidget* old = gtk_frame_new(nullptr);
          GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
          gtk_container_set_border_width(GTK_CONTAINER(col), 10);
          const bool packaged = w.oldService->packaged;
          gtk_box_pack_start(GTK_BOX(col),
                             Label(std::string("\u26A0 ") + (packaged ? T::kPackageLabel : T::kOldLabel),
                                   "weight='bold'", true),
                             FALSE, FALSE, 0);
          gtk_box_pack_start(GTK_BOX(col), Rich(packaged ? T::kPackageText : T::kOldText), FALSE, FALSE, 0);
          // The package's own service: nothing of it to remove or copy.
          if (!packaged) {
            GtkWidget* cmds = Label(w.oldService->RemoveCommands(), "font_family='monospace' size='small'");
            // Lets the commands be marked and copied by hand as well as with the button.
            gtk_label_set_selectable(GTK_LABEL(cmds), TRUE);
            gtk_box_pack_start(GTK_BOX(col), cmds, FALSE, FALSE, 0);
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            // Offered only when the old service's configuration was found.
            if (w.oldService->config) Button(row, "Use its settings", [this] { w.UseOld(); }, false);
            Button(row, "Copy the commands", [this] { w.CopyCommands(); }, false);
            gtk_box_pack_start(GTK_BOX(col), row, FALSE, FALSE, 0);
          }
          gtk_container_add(GTK_CONTAINER(old), col);
          gtk_box_pack_start(GTK_BOX(box), old, FALSE, FALSE, 0);
        }
        primary = Button(buttons, "Find my WING", [this] { w.Search(); }, true, true);
        break;
      }
      case Step::kSearching:
      case Step::kStarting: {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        GtkWidget* spin = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spin));
        gtk_box_pack_start(GTK_BOX(row), spin, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), Label(w.step == Step::kSearching ? T::kSearching : T::kStarting), FALSE,
                           FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
        break;
      }
      case Step::kPick: {
        gtk_box_pack_start(GTK_BOX(box), Label(w.PickText(), nullptr, true), FALSE, FALSE, 0);
        // Null starts a new group. It is read again after each button because the list gets a new
        // head when one joins, and that is how only one can be chosen.
        GSList* group = nullptr;
        for (size_t i = 0; i < w.found.size(); ++i) {
          GtkWidget* radio = gtk_radio_button_new_with_label(group, appshell::Welcome::Choice(w.found[i]).c_str());
          group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), w.chosen && *w.chosen == w.found[i]);
          On(radio, "toggled", [this, i, radio] {
            // "toggled" also fires on the button being switched off; the check keeps that one from
            // overwriting the new choice.
            if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio))) w.chosen = w.found[i];
          });
          gtk_box_pack_start(GTK_BOX(box), radio, FALSE, FALSE, 0);
        }
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_box_pack_start(GTK_BOX(row), Label("Or its IP address:"), FALSE, FALSE, 0);
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "192.168.1.20");
        gtk_entry_set_text(GTK_ENTRY(entry), w.manualIP.c_str());
        gtk_widget_set_size_request(entry, 150, -1);
        // Enter in the entry presses the default button, which is the main one below.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
        Button(buttons, "Search again", [this] { w.Search(); }, false);
        primary = Button(buttons, "Use this console", [this] { w.Connect(); }, true, true);
        gtk_widget_set_sensitive(primary, w.CanConnect());
        // Connected after the text was filled in, so building does not trigger it. It updates the
        // button directly and does not rebuild, which would destroy the entry while someone types
        // in it.
        On(entry, "changed", [this, entry, primary] {
          w.manualIP = gtk_entry_get_text(GTK_ENTRY(entry));
          gtk_widget_set_sensitive(primary, w.CanConnect());
        });
        break;
      }
      case Step::kDone:
        gtk_box_pack_start(GTK_BOX(box), Label(std::string("\u2714 ") + T::kDone, "foreground='#28cd41'", true),
                           FALSE, FALSE, 0);
        primary = Button(buttons, "Open Tovanel", [this] { w.Open(); }, true, true);
        break;
    }
    // Drawn for any step, so an error shows on whichever page the state is now at.
    if (!w.error.empty()) gtk_box_pack_start(GTK_BOX(box), Label(w.error, "foreground='#ff3b30'", true), FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(box);
    // Must come after the body is in the window, because the default button is a property of the
    // window.
    if (primary != nullptr) gtk_widget_grab_default(primary);
  }
};

WelcomeWindow::WelcomeWindow(appshell::Welcome& welcome) : impl_(std::make_unique<Impl>(welcome)) {
  impl_->window = FixedWindow(appshell::WelcomeTexts::kTitle, 520);
  // The handler set before is kept and called first, so this window does not cut off another
  // listener.
  auto previous = welcome.changed;
  welcome.changed = [this, previous] {
    if (previous) previous();
    impl_->Build();
  };
  // The first page is built here, since changed fires only on later changes.
  impl_->Build();
}

WelcomeWindow::~WelcomeWindow() { gtk_widget_destroy(impl_->window); }

void WelcomeWindow::Show() {
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void WelcomeWindow::Close() { gtk_widget_hide(impl_->window); }
bool WelcomeWindow::Showing() const { return gtk_widget_get_visible(impl_->window); }

std::vector<std::string> WelcomeWindow::Texts() const {
  std::vector<std::string> out;
  Collect(impl_->window, out);
  return out;
}

bool WelcomeWindow::Press(const std::string& title) {
  GtkWidget* b = FindButton(impl_->window, title);
  // The check is needed because gtk_button_clicked emits the signal for an insensitive button too,
  // which a real click could not do.
  if (b == nullptr || !gtk_widget_get_sensitive(b)) return false;
  // The handler runs before this returns, so the window may already show the next step by then.
  gtk_button_clicked(GTK_BUTTON(b));
  return true;
}

void CopyText(const std::string& text) {
  GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The length is counted in bytes, as GTK expects for UTF-8 text.
  gtk_clipboard_set_text(c, text.c_str(), static_cast<gint>(text.size()));
  // Asks the clipboard manager, if there is one, to keep the text after the app has quit.
  gtk_clipboard_store(c);
}

}  // namespace tovanel::appgtk
