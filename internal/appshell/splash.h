#pragma once
// The start-up splash on screen: one controller per app shows the splash
// view in an undecorated panel while the engine starts, steps the splash
// machine 30 times a second against the engine, hands the answer to the
// start-up question to the engine, offers a second try after a failure,
// holds back work until the splash has gone, and finally shrinks it into
// the status item (or fades it) with a flash of the item.
//
//   SplashController splash(loop, desktop);
//   splash.Show(engine, openSelfCheck);                  // ignored while one runs
//   splash.AfterSplash([&] { selfCheckPopUp(); });       // 0.7 s after it went
//   engine->ask = [&](Engine& e) { splash.Ask(e); };     // a question brings it back
//
// The desktop (SplashDesktop) gives the panel, the screens and the status
// item; the GTK form is in internal/appgtk. Main loop only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/published.h"
#include "internal/appcore/splash.h"
#include "internal/appshell/splashview.h"

namespace tovanel::appengine {
class Engine;
}

namespace tovanel::appshell {

class SplashController;

// The panel the splash is drawn in.
class SplashPanel {
 public:
  virtual ~SplashPanel() = default;
  virtual appcore::Rect Frame() const = 0;
  // Takes keys (and becomes key) only while asking or failed.
  virtual void SetCanKey(bool can) = 0;
  virtual void SetLabel(const std::string& label) = 0;
  virtual void MakeKeyAndFront() = 0;
  virtual void SetFrame(const appcore::Rect& frame) = 0;
  // Draws the view again.
  virtual void Redraw() = 0;
  // Shrinks the panel into target (fading it to 0.2), or fades it out in
  // place without one, over d; then done, on the main loop.
  virtual void Collapse(const std::optional<appcore::Rect>& target, base::Duration d, std::function<void()> done) = 0;
  virtual void Close() = 0;
};

class SplashDesktop {
 public:
  virtual ~SplashDesktop() = default;
  // A panel at frame showing controller's view; clicks and keys go to it.
  virtual std::unique_ptr<SplashPanel> MakePanel(const appcore::Rect& frame, SplashController& controller) = 0;
  // The screen the splash opens on: its frame and visible frame; none
  // without a screen.
  virtual std::optional<std::pair<appcore::Rect, appcore::Rect>> MainScreen() = 0;
  virtual std::vector<appcore::Rect> Screens() = 0;
  // The status item's rectangle, when the desktop shows one.
  virtual std::optional<appcore::Rect> StatusItem() = 0;
  virtual bool ReduceMotion() = 0;
  // The status item's amber flash at rect.
  virtual void Pulse(const appcore::Rect& rect) = 0;
  virtual void Activate() = 0;
};

// Records the splash on screen as numbered pictures, a test aid started by
// Show when a frames folder is set (TOVANEL_SPLASH_FRAMES). Its capture
// runs on a thread of its own; the controller stops it 16 ticks of 0.1 s
// after the splash has gone (past the status item's flash) and destroying
// it joins that thread.
class FrameRecorder {
 public:
  virtual ~FrameRecorder() = default;
  virtual void Stop() = 0;
};

class SplashController {
 public:
  static constexpr double kWidth = SplashView::kWidth;
  static constexpr base::Duration kFrame = std::chrono::microseconds(33'333);
  static constexpr base::Duration kAfter = std::chrono::milliseconds(700);
  static constexpr base::Duration kRecordTick = std::chrono::milliseconds(100);
  static constexpr int kRecordTail = 16;

  SplashController(appcore::MainLoop& loop, SplashDesktop& desktop);
  ~SplashController();

  // ---- Collaborators ----
  std::string versionLine;
  // What follows the splash on a first run (the welcome).
  std::function<void()> then;
  // The folder frames are recorded into; none or empty for no recording.
  // Read from TOVANEL_SPLASH_FRAMES when the controller is made.
  std::optional<std::string> framesFolder;
  // Makes the recorder for a folder and the area to capture (CaptureArea);
  // the GTK layer's captures the X screen. Unset records nothing.
  std::function<std::unique_ptr<FrameRecorder>(const std::string& folder, const appcore::Rect& area)> recorder;
  // What the engine reports, read every frame; set by Show from the Engine.
  struct Source {
    std::function<appcore::SplashMachine::Status()> status;
    std::function<std::optional<appcore::StartupQuestion>()> question;
    std::function<void(bool stay)> answer;
    std::function<void()> restart;
  };

  // ---- Published ----
  appcore::Published<appcore::SplashMachine> machine;
  appcore::Published<base::Time> now;

  bool Running() const { return running_; }
  bool Recording() const { return recording_ != nullptr; }
  SplashPanel* Panel() { return panel_.get(); }
  const SplashView& View() const { return view_; }

  void Show(std::shared_ptr<appengine::Engine> engine, std::function<void()> openSelfCheck);
  void Show(Source source, std::function<void()> openSelfCheck);
  // On a first run the welcome follows the splash.
  void FirstRun(std::function<void()> welcome);
  void Ask(std::shared_ptr<appengine::Engine> engine);
  void Ask(Source source);
  void AfterSplash(std::function<void()> fn);

  // The view's buttons and keys.
  void Answer(bool stay);
  void TryAgain();
  void Close();
  void OpenSelfCheck();
  void Press(SplashView::Button b);
  void Key(bool returnKey);
  // A click on the panel at (x, y), y downwards from its top.
  void Click(double x, double y);

  // The panel's size for the content now: 440 wide, 160 high at least.
  appcore::Size Fit() const;

  // What the recorder captures of a splash at frame on the main screen, y
  // downwards from the screen's top left: from the top of the screen (the
  // status item) to 120 below the splash, from 20 left of it to the
  // screen's right edge, so the whole way into the status item is inside.
  static appcore::Rect CaptureArea(const appcore::Rect& splash, const appcore::Rect& mainScreen);

 private:
  void tick();
  void apply(const appcore::SplashMachine::Phase& p);
  void resize();
  struct Targets {
    appcore::Rect splash;
    appcore::Rect icon;
  };
  std::optional<Targets> target();
  void collapse(const appcore::SplashMachine::Collapse& c);
  void finish();
  void recordFrames(const std::string& folder, const appcore::Rect& frame);
  void stopRecording();
  template <class F>
  void step(F fn);

  appcore::MainLoop& loop_;
  SplashDesktop& desktop_;
  SplashView view_;
  std::optional<Source> source_;
  std::function<void()> openSelfCheck_;
  std::unique_ptr<SplashPanel> panel_;
  std::optional<appcore::MainLoop::TimerID> timer_;
  bool running_ = false;
  bool collapsing_ = false;
  std::vector<std::function<void()>> waiting_;
  std::unique_ptr<FrameRecorder> recording_;
  std::optional<appcore::MainLoop::TimerID> recordTimer_;
  int recordTicks_ = 0;  // ticks since the splash went
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tovanel::appshell
