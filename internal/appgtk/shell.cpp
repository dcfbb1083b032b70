#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "internal/appgtk/appgtk.h"
#include "internal/appshell/webwindows.h"

namespace tovanel::appgtk {

GtkShell::GtkShell() = default;
GtkShell::~GtkShell() = default;

void GtkShell::OpenExternal(const std::string& url) {
  GError* err = nullptr;
  if (!gtk_show_uri_on_window(nullptr, url.c_str(), GDK_CURRENT_TIME, &err)) {
    // Nothing handles it on this desktop: there is no one to tell but the log.
    g_warning("tovanel: no handler opened %s: %s", url.c_str(), err != nullptr ? err->message : "unknown");
    g_clear_error(&err);
  }
}

namespace {

constexpr int kFileManagerWaitMs = 3000;

struct FileManagerCall {
  std::string uri;
  std::function<void(bool)> done;
};

void fileManagerAnswered(GObject* bus, GAsyncResult* result, gpointer p) {
  std::unique_ptr<FileManagerCall> call(static_cast<FileManagerCall*>(p));
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &err);
  g_clear_error(&err);
  if (r != nullptr) g_variant_unref(r);
  if (call->done) call->done(r != nullptr);
}

void fileManagerBus(GObject*, GAsyncResult* result, gpointer p) {
  std::unique_ptr<FileManagerCall> call(static_cast<FileManagerCall*>(p));
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &err);
  g_clear_error(&err);
  if (bus == nullptr) {
    if (call->done) call->done(false);
    return;
  }
  const gchar* uris[] = {call->uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kFileManagerWaitMs, nullptr, fileManagerAnswered, call.release());
  g_object_unref(bus);
}

std::string fileManagerURI(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace

void ShowInFileManager(const std::string& file, std::function<void(bool shown)> done) {
  std::string uri = fileManagerURI(file);
  if (uri.empty()) {
    // Not an absolute path: nothing the file manager could show.
    if (done) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void(bool)>*>(p))(false);
            return G_SOURCE_REMOVE;
          },
          new std::function<void(bool)>(std::move(done)),
          +[](gpointer p) { delete static_cast<std::function<void(bool)>*>(p); });
    }
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, fileManagerBus, new FileManagerCall{std::move(uri), std::move(done)});
}

void GtkShell::ShowFile(const std::string& file, const std::string& folder) {
  // The answer may come after this shell is gone: it holds only the folder.
  ShowInFileManager(file, [folder](bool shown) {
    if (shown) return;
    std::string uri = fileManagerURI(folder);
    GError* err = nullptr;
    if (uri.empty() || !gtk_show_uri_on_window(nullptr, uri.c_str(), GDK_CURRENT_TIME, &err)) {
      g_warning("tovanel: no handler opened %s: %s", folder.c_str(), err != nullptr ? err->message : "unknown");
      g_clear_error(&err);
    }
  });
}

void GtkShell::SetRegular(bool regular) {
  regular_ = regular;
  // The app's own small windows join the task bar only while a web window
  // gives the app its entry there.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (g_object_get_data(G_OBJECT(w), "tovanel-small") != nullptr) gtk_window_set_skip_taskbar_hint(w, !regular);
  }
  g_list_free(all);
}

void GtkShell::Activate() {
  // The window last shown comes in front of the app in use.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* last = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL &&
        g_object_get_data(G_OBJECT(w), "tovanel-shown") != nullptr)
      last = w;
  }
  g_list_free(all);
  if (last != nullptr) gtk_window_present(last);
}

namespace {

// The alert as a GTK message dialog, not yet shown; *box is its
// suppression box when it has one.
GtkWidget* alertDialog(const appcore::Alert& a, GtkWidget** box) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, a.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                        GTK_BUTTONS_NONE, "%s", a.message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), "Tovanel");
  if (!a.text.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", a.text.c_str());
  // An alert without buttons has the one that closes it.
  std::vector<std::string> buttons = a.buttons.empty() ? std::vector<std::string>{"OK"} : a.buttons;
  for (size_t i = 0; i < buttons.size(); ++i) {
    GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(d), buttons[i].c_str(), int(i));
    // Printed as written: an underscore is no mnemonic here.
    gtk_button_set_use_underline(GTK_BUTTON(b), FALSE);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(d), 0);
  *box = nullptr;
  if (a.suppression) {
    *box = gtk_check_button_new_with_label(a.suppression->c_str());
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), *box, FALSE, FALSE, 0);
    gtk_widget_show(*box);
  }
  return d;
}

// A desktop settings program, the first of the choices found on this
// machine; none found leaves a warning in the log.
void openSettings(const std::vector<std::vector<std::string>>& choices, const char* what) {
  for (const auto& argv : choices) {
    gchar* path = g_find_program_in_path(argv[0].c_str());
    if (path == nullptr) continue;
    std::vector<gchar*> args{path};
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<gchar*>(argv[i].c_str()));
    args.push_back(nullptr);
    GError* err = nullptr;
    bool ok = g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    if (!ok) g_warning("tovanel: %s didn't open: %s", what, err != nullptr ? err->message : "unknown");
    g_clear_error(&err);
    g_free(path);
    return;
  }
  g_warning("tovanel: no program for the %s on this desktop", what);
}

}  // namespace

appcore::AlertAnswer GtkShell::Alert(const appcore::Alert& a) {
  GtkWidget* box = nullptr;
  GtkWidget* d = alertDialog(a, &box);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  // Brought forward with the keyboard once it is on screen, also where no
  // window manager hands new windows the focus.
  g_signal_connect(d, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_present(GTK_WINDOW(w));
                     return FALSE;
                   }),
                   nullptr);
  open_.push_back(d);
  int r = gtk_dialog_run(GTK_DIALOG(d));
  std::erase(open_, d);
  appcore::AlertAnswer out{.button = r >= 0 ? r : -1,
                           .suppressed = box != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box))};
  gtk_widget_destroy(d);
  return out;
}

void GtkShell::CloseAlerts() {
  // Each one's loop ends as it gets control back, innermost first; the
  // copy, since an answer may open another.
  const std::vector<GtkWidget*> open = open_;
  for (auto it = open.rbegin(); it != open.rend(); ++it) gtk_dialog_response(GTK_DIALOG(*it), GTK_RESPONSE_NONE);
}

int AlertWithText(const appcore::Alert& a, const TextBox& tb, std::string* text) {
  GtkWidget* box = nullptr;
  GtkWidget* d = alertDialog(a, &box);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scroll, tb.width, tb.height);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), tb.editable);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), tb.editable);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), tb.monospace);
  if (tb.monospace) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "textview { font-size: 11pt; font-weight: normal; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(view), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_text_buffer_set_text(buf, tb.text.c_str(), -1);
  if (!tb.name.empty()) atk_object_set_name(gtk_widget_get_accessible(view), tb.name.c_str());
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), scroll, FALSE, FALSE, 0);
  gtk_widget_show_all(scroll);
  if (tb.editable) gtk_widget_grab_focus(view);
  g_signal_connect(d, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_present(GTK_WINDOW(w));
                     return FALSE;
                   }),
                   nullptr);
  int r = gtk_dialog_run(GTK_DIALOG(d));
  if (text != nullptr) {
    GtkTextIter from, to;
    gtk_text_buffer_get_bounds(buf, &from, &to);
    gchar* t = gtk_text_buffer_get_text(buf, &from, &to, FALSE);
    *text = t;
    g_free(t);
  }
  gtk_widget_destroy(d);
  return r >= 0 ? r : -1;
}

bool SnapshotAlert(const appcore::Alert& a, const std::string& path) {
  GtkWidget* box = nullptr;
  GtkWidget* d = alertDialog(a, &box);
  // The dialog's body moves to a window that is never on screen.
  GtkWidget* body = gtk_bin_get_child(GTK_BIN(d));
  g_object_ref(body);
  gtk_container_remove(GTK_CONTAINER(d), body);
  GtkWidget* off = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(off), body);
  g_object_unref(body);
  gtk_widget_show_all(off);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  GdkPixbuf* pic = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(off));
  bool ok = pic != nullptr && gdk_pixbuf_save(pic, path.c_str(), "png", nullptr, nullptr);
  if (pic != nullptr) g_object_unref(pic);
  gtk_widget_destroy(off);
  gtk_widget_destroy(d);
  return ok;
}

appcore::Shell AppShell(GtkShell& shell, appshell::WebWindows& windows, appshell::SplashController& splash) {
  appcore::Shell s;
  s.alert = [&shell](const appcore::Alert& a) { return shell.Alert(a); };
  // A dialog left open would hold the app on screen after its end (a stop
  // signal while the self-check asks), with no engine behind it.
  s.closeAlert = [&shell] { shell.CloseAlerts(); };
  s.openSoundSettings = [] {
    openSettings({{"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol"}},
                 "sound settings");
  };
  s.openMicSettings = [] {
    openSettings(
        {{"gnome-control-center", "sound"}, {"systemsettings", "kcm_pulseaudio"}, {"pavucontrol", "--tab=4"}},
        "microphone settings");
  };
  s.openPage = [&windows](const std::string& page) { windows.OpenPage(page); };
  s.afterSplash = [&splash](std::function<void()> job) { splash.AfterSplash(std::move(job)); };
  s.snapshotAlert = [](const appcore::Alert& a, const std::string& path) { (void)SnapshotAlert(a, path); };
  return s;
}

void GtkShell::Terminate() {
  if (terminated) terminated();
  Quit();
}

}  // namespace tovanel::appgtk
