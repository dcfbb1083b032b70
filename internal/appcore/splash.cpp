/*
 * Steps the splash from phase to phase on calls that carry the current time, and computes the
 * rectangles it sits in and shrinks to. Update stores the engine's status, which Tick or Click
 * reads on leaving to choose between a failure and a collapse. Ask and Answered hold the splash
 * for a question and may push deadline_ later, never earlier. A failure waits for Dismiss or
 * Retry, and Collapsed turns a collapse into the final done phase.
 */
#include "internal/appcore/splash.h"

#include <algorithm>
#include <cmath>

namespace tovanel::appcore {

namespace {

base::Time splashLater(base::Time a, base::Time b) { return a < b ? b : a; }

}  // namespace

std::string SplashMachine::StatusLine() const {
  using K = Status::Kind;
  switch (status_.kind) {
    case K::kStarting:
      // An earlier answer replaces only this line and the next one; the other states keep their
      // own words.
      return answer_.value_or("Starting Tovanel\u2026");
    case K::kFindingConsole:
      return answer_.value_or("Finding your console\u2026");
    case K::kNoConsole:
      return "Working without a console";
    case K::kConnected:
      return status_.text.empty() ? "Reading your console\u2026" : "Reading " + status_.text + "\u2026";
    case K::kFailed:
      return status_.text;
  }
  return {};
}

void SplashMachine::Update(Status s) {
  status_ = std::move(s);
  // The failure's words are the menu's: they follow the state for as long
  // as it is a failure.
  if (phase_.kind == Phase::Kind::kFailed && status_.kind == Status::Kind::kFailed) phase_.message = status_.text;
}

double SplashMachine::Progress(base::Time now) const {
  double left = std::chrono::duration<double>(deadline_.Sub(now)).count();
  // 0.25 is one over the 4 seconds of kMinimum, so the two must change together. With 2 s left
  // this gives 0.5; more than 4 s left clamps to 0, a past deadline to 1.
  return std::clamp(1 - left * 0.25, 0.0, 1.0);
}

void SplashMachine::Ask(const std::optional<StartupQuestion>& q, base::Time now) {
  if (phase_.kind == Phase::Kind::kShowing) {
    // Once answer_ is set, later questions are ignored.
    if (q && !answer_) phase_ = Phase::Asking(*q);
    return;
  }
  if (phase_.kind != Phase::Kind::kAsking) return;
  if (q) {
    phase_ = Phase::Asking(*q);
    return;
  }
  phase_ = Phase::Showing();
  deadline_ = splashLater(deadline_, now.Add(std::chrono::milliseconds(1500)));
}

void SplashMachine::Answered(bool stay, base::Time now) {
  if (phase_.kind != Phase::Kind::kAsking) return;
  const StartupQuestion& q = *phase_.question;
  // q refers into phase_, so the text must be built before the next line drops the question.
  answer_ = stay ? "Opening " + q.copy + "\u2026" : "Connecting to " + q.real + "\u2026";
  phase_ = Phase::Showing();
  deadline_ = splashLater(deadline_, now.Add(std::chrono::seconds(2)));
}

SplashMachine::Phase SplashMachine::leave(bool reduceMotion, bool iconVisible) {
  if (status_.kind == Status::Kind::kFailed) {
    phase_ = Phase::Failed(status_.text);
  } else {
    Collapse c{.style = reduceMotion || !iconVisible ? Style::kFade : Style::kToIcon, .pulse = iconVisible};
    phase_ = Phase::Collapsing(c);
  }
  return phase_;
}

SplashMachine::Phase SplashMachine::Tick(base::Time now, bool reduceMotion, bool iconVisible) {
  if (phase_.kind == Phase::Kind::kShowing && !(now < deadline_)) return leave(reduceMotion, iconVisible);
  return phase_;
}

SplashMachine::Phase SplashMachine::Click(bool reduceMotion, bool iconVisible) {
  if (phase_.kind == Phase::Kind::kShowing) return leave(reduceMotion, iconVisible);
  return phase_;
}

SplashMachine::Phase SplashMachine::Dismiss() {
  if (phase_.kind == Phase::Kind::kFailed) phase_ = Phase::Collapsing({.style = Style::kFade, .pulse = false});
  return phase_;
}

void SplashMachine::Retry(base::Time now) {
  if (phase_.kind != Phase::Kind::kFailed) return;
  phase_ = Phase::Showing();
  status_ = Status::Starting();
  // Set outright, not through splashLater: a retry gets the full minimum from now. answer_ stays,
  // so an answered question is not raised again.
  deadline_ = now.Add(kMinimum);
}

SplashMachine::After SplashMachine::Collapsed() {
  if (phase_.kind != Phase::Kind::kCollapsing) return After::kNothing;
  phase_ = Phase::Done();
  return firstRun_ ? After::kWelcome : After::kNothing;
}

bool Rect::Intersects(const Rect& o) const {
  if (Empty() || o.Empty()) return false;
  // Strict comparisons: rectangles that only share an edge do not intersect.
  return x < o.MaxX() && o.x < MaxX() && y < o.MaxY() && o.y < MaxY();
}

Rect SplashGeometry::Centered(Size size, const Rect& within) {
  return {std::round(within.x + (within.width - size.width) / 2), std::round(within.y + (within.height - size.height) / 2),
          size.width, size.height};
}

std::optional<Rect> SplashGeometry::Target(const std::optional<Rect>& icon, const std::optional<Rect>& iconScreen,
                                           const Rect& splashScreen, Size splashSize, double menuBarHeight) {
  if (!icon || !iconScreen || icon->Empty() || !icon->Intersects(*iconScreen)) return std::nullopt;
  if (icon->MidX() < iconScreen->x || icon->MidX() > iconScreen->MaxX()) return std::nullopt;
  double cx = icon->MidX();
  double cy = icon->MidY();
  if (!(*iconScreen == splashScreen)) {
    // On another screen the icon's distance from the right edge is kept, and the vertical centre
    // becomes the middle of the menu bar.
    cx = splashScreen.MaxX() - (iconScreen->MaxX() - icon->MidX());
    if (cx < splashScreen.x) return std::nullopt;
    cy = splashScreen.MaxY() - menuBarHeight / 2;
  }
  // 80% of the icon's height, counting at most 22 points of it and never going below 8.
  double h = std::max(std::min(icon->height, 22.0) * 0.8, 8.0);
  double w = splashSize.height > 0 ? h * splashSize.width / splashSize.height : h;
  return Rect{cx - w / 2, cy - h / 2, w, h};
}

}  // namespace tovanel::appcore
