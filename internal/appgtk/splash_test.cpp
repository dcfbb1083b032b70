// The start-up splash's GTK panel under a display of the test's own: it
// opens centred and drawn (its picture kept in the build folder), a click
// through the X server shrinks it into the status item, which flashes, the
// frame recorder writes what the screen showed, and keys reach it only
// while it asks or shows a failure. The main loop runs on a fake clock
// turned by the test, so the splash leaves only when the test says.

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/appgtk/appgtk.h"
#include "internal/appgtk/xvfb_test.h"
#include "internal/appshell/splash.h"
#include "internal/base/clock.h"
#include "internal/testkit/tempdir.h"

// Xlib's macros last.
#include "internal/appgtk/hands_test.h"
#include "internal/testkit/needs.h"

namespace tovanel::appgtk {
namespace {

using namespace std::chrono_literals;
using appcore::Rect;
using appcore::SplashMachine;
using K = SplashMachine::Phase::Kind;

const base::Time t0 = base::Time::FromUnix(1'780'000'000);

GtkWindow* PanelWindow() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    if (g_object_get_data(G_OBJECT(l->data), "tovanel-splash") != nullptr) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// The panel where X shows it.
GdkRectangle OnScreen(GtkWindow* w) {
  GdkRectangle g{};
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  gdk_window_get_origin(gw, &g.x, &g.y);
  g.width = gdk_window_get_width(gw);
  g.height = gdk_window_get_height(gw);
  return g;
}

struct Pixel {
  int r, g, b;
};
Pixel ScreenAt(int x, int y) {
  GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (p == nullptr) return {-1, -1, -1};
  const guchar* px = gdk_pixbuf_read_pixels(p);
  Pixel out{px[0], px[1], px[2]};
  g_object_unref(p);
  return out;
}
bool Near(Pixel p, const appshell::Colour& c) {
  return std::abs(p.r - c.r * 255) < 6 && std::abs(p.g - c.g * 255) < 6 && std::abs(p.b - c.b * 255) < 6;
}

class SplashPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::SharedDisplay()) TOVANEL_NEEDS("no Xvfb on this machine");
    loop.clock = &clock;
    splash = std::make_unique<appshell::SplashController>(loop, desk);
    splash->versionLine = "Version 0.9.1 (42)";
    splash->framesFolder.reset();
  }
  void TearDown() override {
    splash.reset();
    Pump([] { return false; }, 100ms);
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
  // One step of the app's clock, and what falls due.
  void Step(base::Duration d) {
    clock.Advance(d);
    loop.RunReady();
  }
  appshell::SplashController::Source Engine() {
    return {[this] { return status; }, [this] { return question; }, [this](bool stay) { answers.push_back(stay); },
            [] {}};
  }
  K Phase() const { return splash->machine.Get().phase().kind; }

  base::FakeClock clock{t0};
  appcore::MainLoop loop;
  GtkSplashDesktop desk;
  std::unique_ptr<appshell::SplashController> splash;
  SplashMachine::Status status = SplashMachine::Status::Connected("Stage WING");
  std::optional<appcore::StartupQuestion> question;
  std::vector<bool> answers;
  testing::Hands hands;
};

TEST_F(SplashPanel, OpensAClickShrinksItIntoTheStatusItemAndTheFramesAreRecorded) {
  testkit::TempDir tmp{"splash-gtk"};
  std::string frames = tmp.Path("frames/run 1");
  splash->framesFolder = frames;
  splash->recorder = RecordFrames;
  // The status item at the top right of the screen.
  const GdkRectangle item{1180, 1, 30, 22};
  desk.statusItem = [&] { return Rect{double(item.x), double(item.y), double(item.width), double(item.height)}; };
  splash->Show(Engine(), [] {});

  // Centred, undecorated, taking no keys while it shows progress.
  ASSERT_TRUE(Pump([] { return PanelWindow() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(PanelWindow())); }));
  GtkWindow* w = PanelWindow();
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_FALSE(gtk_window_get_accept_focus(w));
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(w))), "Tovanel is starting");
  ASSERT_TRUE(Pump([&] { return OnScreen(w).width == 440; }));
  GdkRectangle g = OnScreen(w);
  EXPECT_EQ(g.x, (1280 - 440) / 2);
  EXPECT_NEAR(g.y, (800 - g.height) / 2.0, 1);

  // Drawn: the readout's dark window beyond its text.
  auto layout = splash->View().Lay(splash->machine.Get(), splash->now.Get());
  ASSERT_EQ(layout.meter.size(), 24u);
  int rx = g.x + int(layout.meter[23].MaxX()) - 6;
  int ry = g.y + int(layout.meter[0].y) - 36;
  ASSERT_TRUE(Pump([&] { return Near(ScreenAt(rx, ry), appshell::Rack::kLcdBg); }))
      << ScreenAt(rx, ry).r << "," << ScreenAt(rx, ry).g << "," << ScreenAt(rx, ry).b;
  std::filesystem::create_directories(TOVANEL_SHOTS_DIR);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), g.x, g.y, g.width, g.height);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, TOVANEL_SHOTS_DIR "/splash.png", "png", nullptr, nullptr));
  g_object_unref(shot);

  // A click, long before its 4 seconds (the clock stands still): it shrinks
  // into the status item, which then flashes.
  hands.Click(g.x + g.width / 2, g.y + g.height / 2);
  ASSERT_TRUE(Pump([&] { return Phase() != K::kShowing; }));
  EXPECT_EQ(Phase(), K::kCollapsing);
  EXPECT_EQ(splash->machine.Get().phase().collapse, (SplashMachine::Collapse{SplashMachine::Style::kToIcon, true}));
  ASSERT_TRUE(Pump([&] { return !splash->Running(); }));
  EXPECT_EQ(Phase(), K::kDone);
  EXPECT_EQ(desk.Pulses(), 1);
  EXPECT_TRUE(PanelWindow() == nullptr || !gtk_widget_get_visible(GTK_WIDGET(PanelWindow())));
  ASSERT_TRUE(Pump([&] { return desk.Pulses() == 0; }));

  // The recording ends 16 ticks of 0.1 s after the splash went.
  EXPECT_TRUE(splash->Recording());
  for (int i = 0; i < 16; ++i) Step(100ms);
  EXPECT_FALSE(splash->Recording());

  // Frames named by their milliseconds, 30 or more apart, of the area from
  // the top of the screen to 120 below the splash.
  std::vector<int> ms;
  for (const auto& e : std::filesystem::directory_iterator(frames)) {
    std::string n = e.path().filename().string();
    std::string digits = n.size() > 10 ? n.substr(6, n.size() - 10) : "";
    bool named = n.starts_with("frame-") && n.ends_with(".png") && digits.size() >= 5 &&
                 std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    ASSERT_TRUE(named) << n;
    ms.push_back(std::stoi(digits));
  }
  std::sort(ms.begin(), ms.end());
  ASSERT_GE(ms.size(), 3u);
  for (size_t i = 1; i < ms.size(); ++i) EXPECT_GE(ms[i] - ms[i - 1], 30) << ms[i - 1] << " " << ms[i];
  bool panelSeen = false;
  bool flashSeen = false;
  int areaX = g.x - 20;
  for (int n : ms) {
    char file[32];
    std::snprintf(file, sizeof file, "/frame-%05d.png", n);
    cairo_surface_t* png = cairo_image_surface_create_from_png((frames + file).c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << file;
    EXPECT_EQ(cairo_image_surface_get_width(png), 1280 - areaX) << file;
    EXPECT_EQ(cairo_image_surface_get_height(png), g.y + g.height + 120) << file;
    cairo_surface_flush(png);
    auto at = [&](int x, int y) {
      const auto* row = cairo_image_surface_get_data(png) + y * cairo_image_surface_get_stride(png);
      uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];
      return Pixel{int(px >> 16 & 0xff), int(px >> 8 & 0xff), int(px & 0xff)};
    };
    if (Near(at(rx - areaX, ry), appshell::Rack::kLcdBg)) panelSeen = true;
    // The flash's amber rim along the item's lower edge.
    for (int x = item.x - 3; x < item.x + item.width + 3 && !flashSeen; ++x) {
      Pixel p = at(x - areaX, item.y + item.height);
      flashSeen = p.r > 200 && p.g > 130 && p.g < 210 && p.b < 120;
    }
    cairo_surface_destroy(png);
  }
  EXPECT_TRUE(panelSeen);
  EXPECT_TRUE(flashSeen);
}

TEST_F(SplashPanel, KeysReachItOnlyWhileItAsksOrShowsAFailure) {
  // Asking: Escape answers nothing, Return the right-hand choice.
  question = appcore::StartupQuestion::Make("Sunday copy", "FOH", t0.Add(30s));
  status = SplashMachine::Status::Starting();
  splash->Show(Engine(), [] {});
  ASSERT_TRUE(Pump([] { return PanelWindow() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(PanelWindow())); }));
  EXPECT_FALSE(gtk_window_get_accept_focus(PanelWindow()));
  Step(appshell::SplashController::kFrame);
  ASSERT_EQ(Phase(), K::kAsking);
  EXPECT_TRUE(gtk_window_get_accept_focus(PanelWindow()));
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(PanelWindow()))), "Tovanel: which console?");
  ASSERT_TRUE(Pump([] { return gtk_window_has_toplevel_focus(PanelWindow()); }));
  hands.Key(XK_Escape);
  hands.Key(XK_Return);
  ASSERT_TRUE(Pump([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(Phase(), K::kShowing);
  EXPECT_EQ(splash->machine.Get().StatusLine(), "Connecting to FOH\u2026");

  // A failure: a click shows it, Escape closes it, fading in place.
  splash.reset();
  ASSERT_TRUE(Pump([] { return PanelWindow() == nullptr; }));
  splash = std::make_unique<appshell::SplashController>(loop, desk);
  question.reset();
  status = SplashMachine::Status::Failed("The engine stopped (code 1)");
  splash->Show(Engine(), [] {});
  ASSERT_TRUE(Pump([] { return PanelWindow() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(PanelWindow())); }));
  GdkRectangle g = OnScreen(PanelWindow());
  hands.Click(g.x + g.width / 2, g.y + 20);
  ASSERT_TRUE(Pump([&] { return Phase() == K::kFailed; }));
  EXPECT_TRUE(gtk_window_get_accept_focus(PanelWindow()));
  ASSERT_TRUE(Pump([] { return gtk_window_has_toplevel_focus(PanelWindow()); }));
  hands.Key(XK_Escape);
  ASSERT_TRUE(Pump([&] { return !splash->Running(); }));
  EXPECT_EQ(desk.Pulses(), 0);
}

}  // namespace
}  // namespace tovanel::appgtk
