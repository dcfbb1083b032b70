#pragma once
// The start-up splash drawn as the front panel of a rack unit, with cairo
// and Pango into any cairo surface (a window's, or an image in a test):
// the header, then the progress block (the readout with its LED, the
// 24-segment meter, "Click to continue"), the start-up question with its
// two choices and countdown, or the failure with "Self check…", "Close" and
// "Try again", all on the faceplate with its rim and four screws.
//
//   SplashView view{.versionLine = Build::VersionLine(info)};
//   auto layout = view.Lay(machine, now, 440);     // its height, buttons, segments
//   view.Draw(cr, machine, now, {440, layout.height});
//
// It keeps no state: each frame is drawn from the machine and the time.

#include <cairo.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/splash.h"


namespace tovanel::appshell {

struct Colour {
  double r, g, b;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// The faceplate's palette, each n/255.
struct Rack {
  static const Colour kPlateHi, kPlateLo, kSilk, kInk2, kInk3, kInk4, kLcd, kLcdBg, kGreen, kAmber, kRed, kUnlit;
};

struct SplashSetting {
  // "showSplash": true unless a false truth value is stored.
  static bool On(const std::optional<bool>& stored) { return stored.value_or(true); }
};

class SplashView {
 public:
  static constexpr double kWidth = 440;
  static constexpr double kMinHeight = 160;
  static constexpr int kSegments = 24;

  enum class Button { kStay, kConnect, kSelfCheck, kClose, kTryAgain };
  struct Placed {
    Button button;
    appcore::Rect rect;  // y downwards from the view's top
  };
  struct Layout {
    double height = 0;                     // what the content needs
    std::vector<Placed> buttons;           // the question's or the failure's
    std::vector<appcore::Rect> meter;      // the progress block's segments
    std::vector<appcore::Rect> countdown;  // the question's bar
  };

  std::string versionLine;

  // Lays the view out for machine and now at width; filling centres the
  // content in a taller height.
  Layout Lay(const appcore::SplashMachine& m, base::Time now, double width = kWidth) const;
  void Draw(cairo_t* cr, const appcore::SplashMachine& m, base::Time now, appcore::Size size) const;

  // The number of segments lit, as the view draws them.
  static int MeterLit(const appcore::SplashMachine& m, base::Time now);
  static int CountdownLit(const appcore::StartupQuestion& q, base::Time now);
  // The screw centres of a faceplate of size.
  static std::vector<std::pair<double, double>> Screws(appcore::Size size);

  // The button Return presses, and Escape's; none where nothing is bound.
  static std::optional<Button> ReturnKey(const appcore::SplashMachine& m);
  static std::optional<Button> EscapeKey(const appcore::SplashMachine& m);

 private:
  Layout lay(cairo_t* cr, const appcore::SplashMachine& m, base::Time now, double width, double top,
             bool draw) const;
};

}  // namespace tovanel::appshell
