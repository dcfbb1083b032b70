#include <gtk/gtk.h>

#include "internal/appgtk/appgtk.h"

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

int GtkShell::Alert(const std::string& message, const std::string& info, const std::vector<std::string>& buttons) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                        message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", info.c_str());
  for (size_t i = 0; i < buttons.size(); ++i) gtk_dialog_add_button(GTK_DIALOG(d), buttons[i].c_str(), int(i));
  if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(d), 0);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  int r = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return r >= 0 ? r : -1;
}

void GtkShell::Terminate() {
  if (terminated) terminated();
  Quit();
}

}  // namespace tovanel::appgtk
