// The status item (the indicator where a host shows it, else the status
// window) and its menu, the self-check window and the welcome window on a
// display and session bus of the test's own.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appcore/selfchecks.h"
#include "internal/appgtk/appgtk.h"
#include "internal/appgtk/bus_test.h"
#include "internal/appgtk/checkkit.h"
#include "internal/appgtk/status.h"
#include "internal/appgtk/watcher_test.h"
#include "internal/appgtk/xvfb_test.h"
#include "internal/appshell/menu.h"
#include "internal/appshell/welcome.h"
#include "internal/testkit/dpkgroot.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/needs.h"

namespace tovanel::appgtk {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::Watcher;

// Every mark the Linux menu shows draws with the installed fonts: Pango
// finds a glyph for each (no empty box), with its fallback across fonts.
TEST(CheckMarks, DrawWithTheInstalledFonts) {
  // The font map belongs to Pango and is not released here. The context and the description are
  // this test's own, and both are freed at the end.
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(fonts);
  PangoFontDescription* sans = pango_font_description_from_string("Sans 11");
  pango_context_set_font_description(ctx, sans);
  using S = appcore::CheckState;
  for (S s : {S::kOK, S::kInfo, S::kWarning, S::kProblem}) {
    std::string mark(appshell::CheckMark(s, appcore::Desktop::kLinux));
    PangoLayout* layout = pango_layout_new(ctx);
    pango_layout_set_text(layout, mark.c_str(), -1);
    // Pango counts here the characters for which no font gave a glyph, after fallback. Zero
    // therefore means the mark draws, whichever font it came from.
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << mark;
    g_object_unref(layout);
  }
  pango_font_description_free(sans);
  g_object_unref(ctx);
}

// Runs GTK's loop until done says so, ten seconds at most.
bool Until(const std::function<bool()>& done) {
  // A steady clock, so a change of the computer's time can neither cut the wait short nor stretch
  // it.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Wakes the loop now and then to look again.
  guint tick = g_timeout_add(20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // done is asked before the loop runs, so a condition that already holds returns at once. The
  // iteration blocks until some source fires. The 20 ms tick bounds that block, so the deadline is
  // looked at even when GTK has nothing to do, and a change made by another thread is noticed. On
  // a timeout ok keeps the last answer, false.
  bool ok = false;
  while (!(ok = done()) && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  // The tick's callback asks to go on, so it would stay in the default loop for later tests if it
  // were not removed here.
  g_source_remove(tick);
  return ok;
}

// One call on the bus from GTK's thread, answered while GTK's loop runs
// (the item answers on that loop); none on an error.
GVariant* BusCall(const std::string& name, const std::string& path, const char* iface, const char* method,
                  GVariant* args) {
  // This is a reference of our own to the process's shared session connection, dropped at the end.
  // The call is asynchronous because a blocking one would stop the very loop the item needs in
  // order to answer.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Lives on this stack frame while the callback writes to it, so the callback must have run
  // before BusCall returns. The call gives up after 5000 ms and Until after ten seconds, so the
  // reply or its timeout arrives first. Keep the two limits in that order.
  struct Wait {
    bool done = false;
    GVariant* out = nullptr;
  } w;
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        auto* w = static_cast<Wait*>(p);
        GError* err = nullptr;
        // On an error this gives null and sets err. The test is marked failed, but done is still
        // set below, so the wait ends and the caller gets null.
        w->out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        if (err != nullptr) ADD_FAILURE() << err->message;
        g_clear_error(&err);
        w->done = true;
      },
      &w);
  Until([&] { return w.done; });
  g_object_unref(bus);
  // The caller owns the reply and must unref it. Null means the failure was already reported.
  return w.out;
}

// The item's properties, as the desktop reads them.
std::map<std::string, std::string> ItemProperties(const std::pair<std::string, std::string>& item) {
  // item is a bus name and an object path. A failed call gives an empty map, and reading a missing
  // key with [] then gives an empty string, so the caller's comparison fails rather than the
  // process.
  std::map<std::string, std::string> out;
  GVariant* r = BusCall(item.first, item.second, "org.freedesktop.DBus.Properties", "GetAll",
                        g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  if (r == nullptr) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a{sv})", &it);
  const gchar* key = nullptr;
  GVariant* v = nullptr;
  // The loop form releases v before it fetches the next pair, and key only points into the reply.
  // So v must not be unreffed in the body, and leaving the loop early would leak it. Both strings
  // are copied into out.
  while (g_variant_iter_loop(it, "{&sv}", &key, &v)) {
    // Values of other types are skipped, since g_variant_get_string takes only string-like ones.
    // Object paths are let in because the test reads "Menu", which is one.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
      out[key] = g_variant_get_string(v, nullptr);
    }
  }
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

// The exported menu's rows: label (with "[x] " for a ticked switch and
// "(off) " for a disabled row) and id, depth first.
struct Exported {
  // Prefixes come in a fixed order: two spaces for each level below the top, then "(off) ", then
  // "[x] ". A button in a submenu reads "  Restart the engine", and a separator reads "---".
  std::string label;
  // The number the menu's owner gave the row, which Click sends back to press it.
  int id;
};
// Takes one node of the layout: its id, its properties and its children, each child wrapped in a
// variant. It appends the node's own row before its children's, which gives the order a person
// reads the menu in.
void Walk(GVariant* node, std::vector<Exported>& out, const std::string& indent) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* kids = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &kids);
  // A lookup leaves its variable alone when the property is absent, so these starting values are
  // what an omitted property means: enabled, not ticked, no label. The strings found point into
  // props, which is why props is released only at the end.
  const gchar* label = nullptr;
  gint32 toggled = 0;
  gboolean enabled = TRUE;
  const gchar* type = nullptr;
  g_variant_lookup(props, "label", "&s", &label);
  g_variant_lookup(props, "toggle-state", "i", &toggled);
  g_variant_lookup(props, "enabled", "b", &enabled);
  g_variant_lookup(props, "type", "&s", &type);
  // Id 0 is the menu's root, which is no row. It adds nothing to out and passes its indent on
  // unchanged, so top-level rows start at the margin and a submenu's rows two spaces in.
  if (id != 0) {
    std::string l = type != nullptr && std::string(type) == "separator" ? "---" : (label != nullptr ? label : "");
    out.push_back({indent + (enabled ? "" : "(off) ") + (toggled == 1 ? "[x] " : "") + l, id});
  }
  GVariantIter it;
  g_variant_iter_init(&it, kids);
  GVariant* kid = nullptr;
  while ((kid = g_variant_iter_next_value(&it)) != nullptr) {
    // Both the wrapper and the node inside it come as new references, so both are released once
    // the child is walked.
    GVariant* inner = g_variant_get_variant(kid);
    Walk(inner, out, id == 0 ? indent : indent + "  ");
    g_variant_unref(inner);
    g_variant_unref(kid);
  }
  g_variant_unref(props);
  g_variant_unref(kids);
}

// An empty list of property names, ended by null. In GetLayout this asks for all the properties of
// a row.
const gchar* const kNoProperties[] = {nullptr};

std::vector<Exported> ExportedMenu(const std::string& name, const std::string& path) {
  std::vector<Exported> out;
  // Parent 0 is the root and depth -1 takes in all levels, so one call brings the submenus too.
  GVariant* r = BusCall(name, path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, kNoProperties));
  if (r == nullptr) return out;
  guint32 rev = 0;
  GVariant* layout = nullptr;
  g_variant_get(r, "(u@(ia{sv}av))", &rev, &layout);
  // Each label is copied into out, so the layout and the reply can be released straight after.
  Walk(layout, out, "");
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

// The desktop's click on an exported row.
void Click(const std::string& name, const std::string& path, int id) {
  // Returns once the menu has answered the event. The row's action may run after that, so callers
  // wait with Until for its effect.
  GVariant* r = BusCall(name, path, "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (r != nullptr) g_variant_unref(r);
}

class StatusOnTheDesktop : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!testing::SharedDisplay()) TOVANEL_NEEDS("no Xvfb on this machine");
  }
  // Runs Iterate until it gives false. It has no deadline and checks no condition, so anything
  // that waits for an answer from the bus uses Until instead.
  void Settle() {
    while (Iterate()) {
    }
  }
  // A picture's width and height in pixels. A file that is missing or can't be read gives {0, 0},
  // so the comparison in the test fails and nothing crashes.
  std::pair<int, int> Size(const std::string& png) {
    GError* err = nullptr;
    GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), &err);
    if (p == nullptr) {
      g_clear_error(&err);
      return {0, 0};
    }
    std::pair<int, int> s{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)};
    g_object_unref(p);
    return s;
  }
};

TEST_F(StatusOnTheDesktop, TheStatusWindowAndItsMenu) {
  int built = 0;
  bool quit = false;
  // The callback stands for the model. Counting its calls shows when the window asks for rows: not
  // in Update, and again at each Popup.
  StatusWindow item([&] {
    ++built;
    return std::vector<appshell::MenuRow>{appshell::MenuRow::Text("FOH: connected"), appshell::MenuRow::Separator(),
                                          appshell::MenuRow::Button("Quit Tovanel", [&] { quit = true; })};
  });
  item.Update(appshell::LEDColor::kGreen, true, false, "Alpha test build. FOH: connected");
  Settle();
  EXPECT_EQ(item.Label(), "Alpha test build. FOH: connected");
  // In points, with the alpha badge on. The indicator's picture of the same kind is 82 pixels wide
  // at two pixels a point, which is the same 41.
  EXPECT_EQ(item.PictureWidth(), 41);
  ASSERT_TRUE(item.Frame());
  item.Popup();
  Settle();
  EXPECT_EQ(built, 1) << "the menu is built when it opens";
  item.Popup();
  EXPECT_EQ(built, 2);
  // The menu's picture.
  appshell::MenuFacts f;
  f.buildLine = "Version dev";
  auto rows = appshell::BuildMenu(f, {});
  ASSERT_TRUE(SnapshotMenu(rows, Path("shots/menu.png")));
  auto [w, h] = Size(Path("shots/menu.png"));
  // Only lower bounds, because the exact size follows the fonts installed on the machine.
  EXPECT_GT(w, 100);
  EXPECT_GT(h, 200);
}

TEST_F(StatusOnTheDesktop, TheSelfCheckWindow) {
  std::vector<std::string> did;
  SelfCheckActions a;
  a.perform = [&](appcore::FixAction fx) { did.push_back(std::string(appcore::FixActionText(fx))); };
  a.setHouse = [&](bool on) { did.push_back(on ? "house on" : "house off"); };
  SelfCheckWindow win(a);
  EXPECT_EQ(win.Width(), 560);
  // Before the first Update checkedAt is empty, and the window must leave the line out.
  EXPECT_THAT(win.Texts(), Not(Contains(::testing::StartsWith("Checked at"))));
  SelfCheckContent c;
  // The exact list below shows which parts of a check become texts: its title, its sentence, its
  // tip and the labels of its fixes. The short value ("WING", "Running") is not among them. The
  // engine has neither tip nor fixes, so it adds just two texts.
  c.checks = {{"sound", "Sound output", appcore::CheckState::kWarning, "WING", "Music plays into the WING.", "h",
               "A tip.", {{"Use the speakers", appcore::FixAction::kUseSpeakers},
                          {"Open sound settings", appcore::FixAction::kOpenSoundSettings}}},
              {"engine", "Engine", appcore::CheckState::kOK, "Running", "It runs.", "h", std::nullopt, {}}};
  // Having a name here is what brings up "Sound was moved to Speakers." with its Undo button.
  c.undoName = "Speakers";
  c.checkedAt = "Checked at 14:05";
  // Set outright, so the exact texts below don't depend on the desktop the test was built for.
  c.desktop = appcore::Desktop::kMac;
  win.Update(c);
  win.Show();
  Settle();
  EXPECT_TRUE(win.Showing());
  EXPECT_THAT(win.Texts(),
              ElementsAre("Self check", "Checked at 14:05", "Check again",
                          "Tovanel checks this Mac: where its sound goes, its engine, the WING's USB audio and the "
                          "microphone permission. Nothing changes until you press a button.",
                          "Sound output", "Music plays into the WING.", "A tip.", "Use the speakers",
                          "Open sound settings", "Engine", "It runs.", "Sound was moved to Speakers.", "Undo",
                          "Settings", "Warn me when the WING is this Mac's sound output",
                          "I play house music from this Mac (its sound output may be the WING)",
                          "The web pages show these too, on every computer, so the person mixing knows to look here."));
  // Told nothing, the window speaks this build's desktop's words: Linux's.
  c.desktop = SelfCheckContent{}.desktop;
  win.Update(c);
  Settle();
  // The expected words come from the same table the window uses, so rewording them there needs no
  // change here. What is checked is that Linux's set was picked.
  const auto linux = appcore::SelfCheckWindowWords::For(appcore::Desktop::kLinux);
  EXPECT_THAT(win.Texts(), ::testing::IsSupersetOf({linux.intro, linux.warnSwitch, linux.houseSwitch}));
  ASSERT_TRUE(win.Snapshot(Path("shots/selfcheck-window.png")));
  // The picture is one pixel a point, so its width equals Width().
  EXPECT_EQ(Size(Path("shots/selfcheck-window.png")).first, 560);
}

TEST_F(StatusOnTheDesktop, TheWelcomeWindowWalksThroughItsSteps) {
  appshell::Welcome w;
  // The hooks in this test call done before they return. That is why the texts can be read right
  // after Press, with no Settle between.
  w.find = [](double, auto done) {
    done(std::vector<appengine::FoundConsole>{{"FOH", "10.0.0.2", "WING", "wing-rack", "3.0"}});
  };
  std::string sent;
  w.setUp = [&](const std::string& a, const std::string& n, auto done) {
    sent = a + " " + n;
    // An empty Error means success, which takes the welcome on to its last step.
    done(base::Error{});
  };
  w.status = [](auto done) { done(true); };
  bool opened = false;
  w.openMain = [&] { opened = true; };
  // A unit file whose configuration isn't known. The window can then offer the commands that
  // remove the service, but not its settings.
  w.oldService = appshell::OldService{"/etc/systemd/system/tovanel.service", std::nullopt};
  WelcomeWindow win(w);
  win.Show();
  Settle();
  auto hello = win.Texts();
  EXPECT_THAT(hello, Contains("sudo systemctl disable --now tovanel.service\nsudo rm /etc/systemd/system/tovanel.service"));
  EXPECT_THAT(hello, Contains("Copy the commands"));
  EXPECT_THAT(hello, Not(Contains("Use its settings"))) << "no known configuration";
  ASSERT_TRUE(win.Press("Find my WING"));
  // The model "wing-rack" is shown as "WING Rack", next to the console's name and address.
  EXPECT_THAT(win.Texts(), Contains("FOH (WING Rack) at 10.0.0.2"));
  EXPECT_THAT(win.Texts(), Contains("Found your WING:"));
  ASSERT_TRUE(win.Press("Use this console"));
  // Address first, then name: the order in which setUp is given them.
  EXPECT_EQ(sent, "10.0.0.2 FOH");
  EXPECT_THAT(win.Texts(), Contains(std::string("\u2714 ") + appshell::WelcomeTexts::kDone));
  ASSERT_TRUE(win.Press("Open Tovanel"));
  EXPECT_TRUE(opened);
}

// The welcome on a computer where the package is installed, read from a
// root where dpkg installed it: the package's service, nothing older to
// remove and no command to run.
TEST_F(StatusOnTheDesktop, TheWelcomeWhereThePackageIsInstalled) {
  // Missing names the tool that isn't there, and is empty when the test can run.
  if (auto tool = testkit::DpkgRoot::Missing(); !tool.empty()) TOVANEL_NEEDS(tool + " isn't on this machine");
  testkit::DpkgRoot root(Path("root"), Path("build"));
  // The result is true for a failure, so false here means the package went in.
  ASSERT_FALSE(root.Install("tovanel", "0.9.1",
                            {{"lib/systemd/system/tovanel.service",
                              "[Unit]\nDescription=Tovanel\n\n[Service]\nExecStart=/usr/bin/tovanel-engine -config "
                              "/etc/tovanel/config.yaml\n"}}));
  appshell::Welcome w;
  // Looks under the test's root, so a Tovanel installed on the machine itself plays no part.
  w.oldService = appshell::OldService::Find(Path("root"));
  ASSERT_TRUE(w.oldService);
  WelcomeWindow win(w);
  win.Show();
  Settle();
  auto hello = win.Texts();
  EXPECT_THAT(hello, Contains(std::string("\u26A0 ") + appshell::WelcomeTexts::kPackageLabel));
  // Looks through the whole window, not one label: the removal commands offered for the unit in
  // the test above must not turn up anywhere for a service the package owns.
  for (const auto& t : hello) {
    EXPECT_THAT(t, Not(HasSubstr("older"))) << t;
    EXPECT_THAT(t, Not(HasSubstr("sudo"))) << t;
  }
  EXPECT_THAT(hello, Not(Contains("Copy the commands")));
  EXPECT_THAT(hello, Not(Contains("Use its settings")));
}

// What a dialog with a text box showed, read when it is up; then it is
// answered with a button, after typing when typed is set.
struct TextDialog {
  // typed and answer are set by the test before the dialog opens; the other fields are filled in
  // by ReadAndAnswer. Left unset, typed leaves the box's text as it is.
  std::optional<std::string> typed{};
  // The index of the button to press, sent as the dialog's response: 0 is the first in buttons.
  int answer = 0;
  int width = 0, height = 0;
  bool editable = false, focus = false, monospace = false;
  std::string name{}, held{}, message{};
  // Set once the dialog was answered. By then the timer has removed itself, so the test must not
  // remove it again.
  bool done = false;
};

// Searches depth first and gives the first text view under w, or null. The list of children is
// ours to free, the widgets in it are not.
GtkTextView* FindTextView(GtkWidget* w) {
  if (GTK_IS_TEXT_VIEW(w)) return GTK_TEXT_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkTextView* found = nullptr;
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next) found = FindTextView(GTK_WIDGET(l->data));
  g_list_free(kids);
  return found;
}

// A timer's callback, because AlertWithText does not return until the dialog is answered: this
// runs inside the dialog's own loop. It comes back every 20 ms until a mapped message dialog with
// a text view is there, then reads it, answers it and ends the timer.
gboolean ReadAndAnswer(gpointer p) {
  auto& d = *static_cast<TextDialog*>(p);
  GList* all = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    // The list of toplevels also holds windows that are not on screen, so being a message dialog
    // is not enough.
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  GtkTextView* view = FindTextView(dialog);
  if (view == nullptr) return G_SOURCE_CONTINUE;
  gchar* message = nullptr;
  g_object_get(dialog, "text", &message, nullptr);
  d.message = message != nullptr ? message : "";
  g_free(message);
  // The size asked for is set on the widget around the text view, not on the view itself. This
  // reads the request (380 by 90 in the first case), not the space the layout gave it.
  gtk_widget_get_size_request(gtk_widget_get_parent(GTK_WIDGET(view)), &d.width, &d.height);
  d.editable = gtk_text_view_get_editable(view);
  // Asks whether the view is the focus widget within its own window. That holds even when no
  // window manager has made the window active.
  d.focus = gtk_widget_is_focus(GTK_WIDGET(view));
  d.monospace = gtk_text_view_get_monospace(view);
  // The name a screen reader speaks for the box.
  d.name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(view)));
  GtkTextBuffer* buf = gtk_text_view_get_buffer(view);
  GtkTextIter from, to;
  gtk_text_buffer_get_bounds(buf, &from, &to);
  gchar* t = gtk_text_buffer_get_text(buf, &from, &to, FALSE);
  // Read before anything is typed, so held is the text the dialog opened with.
  d.held = t;
  g_free(t);
  if (d.typed) gtk_text_buffer_set_text(buf, d.typed->c_str(), -1);
  // Last of the steps that touch the dialog: the response lets AlertWithText finish and take the
  // dialog down, so everything must have been read by now.
  gtk_dialog_response(GTK_DIALOG(dialog), d.answer);
  d.done = true;
  return G_SOURCE_REMOVE;
}

TEST_F(StatusOnTheDesktop, AlertsWithATextBox) {
  // The beta report's note: typed, then "Next".
  TextDialog ask{.typed = "  The fader stuck.\n", .answer = 0};
  // Started before the alert, since the next call blocks until this timer has answered it.
  guint id = g_timeout_add(20, ReadAndAnswer, &ask);
  std::string note;
  int chosen = AlertWithText({.message = "Report a beta problem", .text = "Say what went wrong.", .buttons = {"Next", "Cancel"}},
                             {.width = 380, .height = 90, .editable = true, .name = "What went wrong"}, &note);
  // If the dialog ended some other way the timer is still running and points at ask on this stack,
  // so it has to go. If it did answer, its id is already gone.
  if (!ask.done) g_source_remove(id);
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(note, "  The fader stuck.\n") << "handed back as typed; the caller trims it";
  EXPECT_EQ(ask.message, "Report a beta problem");
  EXPECT_EQ(std::make_pair(ask.width, ask.height), std::make_pair(380, 90));
  EXPECT_TRUE(ask.editable);
  EXPECT_TRUE(ask.focus) << "the field has the keyboard focus";
  EXPECT_EQ(ask.name, "What went wrong");
  // The preview: read only, monospaced, "Don't send".
  TextDialog show{.answer = 1};
  id = g_timeout_add(20, ReadAndAnswer, &show);
  chosen = AlertWithText({.message = "Send this to Tovanel's team?", .buttons = {"Send", "Don't send"}},
                         {.width = 520, .height = 280, .editable = false, .monospace = true, .name = "What would be sent",
                          .text = "Note:\nThe fader stuck."});
  if (!show.done) g_source_remove(id);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(std::make_pair(show.width, show.height), std::make_pair(520, 280));
  EXPECT_FALSE(show.editable);
  EXPECT_TRUE(show.monospace);
  EXPECT_EQ(show.name, "What would be sent");
  // What the box held when it opened is the text passed in, line break included.
  EXPECT_EQ(show.held, "Note:\nThe fader stuck.");
}

class StatusItemOnTheDesktop : public StatusOnTheDesktop {
 protected:
  void SetUp() override {
    StatusOnTheDesktop::SetUp();
    // Returning from the base's SetUp does not stop this one, so a skip or a fatal failure there
    // has to be looked for before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (testing::SessionBus::Shared().Address().empty()) TOVANEL_NEEDS("no dbus-daemon here");
  }
  // The menu the item opens: a status line, a button and a switch that
  // count their presses.
  std::vector<appshell::MenuRow> Menu() {
    // Made from the members as they are at the call. A test changes status or a click flips
    // atLogin, and the next call gives rows that read differently. That is what the item has to
    // notice.
    return {appshell::MenuRow::Text(status), appshell::MenuRow::Separator(),
            appshell::MenuRow::Button("Check for updates\u2026", [this] { ++checks; }),
            appshell::MenuRow::Toggle("Start at login", atLogin, [this] { atLogin = !atLogin; }),
            // A switch whose change fails: it stays off.
            appshell::MenuRow::Toggle("Feedback guard", false, [this] { ++refused; }),
            appshell::MenuRow::Submenu("More", {appshell::MenuRow::Button("Restart the engine", [this] { ++restarts; })})};
  }
  std::string status = "FOH: connected";
  int checks = 0, restarts = 0, refused = 0;
  bool atLogin = false;
};

std::vector<std::string> Labels(const std::vector<Exported>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

// Matches the whole label, prefixes and indent included: a submenu's row is found as "  Restart
// the engine", with its two spaces. The first match wins, and -1 means there is none.
int IdOf(const std::vector<Exported>& rows, const std::string& label) {
  for (const auto& r : rows) {
    if (r.label == label) return r.id;
  }
  return -1;
}

TEST_F(StatusItemOnTheDesktop, WithoutASessionBusItIsTheWindow) {
  // No bus address and no socket in the runtime folder: nothing is asked.
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // getenv points into the environment, which setenv is about to change, so the value is copied
  // first. The pointer is afterwards used only to tell a variable that was unset from one that was
  // empty.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string keptRuntime = runtime != nullptr ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", Path("").c_str(), 1);
  {
    // The inner block ends the item's life before the bus address is put back, so the item sees no
    // bus for as long as it exists.
    StatusItem item([this] { return Menu(); }, Path("icons"));
    item.Update(appshell::LEDColor::kAmber, false, false, "Starting…");
    Settle();
    // Settle is enough here, as there is no bus whose answer the item would have to wait for.
    EXPECT_FALSE(item.Indicator());
    EXPECT_TRUE(item.Frame()) << "the window shows at once";
    EXPECT_EQ(item.IconPath(), "");
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (runtime != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST_F(StatusItemOnTheDesktop, ABusWithoutAHostKeepsTheWindow) {
  const auto& address = testing::SessionBus::Shared().Address();
  {
    // No watcher at all.
    StatusItem item([this] { return Menu(); }, Path("icons"));
    ASSERT_TRUE(Until([&] { return item.Frame().has_value(); })) << "the window comes once the bus has answered";
    EXPECT_FALSE(item.Indicator());
  }
  {
    // A watcher, but no host that shows items.
    Watcher watcher(address, false);
    ASSERT_TRUE(watcher.Owned());
    StatusItem item([this] { return Menu(); }, Path("icons"));
    ASSERT_TRUE(Until([&] { return item.Frame().has_value(); }));
    EXPECT_FALSE(item.Indicator());
  }
}

// No host: closing the status window, as the window manager asks, hides it
// only once the web window is there to carry the menu, whose first row
// brings the window back; a second launch does too.
TEST_F(StatusItemOnTheDesktop, ClosedWithoutAHostTheWebMenuCarriesTheMenu) {
  Watcher watcher(testing::SessionBus::Shared().Address(), false);
  ASSERT_TRUE(watcher.Owned());
  StatusItem item([this] { return Menu(); }, Path("icons"));
  // The answer openWebWindow gives: false plays pages that open in the browser, true a web window
  // that can carry the menu.
  bool ownWindow = false;
  int webWindows = 0, told = 0;
  item.openWebWindow = [&] {
    ++webWindows;
    return ownWindow;
  };
  item.closedChanged = [&] { ++told; };
  ASSERT_TRUE(Until([&] { return item.Frame().has_value(); }));
  // The check has no direct handle on the window, so it goes up from the button. The same pointer
  // serves through the later closes, since closing hides the window and doesn't destroy it.
  auto* window = GTK_WINDOW(gtk_widget_get_toplevel(static_cast<GtkWidget*>(item.Window().Button())));
  auto webMenu = [&] {
    std::vector<std::string> titles;
    for (const auto& r : item.WebMenu(Menu())) titles.push_back(r.title);
    return titles;
  };

  // The pages open in the browser: no Tovanel menu there, so the window stays.
  gtk_window_close(window);
  // gtk_window_close only queues the request, so the loop has to run before the outcome can be
  // read.
  Settle();
  // The web window was asked for, and its false kept the status window open.
  EXPECT_EQ(webWindows, 1);
  EXPECT_TRUE(item.Frame().has_value());
  EXPECT_FALSE(item.WindowClosed());

  ownWindow = true;
  gtk_window_close(window);
  ASSERT_TRUE(Until([&] { return !item.Frame().has_value(); }));
  EXPECT_EQ(webWindows, 2);
  EXPECT_TRUE(item.WindowClosed());
  // The refused close did not count: closedChanged tells of a change in WindowClosed, not of an
  // attempt.
  EXPECT_EQ(told, 1);
  auto rows = item.WebMenu(Menu());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].title, "Show the status window");
  rows[0].action();
  ASSERT_TRUE(Until([&] { return item.Frame().has_value(); }));
  EXPECT_EQ(told, 2);
  EXPECT_THAT(webMenu(), ::testing::Not(::testing::Contains("Show the status window")));

  gtk_window_close(window);
  ASSERT_TRUE(Until([&] { return !item.Frame().has_value(); }));
  item.ShowWindow();  // launched again
  ASSERT_TRUE(Until([&] { return item.Frame().has_value(); }));
  // Four changes in all: closed, shown from the web menu's row, closed again, shown by ShowWindow.
  EXPECT_EQ(told, 4);

  // What a person sees after the close and the relaunch: the window, and
  // its menu open under it with every row, drawn on the screen.
  item.Window().Popup();
  ASSERT_TRUE(Until([&] { return item.Window().OpenMenu() != nullptr; }));
  Settle();
  auto* menu = static_cast<GtkWidget*>(item.Window().OpenMenu());
  std::vector<std::string> shown;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c != nullptr; c = c->next) {
    // A separator is a menu item too in GTK's types, so it is left out by name.
    if (!GTK_IS_MENU_ITEM(c->data) || GTK_IS_SEPARATOR_MENU_ITEM(c->data)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
    shown.emplace_back(label != nullptr ? label : "");
  }
  g_list_free(children);
  EXPECT_THAT(shown, ::testing::IsSupersetOf({status, std::string("Check for updates\u2026"), std::string("More")}));
  // Popping up is not yet being on screen. The menu's toplevel must have a frame before it can be
  // captured.
  ASSERT_TRUE(Until([&] { return checkkit::FrameOf(gtk_widget_get_toplevel(menu)).has_value(); }));
  auto menuArea = checkkit::FrameOf(gtk_widget_get_toplevel(menu));
  auto windowArea = checkkit::FrameOf(GTK_WIDGET(window));
  ASSERT_TRUE(menuArea && windowArea);
  const std::string shot = Path("shots/relaunched-menu.png");
  std::filesystem::create_directories(Path("shots"));
  ASSERT_TRUE(checkkit::Capture(menuArea->Join(*windowArea), shot));
  // A copy under the build's own folder for pictures, as the first one is in the test's temporary
  // folder.
  std::filesystem::create_directories(TOVANEL_SHOTS_DIR);
  std::filesystem::copy_file(shot, TOVANEL_SHOTS_DIR "/relaunched-menu.png",
                             std::filesystem::copy_options::overwrite_existing);
  // The menu's part of the picture holds its rows' text, not a blank box.
  GError* err = nullptr;
  GdkPixbuf* pic = gdk_pixbuf_new_from_file(shot.c_str(), &err);
  ASSERT_NE(pic, nullptr) << (err != nullptr ? err->message : "");
  // The picture's top left corner is that of the joined area, so screen positions are shifted by
  // all.x and all.y. With all.x at 10 and the menu's x at 30, the menu's columns start at 20.
  const checkkit::Area all = menuArea->Join(*windowArea);
  // Rows may be padded, so a row is reached by the stride and not by width times channels. The
  // step n covers pictures with and without an alpha channel.
  const int n = gdk_pixbuf_get_n_channels(pic), stride = gdk_pixbuf_get_rowstride(pic);
  const guchar* px = gdk_pixbuf_get_pixels(pic);
  std::set<uint32_t> colours;
  for (int y = menuArea->y - all.y; y < menuArea->y - all.y + menuArea->height && y < gdk_pixbuf_get_height(pic); ++y) {
    for (int x = menuArea->x - all.x; x < menuArea->x - all.x + menuArea->width && x < gdk_pixbuf_get_width(pic); ++x) {
      const guchar* p = px + y * stride + x * n;
      // Red, green and blue are packed into one number: 0x12, 0x34 and 0x56 give 0x123456. Alpha
      // is left out.
      colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(pic);
  // A blank menu has little more than its background and border. Text drawn with smoothed edges
  // brings many shades, so more than eight colours tells the two apart.
  EXPECT_GT(colours.size(), 8u) << "the menu drawn after the relaunch is a flat box: " << shot;
  gtk_menu_popdown(GTK_MENU(menu));
  Settle();
}

TEST_F(StatusItemOnTheDesktop, WithAHostItIsTheIndicatorAndFollowsTheHost) {
  Watcher watcher(testing::SessionBus::Shared().Address(), true);
  ASSERT_TRUE(watcher.Owned());
  int switches = 0;
  StatusItem item([this] { return Menu(); }, Path("icons"));
  item.switched = [&] { ++switches; };
  item.Update(appshell::LEDColor::kGreen, false, false, "FOH: connected");
  // Two sides have to be ready: the item takes itself for the indicator, and the watcher has had
  // it registered. Only then is there a place to read from.
  ASSERT_TRUE(Until([&] { return item.Indicator() && watcher.Item().has_value(); }));
  EXPECT_FALSE(item.Frame()) << "no window beside the indicator";
  // Going to the indicator at the start counts as one switch.
  EXPECT_EQ(switches, 1);
  auto where = *watcher.Item();

  // The picture and its spoken label, as the desktop reads them.
  auto props = ItemProperties(where);
  EXPECT_EQ(props["Title"], "Tovanel");
  EXPECT_EQ(props["Status"], "Active");
  EXPECT_EQ(props["IconName"], item.IconPath());
  EXPECT_EQ(props["IconAccessibleDesc"], "FOH: connected");
  EXPECT_EQ(Size(item.IconPath()), std::make_pair(54, 36)) << "27 × 18 points at two pixels a point";
  // An alert: red, the alpha badge, the alert's headline.
  item.Update(appshell::LEDColor::kRed, true, false, "Alpha test build. Sam: Stage left");
  // Asked over the bus again and again, since the desktop sees an Update only once the item has
  // published it.
  ASSERT_TRUE(Until([&] { return ItemProperties(where)["IconAccessibleDesc"] == "Alpha test build. Sam: Stage left"; }));
  props = ItemProperties(where);
  EXPECT_EQ(props["IconName"], item.IconPath());
  EXPECT_THAT(item.IconPath(), ::testing::HasSubstr("status-red-alpha-"));
  // The alpha badge widens the picture from 27 to 41 points, so 54 pixels become 82. The height
  // stays at 36.
  EXPECT_EQ(Size(item.IconPath()), std::make_pair(82, 36));

  // The menu the desktop draws is the model's, and its rows run our actions.
  ASSERT_FALSE(props["Menu"].empty());
  auto rows = ExportedMenu(where.first, props["Menu"]);
  // The order matters beyond this line: the checks below read "Start at login" at index 3 and
  // "Feedback guard" at index 4.
  EXPECT_THAT(Labels(rows), ElementsAre("(off) FOH: connected", "---", "Check for updates…", "Start at login", "Feedback guard", "More",
                                        "  Restart the engine"));
  Click(where.first, props["Menu"], IdOf(rows, "Check for updates…"));
  // The ids come from this first reading of the menu and are used again after the switch is
  // flipped, so they have to hold across that change.
  ASSERT_TRUE(Until([&] { return checks == 1; }));
  Click(where.first, props["Menu"], IdOf(rows, "  Restart the engine"));
  ASSERT_TRUE(Until([&] { return restarts == 1; }));
  // A switch flipped shows its new state at once.
  Click(where.first, props["Menu"], IdOf(rows, "Start at login"));
  ASSERT_TRUE(Until([&] { return atLogin; }));
  ASSERT_TRUE(Until([&] { return Labels(ExportedMenu(where.first, props["Menu"]))[3] == "[x] Start at login"; }));
  // One that failed shows the model's state again.
  Click(where.first, props["Menu"], IdOf(rows, "Feedback guard"));
  ASSERT_TRUE(Until([&] { return refused == 1; }));
  ASSERT_TRUE(Until([&] { return Labels(ExportedMenu(where.first, props["Menu"]))[4] == "Feedback guard"; }));
  // Putting the failed switch back must not disturb the one that did change.
  EXPECT_EQ(Labels(ExportedMenu(where.first, props["Menu"]))[3], "[x] Start at login");
  // A published change is in the menu the next time it is read.
  status = "Can't reach the WING at 10.0.0.2";
  // The item doesn't watch the model, so it has to be told. The menu is then read again at the
  // same object path.
  item.MenuChanged();
  ASSERT_TRUE(Until([&] {
    auto now = ExportedMenu(where.first, props["Menu"]);
    return !now.empty() && now[0].label == "(off) Can't reach the WING at 10.0.0.2";
  }));

  // The host goes: the window is back; it returns: the indicator again.
  watcher.SetHost(false);
  ASSERT_TRUE(Until([&] { return item.Frame().has_value(); }));
  EXPECT_FALSE(item.Indicator());
  // With the host gone the item still answers at the same place on the bus, and only its status
  // says that it isn't to be shown.
  EXPECT_EQ(ItemProperties(where)["Status"], "Passive");
  watcher.SetHost(true);
  ASSERT_TRUE(Until([&] { return item.Indicator(); }));
  EXPECT_FALSE(item.Frame());
  // To the indicator, to the window, and to the indicator again.
  EXPECT_EQ(switches, 3);
}

}  // namespace
}  // namespace tovanel::appgtk
