// The splash's machine and geometry, as tables of steps and cases.

#include "internal/appcore/splash.h"

#include <gtest/gtest.h>

namespace tovanel::appcore {
namespace {

using namespace std::chrono_literals;
using Phase = SplashMachine::Phase;
using Status = SplashMachine::Status;
using Style = SplashMachine::Style;

// A fixed start keeps the cases independent of the real clock; times below are offsets from it.
const base::Time t0 = base::Time::FromUnix(1'780'000'000);
base::Time At(base::Duration d) { return t0.Add(d); }

// The expected lines rely on these names: staying shows "Sunday copy", connecting shows "FOH".
StartupQuestion Question() { return StartupQuestion::Make("Sunday copy", "FOH", At(30s)); }

TEST(SplashMachine, ProgressFollowsTheDeadline) {
  SplashMachine m(false, t0);
  struct Case {
    base::Duration at;
    double want;
  };
  // A second before the start there are 5 s left, which would be -0.25, and at 9 s the raw value
  // is 2.25; both ends check the clamp.
  for (auto c : {Case{-1s, 0}, Case{0s, 0}, Case{1s, 0.25}, Case{2s, 0.5}, Case{4s, 1}, Case{9s, 1}})
    EXPECT_DOUBLE_EQ(m.Progress(At(c.at)), c.want) << c.at.count();
  // An answer after the first 4 seconds puts the bar back to half.
  m.Ask(Question(), At(5s));
  // No Tick has run, so the machine is still showing at 5 s and took the question. The answer
  // moves the deadline from 4 s to 5 + 2 = 7 s, which leaves 2 s.
  m.Answered(false, At(5s));
  EXPECT_DOUBLE_EQ(m.Progress(At(5s)), 0.5);
  EXPECT_EQ(m.deadline(), At(7s));
}

TEST(SplashMachine, StatusLines) {
  struct Case {
    Status status;
    bool answered;
    std::string want;
  };
  // Each status whose line can change with an answer appears with and without one. The answer must
  // show through for starting and finding, and give way for the rest.
  const Case cases[] = {
      {Status::Starting(), false, "Starting Tovanel\u2026"},
      {Status::Starting(), true, "Connecting to FOH\u2026"},
      {Status::FindingConsole(), false, "Finding your console\u2026"},
      {Status::FindingConsole(), true, "Connecting to FOH\u2026"},
      {Status::NoConsole(), false, "Working without a console"},
      {Status::NoConsole(), true, "Working without a console"},
      {Status::Connected(""), false, "Reading your console\u2026"},
      {Status::Connected("FOH"), false, "Reading FOH\u2026"},
      {Status::Connected("FOH"), true, "Reading FOH\u2026"},
      {Status::Failed("The engine stopped (code 1)"), true, "The engine stopped (code 1)"},
  };
  for (const auto& c : cases) {
    SplashMachine m(false, t0);
    if (c.answered) {
      m.Ask(Question(), t0);
      m.Answered(false, t0);
    }
    // The status comes after the answer, so the line is built from both, as when the engine moves
    // on once the person has chosen.
    m.Update(c.status);
    EXPECT_EQ(m.StatusLine(), c.want);
  }
}

// One step of a run: the operation, then the phase it should leave.
struct Step {
  // Only operations marked with @s use the time; the others ignore it, which is why their rows
  // give 0 even after later steps.
  std::string op;  // tick@s, click, ask, unask@s, stay@s, connect@s, dismiss, retry@s, fail, collapsed
  double at = 0;
  Phase::Kind want;
};

// Applies the steps in order to one machine, so each step starts from the phase the last one left.
// EXPECT lets the remaining steps run after a mismatch.
void RunSteps(const std::vector<Step>& steps, SplashMachine& m, bool reduceMotion = false, bool iconVisible = true) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    // The cast truncates, so a time meant to hit a deadline exactly must be exact as a double: 4,
    // 9, 11.5 and 23 are. The times just before, such as 3.9, need no such care.
    base::Time now = t0.Add(std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s.at)));
    if (s.op == "tick") m.Tick(now, reduceMotion, iconVisible);
    if (s.op == "click") m.Click(reduceMotion, iconVisible);
    if (s.op == "ask") m.Ask(Question(), now);
    if (s.op == "unask") m.Ask(std::nullopt, now);
    if (s.op == "stay") m.Answered(true, now);
    if (s.op == "connect") m.Answered(false, now);
    if (s.op == "dismiss") m.Dismiss();
    if (s.op == "retry") m.Retry(now);
    if (s.op == "fail") m.Update(Status::Failed("The engine stopped"));
    if (s.op == "ok") m.Update(Status::Connected("FOH"));
    if (s.op == "collapsed") m.Collapsed();
    // Only the kind is compared; messages, collapse styles and answers have their own tests.
    EXPECT_EQ(m.phase().kind, s.want) << "step " << i << ": " << s.op << " at " << s.at;
  }
}

TEST(SplashMachine, Transitions) {
  using K = Phase::Kind;
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // Deadlines are tested from both sides, just before and exactly on them. Retry at 5 gives 9, an
  // answer at 21 gives 23, and a question withdrawn at 10 gives 11.5. In the last case a retry at
  // 3 that took effect would move the deadline to 7, so the collapse at 4 proves it was ignored.
  const Case cases[] = {
      {"leaves at the deadline", {{"tick", 3.9, K::kShowing}, {"tick", 4, K::kCollapsing}, {"collapsed", 0, K::kDone}}},
      {"a click leaves at once", {{"click", 0, K::kCollapsing}}},
      {"a failure waits for the person",
       {{"fail", 0, K::kShowing}, {"tick", 4, K::kFailed}, {"click", 0, K::kFailed}, {"tick", 9, K::kFailed},
        {"dismiss", 0, K::kCollapsing}}},
      {"a click on a failed status shows the failure", {{"fail", 0, K::kShowing}, {"click", 0, K::kFailed}}},
      {"retry shows progress again for 4 s",
       {{"fail", 0, K::kShowing}, {"tick", 4, K::kFailed}, {"retry", 5, K::kShowing}, {"tick", 8.9, K::kShowing},
        {"tick", 9, K::kCollapsing}}},
      {"a question waits, a click does nothing",
       {{"ask", 1, K::kAsking}, {"click", 0, K::kAsking}, {"tick", 20, K::kAsking}, {"stay", 21, K::kShowing},
        {"tick", 22.9, K::kShowing}, {"tick", 23, K::kCollapsing}}},
      {"an answered question is not asked again", {{"ask", 1, K::kAsking}, {"connect", 2, K::kShowing}, {"ask", 3, K::kShowing}}},
      {"a withdrawn question leaves 1.5 s later",
       {{"ask", 1, K::kAsking}, {"unask", 10, K::kShowing}, {"tick", 11.4, K::kShowing}, {"tick", 11.5, K::kCollapsing}}},
      {"answered while not asking changes nothing", {{"stay", 1, K::kShowing}, {"tick", 4, K::kCollapsing}}},
      {"collapsed on a showing machine keeps it", {{"collapsed", 0, K::kShowing}}},
      {"dismiss and retry only while failed", {{"dismiss", 0, K::kShowing}, {"retry", 3, K::kShowing}, {"tick", 4, K::kCollapsing}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case, so no answer or deadline carries over.
    SplashMachine m(false, t0);
    RunSteps(c.steps, m);
  }
}

TEST(SplashMachine, AnswerLinesAndTheirDeadline) {
  SplashMachine m(false, t0);
  m.Ask(Question(), At(1s));
  // Staying at 1 s asks for 3 s, but an answer never shortens the minimum.
  m.Answered(true, At(1s));
  EXPECT_EQ(m.answer(), "Opening Sunday copy\u2026");
  EXPECT_EQ(m.deadline(), At(4s));  // the 4 s minimum is later than now + 2 s
  SplashMachine late(false, t0);
  late.Ask(Question(), At(10s));
  // Here the answer wins: 10 + 2 = 12 s is past the 4 s minimum.
  late.Answered(false, At(10s));
  EXPECT_EQ(late.answer(), "Connecting to FOH\u2026");
  EXPECT_EQ(late.deadline(), At(12s));
}

TEST(SplashMachine, CollapseStyle) {
  struct Case {
    bool reduceMotion, iconVisible;
    SplashMachine::Collapse want;
  };
  // Reduced motion changes only the style. The pulse follows the icon's visibility alone, so a
  // visible icon still pulses when the splash fades.
  const Case cases[] = {
      {false, true, {Style::kToIcon, true}},
      {true, true, {Style::kFade, true}},
      {false, false, {Style::kFade, false}},
      {true, false, {Style::kFade, false}},
  };
  for (const auto& c : cases) {
    SplashMachine m(false, t0);
    // 4 s is exactly the deadline, which already counts as reached, and Tick returns the phase it
    // has just entered.
    EXPECT_EQ(m.Tick(At(4s), c.reduceMotion, c.iconVisible), Phase::Collapsing(c.want));
  }
  SplashMachine failed(false, t0);
  failed.Update(Status::Failed("x"));
  // With a failed status the click ends in the failure phase, so its visible icon has no say.
  // Dismiss then fades without a pulse.
  failed.Click(false, true);
  EXPECT_EQ(failed.Dismiss(), Phase::Collapsing({Style::kFade, false}));
}

TEST(SplashMachine, AFailureOnScreenSaysWhatTheMenuSays) {
  // Shown while the app still restarts its engine, then the app gives up:
  // the splash's last words are the giving up, as in the menu.
  SplashMachine m(false, t0);
  // While the splash is still showing, this changes the status only; the tick below copies the
  // words into the phase.
  m.Update(Status::Failed("The engine stopped (code 1): tovanel: admin.listen: the port 127.0.0.1:8089 is in use by "
                          "another program; restarting\u2026"));
  // ASSERT, because the following checks mean something only once the failure is on screen.
  ASSERT_EQ(m.Tick(At(5s), false, true).kind, Phase::Kind::kFailed);
  const std::string gaveUp = "The engine can't start: tovanel: admin.listen: the port 127.0.0.1:8089 is in use by "
                             "another program. Show the log for more.";
  m.Update(Status::Failed(gaveUp));
  EXPECT_EQ(m.phase(), Phase::Failed(gaveUp));
  // Long past the deadline, a tick must neither collapse a failure nor touch its words.
  EXPECT_EQ(m.Tick(At(45s), false, true), Phase::Failed(gaveUp));
  // A state that is no failure leaves the words shown until Retry.
  m.Update(Status::Starting());
  EXPECT_EQ(m.phase(), Phase::Failed(gaveUp));
}

TEST(SplashMachine, FirstRunAsksForTheWelcome) {
  SplashMachine first(true, t0);
  // A click leaves before the deadline, which puts the machine in the collapsing phase that
  // Collapsed needs.
  first.Click(false, false);
  // The welcome is given on the move from collapsing to done, so a repeated call cannot ask for it
  // twice.
  EXPECT_EQ(first.Collapsed(), SplashMachine::After::kWelcome);
  EXPECT_EQ(first.Collapsed(), SplashMachine::After::kNothing);  // done is final
  SplashMachine later(false, t0);
  later.Click(false, false);
  EXPECT_EQ(later.Collapsed(), SplashMachine::After::kNothing);
}

TEST(SplashGeometry, Centered) {
  // (1920 - 440) / 2 = 740 and (1055 - 161) / 2 = 447.
  EXPECT_EQ(SplashGeometry::Centered({440, 161}, {0, 0, 1920, 1055}), (Rect{740, 447, 440, 161}));
  // The area's own origin counts: 1920 + (1280 - 440) / 2 = 2340.
  EXPECT_EQ(SplashGeometry::Centered({440, 160}, {1920, 0, 1280, 1024}), (Rect{2340, 432, 440, 160}));
}

TEST(SplashGeometry, Target) {
  const Rect mainScreen{0, 0, 1920, 1080};
  // Directly to the right of the main screen with the same bottom edge, but its top is at 1024
  // instead of 1080.
  const Rect second{1920, 0, 1280, 1024};
  struct Case {
    std::string name;
    std::optional<Rect> icon, iconScreen;
    Rect splashScreen;
    Size splash;
    std::optional<Rect> want;
  };
  // The icon at 3085 has its centre at 3100, 100 points from the second screen's right edge, which
  // gives 1820 on the main one; half the 24-point menu bar below 1080 gives 1068. The icon at 1930
  // is 1255 points from that edge, more than an 800-point screen holds, so there is no target. The
  // one at 1900 overlaps its screen, but its centre at 1930 lies outside.
  const Case cases[] = {
      {"the icon on the splash's screen", Rect{1800, 1058, 30, 22}, mainScreen, mainScreen, {440, 300},
       Rect{1815 - 17.6 * 440 / 300 / 2, 1069 - 8.8, 17.6 * 440 / 300, 17.6}},
      {"a small icon gives 8 points", Rect{1800, 1070, 30, 5}, mainScreen, mainScreen, {440, 300},
       Rect{1815 - 8.0 * 440 / 300 / 2, 1072.5 - 4, 8.0 * 440 / 300, 8}},
      {"an icon on another screen: the same distance from the right edge", Rect{3085, 1002, 30, 22}, second,
       mainScreen, {440, 300}, Rect{1820 - 17.6 * 440 / 300 / 2, 1068 - 8.8, 17.6 * 440 / 300, 17.6}},
      {"no icon", std::nullopt, mainScreen, mainScreen, {440, 300}, std::nullopt},
      {"no screen for it", Rect{1800, 1058, 30, 22}, std::nullopt, mainScreen, {440, 300}, std::nullopt},
      {"an empty icon", Rect{1800, 1058, 0, 22}, mainScreen, mainScreen, {440, 300}, std::nullopt},
      {"an icon off its screen", Rect{2000, 1058, 30, 22}, mainScreen, mainScreen, {440, 300}, std::nullopt},
      {"its centre past the right edge", Rect{1900, 1058, 60, 22}, mainScreen, mainScreen, {440, 300}, std::nullopt},
      {"too far from the right for the splash's screen", Rect{1930, 1002, 30, 22}, second, Rect{0, 0, 800, 600},
       {440, 300}, std::nullopt},
      {"a splash without height keeps a square", Rect{1800, 1058, 30, 22}, mainScreen, mainScreen, {440, 0},
       Rect{1815 - 8.8, 1069 - 8.8, 17.6, 17.6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The menu bar height of 24 matters only where the icon's screen differs from the splash's.
    auto got = SplashGeometry::Target(c.icon, c.iconScreen, c.splashScreen, c.splash, 24);
    // Both sides must agree on having a target before either is dereferenced. A mismatch ends the
    // whole test, so later cases do not run.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    // A tolerance, since the expected values are worked out in a different order and may differ in
    // the last bits.
    EXPECT_NEAR(got->x, c.want->x, 1e-9);
    EXPECT_NEAR(got->y, c.want->y, 1e-9);
    EXPECT_NEAR(got->width, c.want->width, 1e-9);
    EXPECT_NEAR(got->height, c.want->height, 1e-9);
  }
  // A 22-point icon and a 440 × 300 splash: 17.6 high and about 25.8 wide.
  auto t = SplashGeometry::Target(Rect{1800, 1058, 30, 22}, mainScreen, mainScreen, {440, 300}, 24);
  EXPECT_NEAR(t->height, 17.6, 1e-9);
  EXPECT_NEAR(t->width, 25.8, 0.05);
}

}  // namespace
}  // namespace tovanel::appcore
