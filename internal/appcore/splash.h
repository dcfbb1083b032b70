#pragma once
// The start-up splash without a window: what it shows now (its phase), the
// engine's progress in its words, the line shown after the person answered
// the start-up question, the earliest moment it may leave, and where it
// shrinks to on the way out. The splash controller steps one machine per
// frame; the splash view reads it.
//
//   SplashMachine m(false, now);
//   m.Update(SplashMachine::Status::Connected("FOH"));
//   m.StatusLine();                       // "Reading FOH…"
//   m.Progress(now + 2s);                 // 0.5
//   m.Tick(now + 4s, false, true);        // collapsing into the status item
//
// Plain values, used on the main loop only.

#include <optional>
#include <string>
#include <variant>

#include "internal/appcore/startup.h"
#include "internal/base/time.h"

namespace tovanel::appcore {

class SplashMachine {
 public:
  static constexpr base::Duration kMinimum = std::chrono::seconds(4);
  static constexpr base::Duration kCollapseDuration = std::chrono::milliseconds(500);

  enum class Style { kToIcon, kFade };
  struct Collapse {
    Style style = Style::kFade;
    bool pulse = false;
    friend bool operator==(const Collapse&, const Collapse&) = default;
  };
  enum class After { kNothing, kWelcome };

  struct Status {
    enum class Kind { kConnected, kFailed, kStarting, kFindingConsole, kNoConsole };
    Kind kind = Kind::kStarting;
    std::string text{};  // the console's name, or the failure's message
    static Status Connected(std::string name) { return {Kind::kConnected, std::move(name)}; }
    static Status Failed(std::string message) { return {Kind::kFailed, std::move(message)}; }
    static Status Starting() { return {Kind::kStarting, {}}; }
    static Status FindingConsole() { return {Kind::kFindingConsole, {}}; }
    static Status NoConsole() { return {Kind::kNoConsole, {}}; }
    friend bool operator==(const Status&, const Status&) = default;
  };

  struct Phase {
    enum class Kind { kAsking, kCollapsing, kFailed, kShowing, kDone };
    Kind kind = Kind::kShowing;
    std::optional<StartupQuestion> question{};  // kAsking
    Collapse collapse{};                         // kCollapsing
    std::string message{};                       // kFailed
    static Phase Asking(StartupQuestion q) { return {Kind::kAsking, std::move(q), {}, {}}; }
    static Phase Collapsing(Collapse c) { return {Kind::kCollapsing, std::nullopt, c, {}}; }
    static Phase Failed(std::string m) { return {Kind::kFailed, std::nullopt, {}, std::move(m)}; }
    static Phase Showing() { return {}; }
    static Phase Done() { return {Kind::kDone, std::nullopt, {}, {}}; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  SplashMachine() : SplashMachine(false, base::Time()) {}
  SplashMachine(bool firstRun, base::Time start) : deadline_(start.Add(kMinimum)), firstRun_(firstRun) {}

  const Phase& phase() const { return phase_; }
  const Status& status() const { return status_; }
  const std::optional<std::string>& answer() const { return answer_; }
  base::Time deadline() const { return deadline_; }
  bool firstRun() const { return firstRun_; }
  void setFirstRun(bool on) { firstRun_ = on; }

  std::string StatusLine() const;
  // 0 at the start, 1 from the deadline on.
  double Progress(base::Time now) const;

  // The engine's state now; a failure already on screen takes its newer
  // words (the app giving up after "restarting…").
  void Update(Status s);
  void Ask(const std::optional<StartupQuestion>& q, base::Time now);
  void Answered(bool stay, base::Time now);
  Phase Tick(base::Time now, bool reduceMotion, bool iconVisible);
  Phase Click(bool reduceMotion, bool iconVisible);
  Phase Dismiss();
  void Retry(base::Time now);
  After Collapsed();

  friend bool operator==(const SplashMachine&, const SplashMachine&) = default;

 private:
  Phase leave(bool reduceMotion, bool iconVisible);

  Phase phase_{};
  Status status_{};
  std::optional<std::string> answer_{};
  base::Time deadline_;
  bool firstRun_ = false;
};

// Rectangles in the screen's points, origin at the bottom left of the main
// screen, y upwards.
struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double MaxX() const { return x + width; }
  double MaxY() const { return y + height; }
  double MidX() const { return x + width / 2; }
  double MidY() const { return y + height / 2; }
  bool Empty() const { return width <= 0 || height <= 0; }
  bool Intersects(const Rect& o) const;
  bool Contains(double px, double py) const { return px >= x && px < MaxX() && py >= y && py < MaxY(); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct SplashGeometry {
  // A rectangle of size centred in within, its origin on whole points.
  static Rect Centered(Size size, const Rect& within);
  // The rectangle the splash shrinks into on its way to the status item;
  // none when the item is nowhere to be seen.
  static std::optional<Rect> Target(const std::optional<Rect>& icon, const std::optional<Rect>& iconScreen,
                                    const Rect& splashScreen, Size splashSize, double menuBarHeight);
};

}  // namespace tovanel::appcore
