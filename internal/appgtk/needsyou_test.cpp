// Lead alerts reaching the person at the desktop: the "Needs you" window
// under the test's own display, clicked through the X server, and the
// notifications through libnotify to a notification service of the test's
// own on a session bus of its own; the engine's alert routes answered by a
// loopback stub.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/appgtk/appgtk.h"
#include "internal/appgtk/bus_test.h"
#include "internal/appgtk/xvfb_test.h"
#include "internal/appshell/leadalerts.h"
#include "internal/appshell/shell_test.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/testkit/tempdir.h"

// Xlib's macros last.
#include "internal/appgtk/hands_test.h"
#include "internal/testkit/needs.h"

namespace tovanel::appgtk {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

nlohmann::json Alert(int id, std::string title, std::string what) {
  return {{"id", id},         {"kind", "talk"}, {"title", std::move(title)}, {"who", "Sam"},
          {"where", "Stage left"}, {"what", std::move(what)}, {"at", "2026-05-01T18:00:00Z"}};
}

// The desktop's notification service as the test plays it, on a thread
// and main context of its own (libnotify waits for its answer on GTK's).
class NotificationService : public testing::BusService {
 public:
  struct Shown {
    std::string app, summary, body, id;
    int urgency = -1;
  };

  explicit NotificationService(std::string address) {
    Start(std::move(address), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kInterface,
          "notification service");
  }
  ~NotificationService() override { Stop(); }
  std::vector<Shown> All() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "</interface></node>";

  void Call(GDBusConnection*, const gchar*, const gchar* method, GVariant* params, GDBusMethodInvocation* inv) override {
    std::string m = method;
    if (m == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
      return;
    }
    if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "test", "tovanel", "1", "1.2"));
      return;
    }
    if (m == "CloseNotification") {
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 expires = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &expires);
    Shown s{app, summary, body, "", -1};
    const gchar* id = nullptr;
    if (g_variant_lookup(hints, "x-tovanel-id", "&s", &id)) s.id = id;
    guchar urgency = 0;
    if (g_variant_lookup(hints, "urgency", "y", &urgency)) s.urgency = urgency;
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    guint32 count = 0;
    {
      std::lock_guard lock(mu_);
      shown_.push_back(s);
      count = guint32(shown_.size());
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", count));
  }

  std::mutex mu_;
  std::vector<Shown> shown_;
};

class LeadAlertsOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.Write("home/config.yaml", "admin:\n  listen: 127.0.0.1:" + std::to_string(stub.Port()) + "\n");
    Answer({});
    stub.On("POST /api/mac/alerts/ack", [this](const appshell::testing::Stub::Seen& s) {
      int64_t id = nlohmann::json::parse(s.body).value("id", int64_t(-1));
      std::lock_guard lock(mu);
      std::erase_if(list, [&](const nlohmann::json& a) { return id == 0 || a["id"] == id; });
      return std::pair{200, nlohmann::json{{"alerts", list}, {"rev", 2}}.dump()};
    });
    loop.clock = &clock;
    watch = appshell::LeadAlertWatch::Make(loop, workers, paths);
    watch->child = [] { return std::optional<pid_t>(4242); };
    watch->appKey = [] { return std::string("k3y"); };
    watch->log = std::make_shared<base::Logger>(base::Level::kInfo, base::LogFormat::kText, logs.Output());
  }
  void Answer(std::vector<nlohmann::json> alerts) {
    std::lock_guard lock(mu);
    list = std::move(alerts);
    stub.On("GET /api/mac/alerts", [this](const appshell::testing::Stub::Seen&) {
      std::lock_guard lock(mu);
      return std::pair{200, nlohmann::json{{"alerts", list}, {"rev", 1}}.dump()};
    });
  }
  // Turns GTK's loop and the app's until pred holds or the bound passes (a
  // bound against a hang, not a speed goal).
  bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds bound = 30s) {
    auto end = std::chrono::steady_clock::now() + bound;
    guint beat = g_timeout_add(10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    for (;;) {
      loop.RunReady();
      if ((ok = pred()) || std::chrono::steady_clock::now() >= end) break;
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(beat);
    return ok;
  }
  // One poll, and its answer taken in.
  bool PollUntil(size_t waiting) {
    size_t polls = stub.Count("GET /api/mac/alerts");
    watch->Poll();
    return Pump([&] { return stub.Count("GET /api/mac/alerts") > polls && watch->waiting.Get().size() == waiting; });
  }

  testkit::TempDir tmp{"needs-you"};
  appshell::testing::Stub stub;
  appengine::Paths paths{tmp.Path("home")};
  base::FakeClock clock;
  appcore::MainLoop loop;
  appcore::Workers workers{2};
  base::LogBuffer logs;
  std::mutex mu;
  std::vector<nlohmann::json> list;
  std::shared_ptr<appshell::LeadAlertWatch> watch;
};

std::vector<GtkWidget*> ButtonsIn(GtkWidget* w, const std::string& label) {
  std::vector<GtkWidget*> out;
  if (GTK_IS_BUTTON(w)) {
    const gchar* l = gtk_button_get_label(GTK_BUTTON(w));
    if (l != nullptr && label == l) out.push_back(w);
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k != nullptr; k = k->next) {
      auto more = ButtonsIn(GTK_WIDGET(k->data), label);
      out.insert(out.end(), more.begin(), more.end());
    }
    g_list_free(kids);
  }
  return out;
}

GtkWidget* NeedsYouWindow() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && std::string(t) == "Needs you") found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(LeadAlertsOnTheDesktop, TheWindowListsTheAlertsAndClosesWhenTheLastIsAcknowledged) {
  if (!testing::SharedDisplay()) TOVANEL_NEEDS("no Xvfb on this machine");
  Answer({Alert(1, "Talkback", "Sam needs more guitar."), Alert(2, "Tuner", "The bass is out of tune.")});
  NeedsYou needsYou(watch);
  ASSERT_TRUE(PollUntil(2));
  needsYou.Show();
  GtkWidget* w = NeedsYouWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(w) && gdk_window_get_width(gtk_widget_get_window(w)) > 1; }));
  EXPECT_EQ(gdk_window_get_width(gtk_widget_get_window(w)), 460);
  // Its picture, kept.
  Pump([] { return false; }, 200ms);
  std::filesystem::create_directories(TOVANEL_SHOTS_DIR);
  GdkWindow* gw = gtk_widget_get_window(w);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, TOVANEL_SHOTS_DIR "/needs-you.png", "png", nullptr, nullptr));
  g_object_unref(shot);
  EXPECT_THAT(needsYou.Texts(), ElementsAre("Talkback from Sam Stage left", "Sam needs more guitar.", "Got it",
                                            "Tuner from Sam Stage left", "The bass is out of tune.", "Got it"));

  // "Got it" on the first: the engine drops it, and the list follows at once.
  testing::Hands hands;
  auto click = [&](GtkWidget* button) {
    int x = 0, y = 0, ox = 0, oy = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(button, w, 0, 0, &x, &y));
    gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
    hands.Click(ox + x + gtk_widget_get_allocated_width(button) / 2,
                oy + y + gtk_widget_get_allocated_height(button) / 2);
  };
  auto got = ButtonsIn(w, "Got it");
  ASSERT_EQ(got.size(), 2u);
  int height = gdk_window_get_height(gtk_widget_get_window(w));
  click(got[0]);
  ASSERT_TRUE(Pump([&] { return watch->waiting.Get().size() == 1; }));
  auto acks = stub.Requests();
  std::erase_if(acks, [](const auto& s) { return s.method != "POST"; });
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(acks[0].body), (nlohmann::json{{"id", 1}}));
  EXPECT_EQ(acks[0].key, "k3y");
  EXPECT_TRUE(needsYou.Showing());
  EXPECT_THAT(needsYou.Texts(), ElementsAre("Tuner from Sam Stage left", "The bass is out of tune.", "Got it"));

  // The last one: the window closes by itself.
  // Clicked once laid out: the rows are made anew for each list.
  ASSERT_TRUE(Pump([&] {
    auto b = ButtonsIn(w, "Got it");
    return b.size() == 1 && gtk_widget_get_mapped(b[0]) && gtk_widget_get_allocated_width(b[0]) > 1 &&
           gdk_window_get_height(gtk_widget_get_window(w)) < height;
  }));
  click(ButtonsIn(w, "Got it")[0]);
  ASSERT_TRUE(Pump([&] { return watch->waiting.Get().empty(); }));
  EXPECT_FALSE(needsYou.Showing());

  // Opened with nothing waiting, it says so and offers to close.
  needsYou.Show();
  EXPECT_THAT(needsYou.Texts(), ElementsAre("Nothing needs you right now.", "Close"));
}

TEST_F(LeadAlertsOnTheDesktop, NewAlertsReachTheNotificationServiceAndItsAbsenceIsLogged) {
  const std::string& bus = testing::SessionBus::Shared().Address();
  if (bus.empty()) TOVANEL_NEEDS("no dbus-daemon on this machine");
  LibNotifier notifier;
  watch->notifier = &notifier;
  auto service = std::make_unique<NotificationService>(bus);
  ASSERT_TRUE(service->Owned());

  // Waiting at the first answer: shown, not notified.
  Answer({Alert(1, "Talkback", "Sam needs more guitar.")});
  ASSERT_TRUE(PollUntil(1));
  // A new one: one notification, its headline and sentence.
  Answer({Alert(1, "Talkback", "Sam needs more guitar."), Alert(2, "Tuner", "The bass is out of tune.")});
  ASSERT_TRUE(PollUntil(2));
  auto shown = service->All();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app, "Tovanel");
  EXPECT_EQ(shown[0].summary, "Tuner from Sam Stage left");
  EXPECT_EQ(shown[0].body, "The bass is out of tune.");
  EXPECT_EQ(shown[0].id, "alert-2");
  EXPECT_EQ(shown[0].urgency, 2);  // critical: it stays until seen
  // The same answer again: nothing more.
  ASSERT_TRUE(PollUntil(2));
  EXPECT_EQ(service->All().size(), 1u);
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr("no notification service")));

  // No service on the bus: the alert still waits, and the log says so.
  service.reset();
  Answer({Alert(1, "Talkback", "Sam needs more guitar."), Alert(2, "Tuner", "The bass is out of tune."),
          Alert(3, "Monitor", "More vocal in wedge 2.")});
  ASSERT_TRUE(PollUntil(3));
  EXPECT_THAT(logs.Text(), HasSubstr("alerts: no notification service answered"));
  EXPECT_THAT(logs.Text(), HasSubstr("id=3"));
}

}  // namespace
}  // namespace tovanel::appgtk
