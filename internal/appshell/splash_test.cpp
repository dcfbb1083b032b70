// The splash: its view drawn into images and read by pixels, and its
// controller over a recording desktop on a fake clock.

#include "internal/appshell/splash.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "internal/appshell/splashview.h"
#include "internal/base/clock.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appshell {
namespace {

using namespace std::chrono_literals;
using appcore::Rect;
using appcore::SplashMachine;

// The fixture clock starts here too, so a deadline such as t0 plus 4 s can be compared exactly,
// with no real time involved.
const base::Time t0 = base::Time::FromUnix(1'780'000'000);
// Turns seconds, fractions and negatives included, into a time around t0. The countdown cases rely
// on the negative side: 31 s left of a question ending at At(30) means At(-1), one second before
// t0.
base::Time At(double s) {
  return t0.Add(std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s)));
}

// The view drawn into an image of its own size.
class Picture {
 public:
  // Draws once and keeps only the pixels. The cairo context goes first, and the flush must come
  // before the pixel memory is read directly, since cairo may still hold back pending drawing
  // until then.
  Picture(const SplashView& v, const SplashMachine& m, base::Time now, appcore::Size size) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(size.width), int(size.height));
    cairo_t* cr = cairo_create(surface_);
    v.Draw(cr, m, now, size);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  ~Picture() { cairo_surface_destroy(surface_); }
  // An RGB24 pixel is a native-endian 32-bit word with red in bits 16 to 23 and the top byte
  // unused. Rows are found by the stride because cairo may pad them. Coordinates are cut to whole
  // pixels, so 10.9 reads pixel 10.
  Colour At(double x, double y) const {
    auto* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    uint32_t px = *reinterpret_cast<uint32_t*>(data + int(y) * stride + int(x) * 4);
    return {((px >> 16) & 0xff) / 255.0, ((px >> 8) & 0xff) / 255.0, (px & 0xff) / 255.0};
  }
  // The tolerance of 0.02 allows 5 steps out of 255 per channel, enough for rounding in blends,
  // yet far less than the distance between the green, amber and unlit colours.
  bool Is(double x, double y, const Colour& c) const {
    Colour got = At(x, y);
    return std::abs(got.r - c.r) < 0.02 && std::abs(got.g - c.g) < 0.02 && std::abs(got.b - c.b) < 0.02;
  }

 private:
  cairo_surface_t* surface_;
};

// What the segments show: 'g' green, 'a' amber, '.' unlit, '?' anything else.
std::string Segments(const Picture& p, const std::vector<Rect>& rects) {
  std::string out;
  for (const auto& r : rects) {
    // The middle of a segment lies well inside its rounded corners, so the sample is plain fill
    // and not a blended edge.
    double x = r.MidX();
    double y = r.MidY();
    out += p.Is(x, y, Rack::kGreen) ? 'g' : p.Is(x, y, Rack::kAmber) ? 'a' : p.Is(x, y, Rack::kUnlit) ? '.' : '?';
  }
  return out;
}

// The lit count is rounded down: 1 s of 4 is a quarter of 24, so 6 segments. The odd 3.667 is just
// over the 22nd step (24 × 3.667 / 4 = 22.002), where 3.666 would still give 21. Segments 22 to 24
// light amber, and 9 s shows that the bar stays full.
TEST(SplashView, TheMeterFillsOver4Seconds) {
  SplashView v{.versionLine = "Version 0.9.1"};
  SplashMachine m(false, t0);
  struct Case {
    double at;
    std::string want;
  };
  const Case cases[] = {
      {0, "........................"},  {1, "gggggg.................."},  {2, "gggggggggggg............"},
      {3.5, "ggggggggggggggggggggg..."}, {3.667, "ggggggggggggggggggggga.."}, {4, "gggggggggggggggggggggaaa"},
      {9, "gggggggggggggggggggggaaa"},
  };
  for (const auto& c : cases) {
    auto layout = v.Lay(m, At(c.at));
    ASSERT_EQ(layout.meter.size(), 24u);
    // The image has exactly the height Lay answered, so Draw adds no centring offset and the
    // rectangles from Lay fall on the painted segments.
    Picture p(v, m, At(c.at), {SplashView::kWidth, layout.height});
    EXPECT_EQ(Segments(p, layout.meter), c.want) << c.at;
  }
}

TEST(SplashView, TheCountdownBarEmptiesFromTheRight) {
  SplashView v{.versionLine = "Version 0.9.1"};
  SplashMachine m(false, t0);
  auto q = appcore::StartupQuestion::Make("Sunday copy", "FOH", At(30));
  m.Ask(q, t0);
  struct Case {
    double left;
    int lit;
  };
  // Here the count is rounded up: 29.9 s left is 23.92 segments and shows 24, and 0.5 s left is
  // 0.4 and still shows one. The cases at 31 and -3 go beyond both ends and must give a full and
  // an empty bar.
  for (auto c : {Case{31, 24}, Case{29.9, 24}, Case{15, 12}, Case{0.5, 1}, Case{0, 0}, Case{-3, 0}}) {
    base::Time now = At(30 - c.left);
    auto layout = v.Lay(m, now);
    ASSERT_EQ(layout.countdown.size(), 24u);
    Picture p(v, m, now, {SplashView::kWidth, layout.height});
    EXPECT_EQ(Segments(p, layout.countdown), std::string(c.lit, 'a') + std::string(24 - c.lit, '.')) << c.left;
  }
  // The two choices, Return on the right one, nothing on Escape.
  auto layout = v.Lay(m, t0);
  ASSERT_EQ(layout.buttons.size(), 2u);
  EXPECT_EQ(layout.buttons[1].button, SplashView::Button::kConnect);
  // With 440 across, each choice gets (380 - 10) / 2 = 185. Widths are compared with a tolerance
  // because they are floating point.
  EXPECT_NEAR(layout.buttons[0].rect.width, layout.buttons[1].rect.width, 1e-9);
  EXPECT_GE(layout.buttons[0].rect.height, 64);
  EXPECT_EQ(SplashView::ReturnKey(m), SplashView::Button::kConnect);
  EXPECT_EQ(SplashView::EscapeKey(m), std::nullopt);
}

TEST(SplashView, FailureBlockAndKeys) {
  SplashView v{.versionLine = "Version 0.9.1"};
  SplashMachine m(false, t0);
  // The 600 letters hold no space, so the message can only wrap by breaking inside the word. The
  // clock stays at t0, so the failed status and the click after it bring up the failure block, not
  // the passing of time.
  m.Update(SplashMachine::Status::Failed(std::string(600, 'x')));
  m.Click(false, false);
  auto layout = v.Lay(m, t0);
  ASSERT_EQ(layout.buttons.size(), 3u);
  EXPECT_EQ(layout.buttons[0].button, SplashView::Button::kSelfCheck);
  EXPECT_EQ(layout.buttons[2].button, SplashView::Button::kTryAgain);
  // The row is computed from right to left in the view, so this checks that the list still comes
  // back from left to right.
  EXPECT_LT(layout.buttons[0].rect.x, layout.buttons[1].rect.x);
  EXPECT_EQ(SplashView::ReturnKey(m), SplashView::Button::kTryAgain);
  EXPECT_EQ(SplashView::EscapeKey(m), SplashView::Button::kClose);
  // A long message wraps and the panel grows to hold it.
  SplashMachine shortOne(false, t0);
  shortOne.Update(SplashMachine::Status::Failed("x"));
  shortOne.Click(false, false);
  EXPECT_GT(layout.height, v.Lay(shortOne, t0).height + 20);
}

// Two heights show that the lower screws move with the bottom edge. Index 3 is the bottom right
// one.
TEST(SplashView, FaceplateScrewsFollowTheCorners) {
  SplashView v;
  SplashMachine m(false, t0);
  for (appcore::Size size : {appcore::Size{440, 200}, appcore::Size{440, 420}}) {
    auto screws = SplashView::Screws(size);
    ASSERT_EQ(screws.size(), 4u);
    EXPECT_EQ(screws[3], (std::pair<double, double>{size.width - 12, size.height - 12}));
    Picture p(v, m, t0, size);
    for (auto [x, y] : screws) {
      // The screw's light upper left against the plate around it.
      Colour c = p.At(x - 2, y - 2);
      // Two up and two left of the centre is inside the radius of 4 and clear of the dark slot.
      // The screw's gradient is about 0.37 there, while the plate's red is at most 43 / 255, about
      // 0.17.
      EXPECT_GT(c.r, 0.3) << x << "," << y;
      // Seven up is outside the screw, so the plate's own gradient must show again.
      EXPECT_TRUE(p.Is(x, y - 7, Rack::kPlateHi) || p.At(x, y - 7).r < 0.22) << x << "," << y;
    }
  }
  EXPECT_EQ(Rack::kLcd, (Colour{1.0, 179 / 255.0, 71 / 255.0}));
  EXPECT_EQ(Rack::kUnlit, (Colour{11 / 255.0, 12 / 255.0, 14 / 255.0}));
}

TEST(SplashSetting, OnUnlessAFalseTruthValue) {
  EXPECT_TRUE(SplashSetting::On(std::nullopt));
  EXPECT_TRUE(SplashSetting::On(true));
  EXPECT_FALSE(SplashSetting::On(false));
}

// A desktop that records what the splash asks of it.
class FakeDesktop : public SplashDesktop {
 public:
  // Writes into the desktop's log and not one of its own, so the entries outlive the panel and
  // keep their order relative to the desktop's calls.
  struct Panel : SplashPanel {
    FakeDesktop& d;
    Rect frame;
    explicit Panel(FakeDesktop& desk, Rect f) : d(desk), frame(f) {}
    Rect Frame() const override { return frame; }
    void SetCanKey(bool can) override { d.log.push_back(can ? "can key" : "no key"); }
    void SetLabel(const std::string& l) override { d.log.push_back("label " + l); }
    void MakeKeyAndFront() override { d.log.push_back("key"); }
    // Not logged, like Redraw, so that log.back() still names the last notable event after many
    // frames.
    void SetFrame(const Rect& f) override { frame = f; }
    void Redraw() override { ++d.redraws; }
    // Only notes which way the splash leaves and keeps the callback. Nothing finishes until a test
    // calls collapseDone, which lets it look at the state between the start and the end of the
    // animation.
    void Collapse(const std::optional<Rect>& target, base::Duration, std::function<void()> done) override {
      d.log.push_back(target ? "shrink" : "fade");
      d.collapseDone = std::move(done);
    }
    void Close() override { d.log.push_back("close"); }
  };
  std::unique_ptr<SplashPanel> MakePanel(const Rect& frame, SplashController&) override {
    log.push_back("panel");
    return std::make_unique<Panel>(*this, frame);
  }
  std::optional<std::pair<Rect, Rect>> MainScreen() override { return screen; }
  std::vector<Rect> Screens() override { return {{0, 0, 1920, 1080}}; }
  std::optional<Rect> StatusItem() override { return statusItem; }
  bool ReduceMotion() override { return false; }
  void Pulse(const Rect&) override { log.push_back("pulse"); }
  void Activate() override { log.push_back("activate"); }

  std::vector<std::string> log;
  int redraws = 0;
  std::function<void()> collapseDone;
  std::optional<Rect> statusItem;
  // The whole screen comes first and the visible part second, 24 less in height. Centring uses the
  // second, the recorded area the first.
  std::optional<std::pair<Rect, Rect>> screen = std::pair{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1056}};
};

// A recorder that notes its area and its stop.
struct FakeRecorder : FrameRecorder {
  // Shared with the test, so that the counts can still be read after the recorder is destroyed.
  // Counting stops and destructions apart shows that both happened.
  struct Log {
    std::vector<Rect> areas;
    int stops = 0;
    int gone = 0;
  };
  std::shared_ptr<Log> log;
  explicit FakeRecorder(std::shared_ptr<Log> l) : log(std::move(l)) {}
  ~FakeRecorder() override { ++log->gone; }
  void Stop() override { ++log->stops; }
};

class SplashControllerTest : public ::testing::Test {
 protected:
  // The clock is set and handed to the loop before the thread starts, so the loop never runs
  // without it. From then on the splash belongs to the loop's thread, and tests reach it through
  // loop.Call or On.
  void SetUp() override {
    clock.Set(t0);
    loop.clock = &clock;
    main = std::jthread([this](std::stop_token st) { loop.Serve(st); });
  }
  // The splash is destroyed on the loop's thread, while the loop can still serve the call.
  // Stopping the loop first would leave nobody to run it.
  void TearDown() override {
    loop.Call([&] { splash.reset(); });
    main.request_stop();
    main.join();
  }
  void Make() {
    loop.Call([&] { splash = std::make_unique<SplashController>(loop, desktop); });
  }
  // The callbacks read the fixture's fields when they are called, so a test steers the splash by
  // assigning status or question. In answers, false means connect and true means stay.
  SplashController::Source Engine() {
    return {[this] { return status; }, [this] { return question; }, [this](bool stay) { answers.push_back(stay); },
            [this] { ++restarts; }};
  }
  // Runs the frames of d, one at a time.
  void Frames(base::Duration d) {
    // Waits until the loop has set its next timer before each advance, so no frame is skipped or
    // merged with another. A span that isn't a multiple of kFrame runs over by less than one
    // frame. A failed ASSERT leaves this helper only, not the test.
    for (auto left = d; left > base::Duration::zero(); left -= SplashController::kFrame) {
      ASSERT_TRUE(clock.BlockUntilDeadlineWithin(SplashController::kFrame));
      clock.Advance(SplashController::kFrame);
    }
    // An empty call is a barrier: it returns once the loop has got through the work queued before
    // it.
    loop.Call([] {});
  }
  template <class F>
  auto On(F fn) {
    // The result is made empty first and assigned on the loop's thread, so its type needs a
    // default constructor and assignment. The caller gets its own copy to compare.
    decltype(fn()) out{};
    loop.Call([&] { out = fn(); });
    return out;
  }

  base::FakeClock clock;
  appcore::MainLoop loop;
  std::jthread main;
  FakeDesktop desktop;
  std::unique_ptr<SplashController> splash;
  SplashMachine::Status status = SplashMachine::Status::Connected("FOH");
  std::optional<appcore::StartupQuestion> question;
  std::vector<bool> answers;
  int restarts = 0;
};

TEST_F(SplashControllerTest, ASecondShowChangesNothing) {
  Make();
  int first = 0, second = 0;
  loop.Call([&] {
    splash->Show(Engine(), [&] { ++first; });
    splash->Show(Engine(), [&] { ++second; });
    // Calls the self-check action given to Show, which tells the two apart: only the first Show's
    // action may run.
    splash->OpenSelfCheck();
  });
  EXPECT_EQ(std::count(desktop.log.begin(), desktop.log.end(), "panel"), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST_F(SplashControllerTest, LeavesAfter4SecondsThenRunsTheWelcomeAndWaitingWorkInOrder) {
  Make();
  std::vector<std::string> ran;
  loop.Call([&] {
    splash->Show(Engine(), [] {});
    splash->FirstRun([&] { ran.push_back("welcome"); });
    splash->AfterSplash([&] { ran.push_back("one"); });
    splash->AfterSplash([&] { ran.push_back("two"); });
  });
  // Centred in the screen's visible frame.
  Rect f = On([&] { return splash->Panel()->Frame(); });
  // (1920 - 440) / 2 = 740. The next line divides up 1056 and not 1080, which proves that the
  // visible frame is used.
  EXPECT_EQ(f.x, 740);
  EXPECT_EQ(f.y, std::round((1056 - f.height) / 2));
  // The checks at 3.9 s and 4.1 s stand on either side of the 4 s limit, with room for Frames to
  // run over by part of a frame.
  Frames(3900ms);
  EXPECT_EQ(On([&] { return splash->machine.Get().phase().kind; }), SplashMachine::Phase::Kind::kShowing);
  Frames(200ms);
  EXPECT_EQ(desktop.log.back(), "fade");  // no status item here
  // The welcome waits for the end of the animation, not for its start.
  loop.Call([&] { desktop.collapseDone(); });
  EXPECT_EQ(On([&] { return ran; }), std::vector<std::string>{"welcome"});
  EXPECT_FALSE(On([&] { return splash->Running(); }));
  // The held work 0.7 s later, in order.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(700ms));
  clock.Advance(700ms);
  loop.Call([] {});
  EXPECT_EQ(On([&] { return ran; }), (std::vector<std::string>{"welcome", "one", "two"}));
  // Idle: soon, not inside the call.
  loop.Call([&] {
    splash->AfterSplash([&] { ran.push_back("idle"); });
    // Still 3 inside the call: even when idle, the work is queued and not run from within
    // AfterSplash, so a caller isn't re-entered.
    EXPECT_EQ(ran.size(), 3u);
  });
  EXPECT_EQ(On([&] { return ran.back(); }), "idle");
}

TEST_F(SplashControllerTest, AClickLeavesAtOnceAndShrinksIntoTheStatusItem) {
  // Having a place to shrink into is what turns the "fade" of the other tests into "shrink".
  desktop.statusItem = Rect{1800, 1058, 30, 22};
  Make();
  loop.Call([&] { splash->Show(Engine(), [] {}); });
  Frames(100ms);
  loop.Call([&] { splash->Click(10, 10); });
  EXPECT_EQ(desktop.log.back(), "shrink");
  loop.Call([&] { desktop.collapseDone(); });
  // The order matters: the panel is closed first and the status item pulses after it.
  EXPECT_EQ(desktop.log[desktop.log.size() - 2], "close");
  EXPECT_EQ(desktop.log.back(), "pulse");
}

TEST_F(SplashControllerTest, TheQuestionIsAskedAndAnswered) {
  Make();
  question = appcore::StartupQuestion::Make("Sunday copy", "FOH", t0.Add(30s));
  // Replaces the fixture's default, Connected, before Show can read it.
  status = SplashMachine::Status::Starting();
  loop.Call([&] { splash->Show(Engine(), [] {}); });
  Frames(100ms);
  EXPECT_EQ(On([&] { return splash->machine.Get().phase().kind; }), SplashMachine::Phase::Kind::kAsking);
  EXPECT_NE(std::find(desktop.log.begin(), desktop.log.end(), "label Tovanel: which console?"), desktop.log.end());
  // A click while asking does not collapse it; Escape does nothing; Return connects.
  loop.Call([&] {
    splash->Click(1, 1);
    splash->Key(false);
  });
  EXPECT_EQ(On([&] { return splash->machine.Get().phase().kind; }), SplashMachine::Phase::Kind::kAsking);
  loop.Call([&] { splash->Key(true); });
  loop.Call([] {});
  // Exactly one answer: Return picked the connect button, which reports stay as false, and neither
  // the click nor Escape before it sent anything.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(On([&] { return splash->machine.Get().StatusLine(); }), "Connecting to FOH\u2026");
}

TEST_F(SplashControllerTest, AQuestionAfterTheSplashWentBringsItBack) {
  Make();
  loop.Call([&] {
    splash->Show(Engine(), [] {});
    splash->Click(1, 1);
    // The whole visit, from show to the end of the collapse, happens in one call, so the clock
    // hasn't moved and no frame was needed.
    desktop.collapseDone();
  });
  question = appcore::StartupQuestion::Make("", "", t0.Add(30s));
  loop.Call([&] { splash->Ask(Engine()); });
  Frames(100ms);
  // Two panels: the splash makes a new one for the question and doesn't revive the closed one.
  EXPECT_EQ(std::count(desktop.log.begin(), desktop.log.end(), "panel"), 2);
  EXPECT_EQ(On([&] { return splash->machine.Get().phase().kind; }), SplashMachine::Phase::Kind::kAsking);
}

TEST_F(SplashControllerTest, AFailureOffersASecondTry) {
  Make();
  status = SplashMachine::Status::Failed("The engine stopped (code 1)");
  loop.Call([&] { splash->Show(Engine(), [] {}); });
  loop.Call([&] { splash->Click(1, 1); });
  EXPECT_EQ(On([&] { return splash->machine.Get().phase().kind; }), SplashMachine::Phase::Kind::kFailed);
  // The failure block has buttons for Return and Escape, so the panel must be allowed to take the
  // keyboard.
  EXPECT_NE(std::find(desktop.log.begin(), desktop.log.end(), "can key"), desktop.log.end());
  loop.Call([&] { splash->Key(true); });  // Return: Try again
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(On([&] { return splash->machine.Get().phase().kind; }), SplashMachine::Phase::Kind::kShowing);
  // No frame has run in this test, so the clock is still at t0 and a full 4 s counted from the
  // retry ends at t0 + 4 s.
  EXPECT_EQ(On([&] { return splash->machine.Get().deadline(); }), t0.Add(4s));
  loop.Call([&] {
    splash->Click(1, 1);
    splash->Key(false);  // Escape: Close
  });
  EXPECT_EQ(desktop.log.back(), "fade");
}

// The splash is measured upwards from the bottom of the screen, the area downwards from its top.
// In the first case the left edge is 740 - 20 = 720, the width runs to the screen's right edge,
// 1920 - 720 = 1200, and the height is 1080 - 448 + 120 = 752. The second case shows that nothing
// is clamped: x is -20 and 920 is more than the screen's 800.
TEST(SplashCapture, FromTheScreensTopTo120BelowTheSplash) {
  struct Case {
    Rect splash, screen, want;
  };
  const Case cases[] = {
      // Centred on a 1920 × 1080 screen.
      {{740, 448, 440, 160}, {0, 0, 1920, 1080}, {720, 0, 1200, 752}},
      // Near the bottom left of a smaller one.
      {{0, 0, 440, 300}, {0, 0, 1280, 800}, {-20, 0, 1300, 920}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplashController::CaptureArea(c.splash, c.screen), c.want);
}

TEST_F(SplashControllerTest, FramesAreRecordedUntil16TicksAfterTheSplashWent) {
  testkit::TempDir tmp{"splash-frames"};
  auto log = std::make_shared<FakeRecorder::Log>();
  Make();
  loop.Call([&] {
    // Folder and recorder are set before Show, because recording starts there.
    splash->framesFolder = tmp.Path("frames/run 1");
    splash->recorder = [log](const std::string&, const Rect& area) {
      log->areas.push_back(area);
      return std::make_unique<FakeRecorder>(log);
    };
    splash->Show(Engine(), [] {});
  });
  // The folder is made with its parents; the area is the splash's.
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("frames/run 1")));
  Rect f = On([&] { return splash->Panel()->Frame(); });
  EXPECT_EQ(log->areas, std::vector<Rect>{SplashController::CaptureArea(f, {0, 0, 1920, 1080})});
  // Recording goes on while the splash shows and 16 ticks after it went.
  Frames(1s);
  loop.Call([&] {
    splash->Click(1, 1);
    desktop.collapseDone();
  });
  // Fifteen ticks, one short of the limit, must leave the recorder running. The sixteenth, after
  // the barrier, stops it. Waiting for the timer before each advance keeps two ticks from falling
  // together.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(SplashController::kRecordTick));
    clock.Advance(SplashController::kRecordTick);
  }
  loop.Call([] {});
  EXPECT_TRUE(On([&] { return splash->Recording(); }));
  EXPECT_EQ(log->stops, 0);
  clock.Advance(SplashController::kRecordTick);
  loop.Call([] {});
  EXPECT_FALSE(On([&] { return splash->Recording(); }));
  EXPECT_EQ(log->stops, 1);
  EXPECT_EQ(log->gone, 1);  // its thread joined
}

TEST_F(SplashControllerTest, NothingIsRecordedWithoutAFolderOrAScreen) {
  testkit::TempDir tmp{"splash-frames"};
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    bool screen;
    bool folderMade;
  };
  const Case cases[] = {
      {"unset", std::nullopt, true, false},
      {"empty", "", true, false},
      {"no screen", tmp.Path("shots"), false, true},
  };
  for (const auto& c : cases) {
    // The fixture's desktop is shared by all the cases, so the screen is set anew for each one.
    desktop.screen.reset();
    if (c.screen) desktop.screen = std::pair{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}};
    auto log = std::make_shared<FakeRecorder::Log>();
    Make();
    loop.Call([&] {
      splash->framesFolder = c.folder;
      splash->recorder = [log](const std::string&, const Rect& area) {
        log->areas.push_back(area);
        return std::make_unique<FakeRecorder>(log);
      };
      splash->Show(Engine(), [] {});
    });
    EXPECT_TRUE(log->areas.empty()) << c.name;
    EXPECT_FALSE(On([&] { return splash->Recording(); })) << c.name;
    if (c.folder && !c.folder->empty()) {
      EXPECT_EQ(std::filesystem::is_directory(*c.folder), c.folderMade) << c.name;
    }
    // Ends this case's splash on the loop's thread before the next Make replaces it.
    loop.Call([&] { splash.reset(); });
  }
}

// The loop here is never served: Fit only measures, so it can be called straight from the test's
// thread. The controller is declared last and so destroyed before the loop and desktop it was
// given.
TEST(SplashGrowth, FitIs440WideAnd160High) {
  base::FakeClock clock;
  appcore::MainLoop loop;
  loop.clock = &clock;
  FakeDesktop d;
  SplashController s(loop, d);
  auto size = s.Fit();
  EXPECT_EQ(size.width, 440);
  EXPECT_GE(size.height, 160);
  // A whole number, so that the panel ends on a pixel edge.
  EXPECT_EQ(size.height, std::ceil(size.height));
}

}  // namespace
}  // namespace tovanel::appshell
