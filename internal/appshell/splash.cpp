/*
 * Runs the start-up splash from its opening to the work held back behind it. Show publishes a new
 * SplashMachine, makes the panel and starts a timer; each tick feeds the engine's status and
 * question to the machine, and apply turns the resulting phase into panel calls. Clicks, keys and
 * answers change the same machine. A collapse ends in finish, which frees the panel and releases
 * the waiting work. Callbacks that use the controller hold a weak alive_, so one that arrives late
 * does nothing.
 */
#include "internal/appshell/splash.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "internal/appengine/engine.h"

namespace tovanel::appshell {

using appcore::Rect;
using appcore::SplashMachine;
using K = SplashMachine::Phase::Kind;

namespace {

// Holds the engine weakly, so a splash does not keep it alive. Once it is gone the status reads as
// starting, there is no question, and answers and restarts do nothing.
SplashController::Source splashFrom(const std::shared_ptr<appengine::Engine>& engine) {
  std::weak_ptr<appengine::Engine> e = engine;
  return {
      [e] { return e.lock() ? e.lock()->SplashStatus() : SplashMachine::Status::Starting(); },
      [e]() -> std::optional<appcore::StartupQuestion> {
        auto en = e.lock();
        return en ? en->startupQuestion.Get() : std::nullopt;
      },
      [e](bool stay) {
        if (auto en = e.lock()) en->AnswerStartup(stay);
      },
      [e] {
        if (auto en = e.lock()) en->Restart();
      },
  };
}

}  // namespace

SplashController::SplashController(appcore::MainLoop& loop, SplashDesktop& desktop)
    : loop_(loop), desktop_(desktop) {
  if (const char* frames = std::getenv("TOVANEL_SPLASH_FRAMES")) framesFolder = frames;
  now.Set(loop_.Clock().Now());
}

SplashController::~SplashController() {
  *alive_ = false;
  if (timer_) loop_.Cancel(*timer_);
  stopRecording();
}

void SplashController::Show(std::shared_ptr<appengine::Engine> engine, std::function<void()> openSelfCheck) {
  Show(splashFrom(engine), std::move(openSelfCheck));
}

void SplashController::Ask(std::shared_ptr<appengine::Engine> engine) { Ask(splashFrom(engine)); }

void SplashController::Show(Source source, std::function<void()> openSelfCheck) {
  if (running_) return;
  running_ = true;
  source_ = std::move(source);
  openSelfCheck_ = std::move(openSelfCheck);
  base::Time t = loop_.Clock().Now();
  now.Update(t);
  SplashMachine m(false, t);
  // The first status goes in before the panel is made, so that Fit sizes it for what the engine
  // already reports.
  if (source_->status) m.Update(source_->status());
  machine.Set(m);
  view_.versionLine = versionLine;
  appcore::Size size = Fit();
  Rect frame{0, 0, size.width, size.height};
  if (auto screen = desktop_.MainScreen()) frame = appcore::SplashGeometry::Centered(size, screen->second);
  panel_ = desktop_.MakePanel(frame, *this);
  std::weak_ptr<bool> alive = alive_;
  timer_ = loop_.Every(kFrame, kFrame, [this, alive] {
    if (alive.lock()) tick();
  });
  if (framesFolder && !framesFolder->empty()) recordFrames(*framesFolder, frame);
}

Rect SplashController::CaptureArea(const Rect& splash, const Rect& mainScreen) {
  // Splash frames have y upwards, the capture y downwards. A splash at (500, 370) on a 1440 by 900
  // screen at the origin gives x 480, width 1440 - 500 + 20 = 960 and height 900 - 370 + 120 =
  // 650.
  return {splash.x - 20, 0, mainScreen.MaxX() - splash.x + 20, mainScreen.MaxY() - splash.y + 120};
}

void SplashController::recordFrames(const std::string& folder, const Rect& frame) {
  // A failure here shows as frames that are not written.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto screen = desktop_.MainScreen();
  if (!screen || !recorder) return;
  recordTicks_ = 0;
  // A splash that comes back while the last one's tail is recorded goes on
  // in the same recording: one capture at a time into the folder.
  if (recording_) return;
  recording_ = recorder(folder, CaptureArea(frame, screen->first));
  if (!recording_) return;
  std::weak_ptr<bool> alive = alive_;
  recordTimer_ = loop_.Every(kRecordTick, kRecordTick, [this, alive] {
    // Ticks count only while no splash runs, so the recording ends about 1.6 s after the last one
    // went.
    if (!alive.lock() || running_) return;
    if (++recordTicks_ >= kRecordTail) stopRecording();
  });
}

void SplashController::stopRecording() {
  if (recordTimer_) loop_.Cancel(*recordTimer_);
  recordTimer_.reset();
  if (!recording_) return;
  recording_->Stop();
  recording_.reset();
}

void SplashController::Ask(Source source) {
  // While a splash runs, tick reads the question itself. Otherwise a new one opens, with the
  // self-check opener kept from the last Show.
  if (running_) return;
  Show(std::move(source), openSelfCheck_ ? openSelfCheck_ : [] {});
}

void SplashController::FirstRun(std::function<void()> welcome) {
  // Call it after Show, which publishes a new machine and would lose this flag.
  step([](SplashMachine& m) { m.setFirstRun(true); });
  then = std::move(welcome);
}

template <class F>
void SplashController::step(F fn) {
  SplashMachine m = machine.Get();
  fn(m);
  machine.Update(std::move(m));
}

void SplashController::tick() {
  base::Time t = loop_.Clock().Now();
  now.Update(t);
  if (source_) {
    SplashMachine m = machine.Get();
    if (source_->status) m.Update(source_->status());
    auto before = m.phase();
    m.Ask(source_->question ? source_->question() : std::nullopt, t);
    machine.Update(m);
    const auto& after = machine.Get().phase();
    // Only a change of phase acts, and a question that follows another question does not: the
    // panel was brought to the front already and would take the focus again.
    if (!(after == before) && !(before.kind == K::kAsking && after.kind == K::kAsking)) {
      apply(after);
      resize();
    }
  }
  // A deadline equal to t counts as reached. machine is read again since the question above may
  // have changed the phase.
  if (machine.Get().phase().kind == K::kShowing && !(t < machine.Get().deadline())) {
    bool reduce = desktop_.ReduceMotion();
    bool icon = target().has_value();
    SplashMachine m = machine.Get();
    auto p = m.Tick(t, reduce, icon);
    machine.Update(m);
    apply(p);
  }
  // apply may have ended the splash already, if the panel's Collapse called done at once.
  if (panel_) panel_->Redraw();
}

void SplashController::apply(const SplashMachine::Phase& p) {
  if (!panel_) return;
  switch (p.kind) {
    case K::kAsking:
      panel_->SetCanKey(true);
      panel_->SetLabel("Tovanel: which console?");
      desktop_.Activate();
      panel_->MakeKeyAndFront();
      break;
    case K::kFailed:
      resize();
      panel_->SetCanKey(true);
      desktop_.Activate();
      panel_->MakeKeyAndFront();
      break;
    case K::kCollapsing:
      collapse(p.collapse);
      break;
    case K::kShowing:
    case K::kDone:
      break;
  }
}

appcore::Size SplashController::Fit() const {
  double h = view_.Lay(machine.Get(), now.Get(), kWidth).height;
  return {kWidth, std::ceil(std::max(h, SplashView::kMinHeight))};
}

void SplashController::resize() {
  if (!panel_) return;
  std::weak_ptr<bool> alive = alive_;
  // On the next turn, once the content has changed.
  loop_.Post([this, alive] {
    // The panel may have gone or begun to collapse since the post, and a new frame would fight the
    // shrinking.
    if (!alive.lock() || !panel_ || collapsing_) return;
    appcore::Size size = Fit();
    Rect f = panel_->Frame();
    // Keeps the centre: a panel of 440 by 160 at (500, 370) that grows to 220 high moves to (500,
    // 340).
    Rect next{std::round(f.MidX() - size.width / 2), std::round(f.MidY() - size.height / 2), size.width, size.height};
    if (!(next == f)) panel_->SetFrame(next);
    panel_->Redraw();
  });
}

std::optional<SplashController::Targets> SplashController::target() {
  if (!panel_) return std::nullopt;
  auto main = desktop_.MainScreen();
  Rect frame = panel_->Frame();
  std::optional<std::pair<Rect, Rect>> screen;
  for (const auto& s : desktop_.Screens()) {
    if (!screen && s.Contains(frame.MidX(), frame.MidY())) screen = std::pair{s, s};
  }
  if (main && (!screen || screen->first == main->first)) screen = main;
  if (!screen) return std::nullopt;
  auto icon = desktop_.StatusItem();
  if (!icon) return std::nullopt;
  std::optional<Rect> iconScreen;
  for (const auto& s : desktop_.Screens()) {
    if (!iconScreen && s.Contains(icon->MidX(), icon->MidY())) iconScreen = s;
  }
  // The strip above the visible frame: 900 - 876 = 24. Where the visible frame is the whole frame,
  // as for a screen other than the main one, this is 0 and 24 is used.
  double bar = screen->first.MaxY() - screen->second.MaxY();
  if (bar <= 0) bar = 24;
  auto splash = appcore::SplashGeometry::Target(icon, iconScreen, screen->first, {frame.width, frame.height}, bar);
  if (!splash) return std::nullopt;
  // The flash has the icon's own size, centred on the target: a centre of (1300, 888) and a 22 by
  // 22 icon give (1289, 877, 22, 22).
  return Targets{*splash, Rect{splash->MidX() - icon->width / 2, splash->MidY() - icon->height / 2, icon->width,
                               icon->height}};
}

void SplashController::collapse(const SplashMachine::Collapse& c) {
  if (!panel_ || collapsing_) return;
  collapsing_ = true;
  std::optional<Targets> targets;
  // A plain fade needs no place on screen; a fade with a pulse still needs the icon's.
  if (!(c.style == SplashMachine::Style::kFade && !c.pulse)) targets = target();
  std::optional<Rect> to;
  if (c.style == SplashMachine::Style::kToIcon && targets) to = targets->splash;
  std::weak_ptr<bool> alive = alive_;
  bool pulse = c.pulse;
  panel_->Collapse(to, SplashMachine::kCollapseDuration, [this, alive, pulse, targets] {
    if (!alive.lock()) return;
    if (panel_) panel_->Close();
    if (pulse && targets) desktop_.Pulse(targets->icon);
    // finish destroys the panel from inside its own done, so a SplashPanel must not use itself
    // after calling done.
    finish();
  });
}

void SplashController::finish() {
  if (timer_) loop_.Cancel(*timer_);
  timer_.reset();
  panel_.reset();
  // Cleared before welcome runs, so that it can show a splash or call AfterSplash as if none were
  // up.
  running_ = false;
  collapsing_ = false;
  auto welcome = std::exchange(then, nullptr);
  SplashMachine m = machine.Get();
  auto after = m.Collapsed();
  machine.Update(m);
  if (after == SplashMachine::After::kWelcome && welcome) welcome();
  auto held = std::exchange(waiting_, {});
  if (!held.empty()) {
    // Captures no controller, so the work runs even if that has been destroyed by then.
    loop_.After(kAfter, [held = std::move(held)] {
      for (const auto& fn : held) fn();
    });
  }
}

void SplashController::AfterSplash(std::function<void()> fn) {
  if (running_) {
    waiting_.push_back(std::move(fn));
    return;
  }
  loop_.Post(std::move(fn));
}

void SplashController::Answer(bool stay) {
  if (machine.Get().phase().kind != K::kAsking) return;
  step([&](SplashMachine& m) { m.Answered(stay, loop_.Clock().Now()); });
  resize();
  if (source_ && source_->answer) {
    // A copy, so the post needs neither source_ nor the controller by the time it runs.
    auto answer = source_->answer;
    loop_.Post([answer, stay] { answer(stay); });
  }
}

void SplashController::TryAgain() {
  if (source_ && source_->restart) source_->restart();
  step([&](SplashMachine& m) { m.Retry(loop_.Clock().Now()); });
  resize();
}

void SplashController::Close() {
  SplashMachine m = machine.Get();
  auto p = m.Dismiss();
  machine.Update(m);
  apply(p);
}

void SplashController::OpenSelfCheck() {
  if (openSelfCheck_) openSelfCheck_();
  Close();
}

void SplashController::Press(SplashView::Button b) {
  switch (b) {
    case SplashView::Button::kStay:
      Answer(true);
      break;
    case SplashView::Button::kConnect:
      Answer(false);
      break;
    case SplashView::Button::kSelfCheck:
      OpenSelfCheck();
      break;
    case SplashView::Button::kClose:
      Close();
      break;
    case SplashView::Button::kTryAgain:
      TryAgain();
      break;
  }
}

void SplashController::Key(bool returnKey) {
  auto b = returnKey ? SplashView::ReturnKey(machine.Get()) : SplashView::EscapeKey(machine.Get());
  if (b) Press(*b);
}

void SplashController::Click(double x, double y) {
  if (machine.Get().phase().kind == K::kShowing) {
    // The whole panel is one target while it shows progress.
    bool reduce = desktop_.ReduceMotion();
    bool icon = target().has_value();
    SplashMachine m = machine.Get();
    auto p = m.Click(reduce, icon);
    machine.Update(m);
    apply(p);
    return;
  }
  if (!panel_) return;
  Rect f = panel_->Frame();
  auto layout = view_.Lay(machine.Get(), now.Get(), f.width);
  // Buttons are laid out from the content's top; a taller panel centres it.
  double shift = std::max(0.0, (f.height - layout.height) / 2);
  for (const auto& b : layout.buttons) {
    // A 200 high panel with 160 of content shifts it by 20, so a click at y 50 is tested as 30.
    if (b.rect.Contains(x, y - shift)) {
      Press(b.button);
      return;
    }
  }
}

}  // namespace tovanel::appshell
