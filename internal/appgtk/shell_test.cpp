// The app's alerts on GTK under the test's own display: answered by a
// click or a key through the X server, the suppression box read back, and
// the picture of an alert written without anything on screen.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "internal/appgtk/appgtk.h"
#include "internal/appgtk/xvfb_test.h"
#include "internal/testkit/tempdir.h"

// Xlib's macros last.
#include "internal/appgtk/hands_test.h"
#include "internal/testkit/needs.h"

namespace tovanel::appgtk {
namespace {

using namespace std::chrono_literals;

std::vector<GtkWidget*> WidgetsIn(GtkWidget* w, const std::function<bool(GtkWidget*)>& want) {
  std::vector<GtkWidget*> out;
  if (want(w)) out.push_back(w);
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k != nullptr; k = k->next) {
      auto more = WidgetsIn(GTK_WIDGET(k->data), want);
      out.insert(out.end(), more.begin(), more.end());
    }
    g_list_free(kids);
  }
  return out;
}

GtkWidget* ButtonIn(GtkWidget* dialog, const std::string& label) {
  auto found = WidgetsIn(dialog, [&](GtkWidget* w) {
    const gchar* l = GTK_IS_BUTTON(w) && !GTK_IS_CHECK_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
    return l != nullptr && label == l;
  });
  return found.empty() ? nullptr : found[0];
}

GtkWidget* CheckIn(GtkWidget* dialog) {
  auto found = WidgetsIn(dialog, [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); });
  return found.empty() ? nullptr : found[0];
}

// While an alert runs its own loop: once its dialog shows and has the
// keyboard, act runs once with it. After a bound (against a hang, not a
// speed goal) the dialog is ended with a response no button gives.
class WhenShown {
 public:
  static constexpr int kGaveUp = -99;
  explicit WhenShown(std::function<void(GtkWidget*)> act) : act_(std::move(act)) {
    start_ = std::chrono::steady_clock::now();
    source_ = g_timeout_add(20, tick, this);
  }
  ~WhenShown() {
    if (source_ != 0) g_source_remove(source_);
  }
  std::vector<std::string> seen;  // the dialog's button labels

 private:
  static gboolean tick(gpointer p) {
    auto* self = static_cast<WhenShown*>(p);
    GtkWidget* d = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) d = GTK_WIDGET(l->data);
    }
    g_list_free(all);
    if (d == nullptr || !gtk_window_has_toplevel_focus(GTK_WINDOW(d))) {
      if (std::chrono::steady_clock::now() - self->start_ < 20s) return G_SOURCE_CONTINUE;
      if (d != nullptr) gtk_dialog_response(GTK_DIALOG(d), kGaveUp);
      ADD_FAILURE() << "the alert never showed with the keyboard";
      self->source_ = 0;
      return G_SOURCE_REMOVE;
    }
    for (GtkWidget* b : WidgetsIn(d, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && !GTK_IS_CHECK_BUTTON(w); }))
      self->seen.push_back(gtk_button_get_label(GTK_BUTTON(b)) ? gtk_button_get_label(GTK_BUTTON(b)) : "");
    self->source_ = 0;
    self->act_(d);
    return G_SOURCE_REMOVE;
  }
  std::function<void(GtkWidget*)> act_;
  std::chrono::steady_clock::time_point start_;
  guint source_ = 0;
};

class Alerts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::SharedDisplay()) TOVANEL_NEEDS("no Xvfb on this machine");
  }
  void Click(GtkWidget* w) {
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int x = 0, y = 0, ox = 0, oy = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y));
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    hands.Click(ox + x + gtk_widget_get_allocated_width(w) / 2, oy + y + gtk_widget_get_allocated_height(w) / 2);
  }
  GtkShell shell;
  testing::Hands hands;
};

const appcore::Alert kStop{.message = "Another copy of Tovanel is running",
                           .text = "It holds the port this copy needs.",
                           .buttons = {"Stop_it", "Leave it"},
                           .suppression = "Don't ask again",
                           .warning = true};

TEST_F(Alerts, AClickAnswersAndTheBoxIsReadBack) {
  WhenShown answer([&](GtkWidget* d) {
    ASSERT_NE(CheckIn(d), nullptr);
    Click(CheckIn(d));
    Click(ButtonIn(d, "Leave it"));
  });
  appcore::AlertAnswer a = shell.Alert(kStop);
  EXPECT_EQ(a.button, 1);
  EXPECT_TRUE(a.suppressed);
  // The buttons as written, in order: an underscore is no mnemonic.
  EXPECT_EQ(answer.seen, (std::vector<std::string>{"Stop_it", "Leave it"}));
}

TEST_F(Alerts, KeysAnswerWithTheFirstButtonOrNone) {
  struct Case {
    KeySym key;
    appcore::Alert alert;
    int want;
  };
  const Case cases[] = {
      {XK_Return, kStop, 0},
      {XK_Escape, kStop, -1},
      // Without buttons, the one that closes it.
      {XK_Return, {.message = "Couldn't change the sound output", .text = "It is gone."}, 0},
  };
  for (const auto& c : cases) {
    WhenShown answer([&](GtkWidget*) { hands.Key(c.key); });
    appcore::AlertAnswer a = shell.Alert(c.alert);
    EXPECT_EQ(a.button, c.want) << c.alert.message;
    EXPECT_FALSE(a.suppressed) << c.alert.message;
    if (c.alert.buttons.empty()) {
      EXPECT_EQ(answer.seen, std::vector<std::string>{"OK"});
    }
  }
}

TEST_F(Alerts, APictureOfTheAlertShowsNothingOnScreen) {
  testkit::TempDir tmp{"alert-shot"};
  std::string path = tmp.Path("popup-engine.png");
  ASSERT_TRUE(SnapshotAlert(kStop, path));
  GError* err = nullptr;
  GdkPixbuf* pic = gdk_pixbuf_new_from_file(path.c_str(), &err);
  ASSERT_NE(pic, nullptr) << (err != nullptr ? err->message : "");
  // The message, the text, the box and a row of buttons.
  EXPECT_GT(gdk_pixbuf_get_width(pic), 150);
  EXPECT_GT(gdk_pixbuf_get_height(pic), 100);
  g_object_unref(pic);
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    EXPECT_FALSE(GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)));
  }
  g_list_free(all);
  std::filesystem::create_directories(TOVANEL_SHOTS_DIR);
  std::filesystem::copy_file(path, TOVANEL_SHOTS_DIR "/alert.png", std::filesystem::copy_options::overwrite_existing);
}


// The app's end takes its alerts still on screen away, the innermost
// first (a stop signal while the self-check asks, over another alert):
// each returns as closed without a choice and no dialog stays up, where
// they held the app on screen with no engine behind it.
TEST_F(Alerts, TheEndTakesEveryOpenAlertAway) {
  appcore::AlertAnswer outer{.button = 5}, inner{.button = 5};
  WhenShown nested([&](GtkWidget*) {
    WhenShown ending([&](GtkWidget*) { shell.CloseAlerts(); });
    inner = shell.Alert({.message = "An older copy of Tovanel is still running",
                         .buttons = {"Stop the old copy", "Not now"},
                         .warning = true});
  });
  outer = shell.Alert(kStop);
  EXPECT_EQ(inner.button, -1);
  EXPECT_EQ(outer.button, -1);
  EXPECT_FALSE(outer.suppressed);
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    EXPECT_FALSE(GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)));
  }
  g_list_free(all);
}

}  // namespace
}  // namespace tovanel::appgtk
