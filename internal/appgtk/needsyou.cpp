// The "Needs you" window: each waiting lead alert with its headline, its
// sentence and "Got it"; "Nothing needs you right now." when there is none.

#include <gtk/gtk.h>

#include "internal/appgtk/appgtk.h"

namespace tovanel::appgtk {

struct NeedsYou::Impl {
  std::shared_ptr<appshell::LeadAlertWatch> watch;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  std::vector<std::string> texts;

  void build() {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* l = kids; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(kids);
    texts.clear();
    const auto& waiting = watch->waiting.Get();
    if (waiting.empty()) {
      add(label("Nothing needs you right now.", "large", false));
      GtkWidget* close = gtk_button_new_with_label("Close");
      texts.push_back("Close");
      gtk_widget_set_halign(close, GTK_ALIGN_END);
      g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_hide), window);
      gtk_widget_set_can_default(close, TRUE);
      add(close);
      gtk_widget_grab_default(close);
    }
    for (const auto& a : waiting) {
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
      GtkWidget* icon = gtk_image_new_from_icon_name("audio-volume-high-symbolic", GTK_ICON_SIZE_DND);
      gtk_widget_set_valign(icon, GTK_ALIGN_START);
      // A symbolic icon takes its colour from its style: red.
      GtkCssProvider* red = gtk_css_provider_new();
      gtk_css_provider_load_from_data(red, "image { color: #ff3b30; }", -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(icon), GTK_STYLE_PROVIDER(red),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(red);
      gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
      GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      gtk_box_pack_start(GTK_BOX(col), label(a.Headline(), "x-large", true), FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(col), label(a.what, "large", false), FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(row), col, TRUE, TRUE, 0);
      GtkWidget* got = gtk_button_new_with_label("Got it");
      texts.push_back("Got it");
      gtk_widget_set_valign(got, GTK_ALIGN_START);
      auto* alert = new appcore::LeadAlert(a);
      g_object_set_data_full(G_OBJECT(got), "alert", alert, [](gpointer p) { delete static_cast<appcore::LeadAlert*>(p); });
      g_signal_connect(got, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         auto* x = static_cast<appcore::LeadAlert*>(g_object_get_data(G_OBJECT(b), "alert"));
                         impl->watch->Ack(*x);
                       }),
                       this);
      gtk_box_pack_start(GTK_BOX(row), got, FALSE, FALSE, 0);
      add(row);
    }
    gtk_widget_show_all(box);
  }

  GtkWidget* label(const std::string& text, const char* size, bool bold) {
    texts.push_back(text);
    GtkWidget* l = gtk_label_new(nullptr);
    // Only the text is escaped: the attributes are the markup's own.
    char* markup = bold ? g_markup_printf_escaped("<span size=\"%s\" weight=\"bold\">%s</span>", size, text.c_str())
                        : g_markup_printf_escaped("<span size=\"%s\">%s</span>", size, text.c_str());
    gtk_label_set_markup(GTK_LABEL(l), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    // Wrapped within the window's fixed width, never widening it.
    gtk_label_set_max_width_chars(GTK_LABEL(l), 1);
    return l;
  }

  void add(GtkWidget* w) { gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0); }
};

NeedsYou::NeedsYou(std::shared_ptr<appshell::LeadAlertWatch> watch) : impl_(std::make_shared<Impl>()) {
  impl_->watch = std::move(watch);
  Impl* impl = impl_.get();
  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(impl->window);
  g_object_set_data(G_OBJECT(impl->window), "tovanel-small", impl);
  gtk_window_set_title(GTK_WINDOW(impl->window), "Needs you");
  gtk_window_set_resizable(GTK_WINDOW(impl->window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(impl->window), TRUE);
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  impl->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_container_set_border_width(GTK_CONTAINER(impl->box), 20);
  gtk_widget_set_size_request(impl->box, 460, -1);
  gtk_container_add(GTK_CONTAINER(impl->window), impl->box);
  impl->build();
  std::weak_ptr<Impl> weak = impl_;
  impl->watch->waiting.Observe([weak](const std::vector<appcore::LeadAlert>& now) {
    auto impl = weak.lock();
    if (!impl) return;
    bool showing = gtk_widget_get_visible(impl->window);
    impl->build();
    if (showing && now.empty()) gtk_widget_hide(impl->window);
  });
}

NeedsYou::~NeedsYou() {
  gtk_widget_destroy(impl_->window);
  g_object_unref(impl_->window);
}

void NeedsYou::Show() {
  g_object_set_data(G_OBJECT(impl_->window), "tovanel-shown", impl_.get());
  gtk_widget_show_all(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

bool NeedsYou::Showing() const { return gtk_widget_get_visible(impl_->window); }

std::vector<std::string> NeedsYou::Texts() const { return impl_->texts; }

}  // namespace tovanel::appgtk
