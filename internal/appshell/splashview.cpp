/*
 * Measures and paints the splash panel with cairo and Pango, from a state machine and a time that
 * it only reads. One routine, lay, walks down the panel with a running y: Lay runs it without
 * painting to learn the height and the rectangles of buttons and bars, and Draw paints the
 * faceplate and runs it again with painting on. Because both passes share the same measurements,
 * what is reported matches what is painted in a panel of the natural height. Under a common
 * header, the phase picks one of three bodies: the failure block, the question, or the status
 * readout with its meter.
 */
#include "internal/appshell/splashview.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace tovanel::appshell {

using appcore::Rect;
using appcore::SplashMachine;

namespace {

constexpr Colour rgb255(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// Taken off both sides: a panel 440 wide leaves 380 for content.
constexpr double kPadX = 30;
constexpr double kPadY = 26;
constexpr double kGap = 18;

// Initialised by position throughout the file, so the order of the fields matters: {32,
// PANGO_WEIGHT_BOLD, false, true, 2} is bold, not mono, condensed, tracked by 2.
struct Font {
  double size;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  bool mono = false;
  bool condensed = false;
  double tracking = 0;
};

void splashColour(cairo_t* cr, const Colour& c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Sets text at (x, y) within width and answers its height; draws only when
// draw is set. Wrapping text grows downwards; one-line text is cut with an
// ellipsis.
double splashText(cairo_t* cr, double x, double y, double width, const std::string& s, const Font& f,
                  const Colour& c, double alpha, bool wrap, bool draw, double* usedWidth = nullptr) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  // A layout caches what it has worked out, so it must be told that its context was changed behind
  // its back.
  pango_layout_context_changed(layout);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.mono ? "DejaVu Sans Mono" : "DejaVu Sans");
  // Pango counts in units of 1/PANGO_SCALE. An absolute size isn't scaled by the resolution, so 13
  // here means 13 drawing units.
  pango_font_description_set_absolute_size(d, f.size * PANGO_SCALE);
  pango_font_description_set_weight(d, f.weight);
  if (f.condensed) pango_font_description_set_stretch(d, PANGO_STRETCH_CONDENSED);
  pango_layout_set_font_description(layout, d);
  // The layout keeps its own copy of the description, so ours can go at once.
  pango_font_description_free(d);
  if (f.tracking > 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes over the attribute, which therefore isn't freed here. The layout holds its
    // own reference to the list, hence the unref below.
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(f.tracking * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(layout, s.c_str(), -1);
  // A width of 0 means no limit: the text stays on one line and wrap has no effect. Callers use
  // this to measure a title's natural width.
  if (width > 0) {
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    if (wrap) {
      // Breaks between words where it can and inside a word where it must, so that a long path or
      // code in a message can't run out of the panel.
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  }
  int w = 0;
  int h = 0;
  // Answers whole pixels, so the heights that callers add up are whole numbers too. This runs
  // whether or not the text is drawn, which keeps the measuring and the painting pass in step.
  pango_layout_get_pixel_size(layout, &w, &h);
  if (usedWidth != nullptr) *usedWidth = w;
  if (draw) {
    cairo_save(cr);
    splashColour(cr, c, alpha);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  }
  g_object_unref(layout);
  return h;
}

// A rounded rectangle path; the corners stand in for continuous ones.
void splashRounded(cairo_t* cr, const Rect& r, double radius) {
  // The radius is held to half the shorter side, otherwise the corner arcs would overlap on small
  // shapes.
  double rad = std::min({radius, r.width / 2, r.height / 2});
  // Starts afresh, so that no line is drawn from an earlier point to the first arc. The straight
  // sides come from cairo_arc itself, which joins the current point to the start of each arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.MaxX() - rad, r.y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, r.MaxX() - rad, r.MaxY() - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, r.x + rad, r.MaxY() - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void splashLED(cairo_t* cr, double cx, double cy, const Colour& c) {
  // The glow: the LED's colour at 70 %, blurred over about 4 points.
  for (int i = 4; i >= 1; --i) {
    // Discs of radius 8, 7, 6 and 5 lie over one another at 12.6 % each. The opacity is therefore
    // 12.6 % at the rim and builds up to about 42 % next to the LED, which imitates a blur.
    splashColour(cr, c, 0.7 * 0.18);
    cairo_arc(cr, cx, cy, 4 + i, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  splashColour(cr, c);
  cairo_arc(cr, cx, cy, 4, 0, 2 * M_PI);
  cairo_fill(cr);
}

std::vector<Rect> splashSegments(double x, double y, double width) {
  std::vector<Rect> out;
  // The gaps of 3 are taken off first, one fewer than the segments, so the last segment ends
  // exactly at x + width. With 24 segments in 380 that is (380 - 69) / 24, about 12.96 each.
  double w = (width - 3.0 * (SplashView::kSegments - 1)) / SplashView::kSegments;
  for (int i = 0; i < SplashView::kSegments; ++i) out.push_back({x + i * (w + 3), y, w, 6});
  return out;
}

void splashScrew(cairo_t* cr, double cx, double cy) {
  cairo_pattern_t* g = cairo_pattern_create_linear(cx - 4, cy - 4, cx + 4, cy + 4);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.45, 0.45, 0.45);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.18, 0.18, 0.18);
  cairo_set_source(cr, g);
  cairo_arc(cr, cx, cy, 4, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // Save and restore keep the shift and the turn of the slot away from whatever is drawn next.
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  // −30° on screen, y downwards: counter-clockwise.
  cairo_rotate(cr, -M_PI / 6);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_rectangle(cr, -3, -0.6, 6, 1.2);
  cairo_fill(cr);
  cairo_restore(cr);
}

void splashFaceplate(cairo_t* cr, appcore::Size size) {
  Rect all{0, 0, size.width, size.height};
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, size.height);
  cairo_pattern_add_color_stop_rgb(g, 0, Rack::kPlateHi.r, Rack::kPlateHi.g, Rack::kPlateHi.b);
  cairo_pattern_add_color_stop_rgb(g, 1, Rack::kPlateLo.r, Rack::kPlateLo.g, Rack::kPlateLo.b);
  splashRounded(cr, all, 14);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // The rim, inside the edge.
  splashRounded(cr, {0.5, 0.5, size.width - 1, size.height - 1}, 13.5);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.09);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  for (auto [x, y] : SplashView::Screws(size)) splashScrew(cr, x, y);
}

void splashIcon(cairo_t* cr, double x, double y) {
  // The app's icon: three faders on a dark key.
  splashRounded(cr, {x, y, 64, 64}, 14);
  splashColour(cr, Rack::kLcdBg);
  cairo_fill(cr);
  for (int i = 0; i < 3; ++i) {
    // The centres are at 17, 32 and 47 of 64, so the middle fader is in the middle of the key.
    // Each cap sits 9 lower than the one before.
    double cx = x + 17 + i * 15;
    splashColour(cr, Rack::kInk4);
    cairo_rectangle(cr, cx - 1.5, y + 12, 3, 40);
    cairo_fill(cr);
    splashColour(cr, Rack::kLcd);
    cairo_rectangle(cr, cx - 6, y + 18 + i * 9, 12, 7);
    cairo_fill(cr);
  }
}

}  // namespace

// These are constants computed by a constexpr function, so they are ready before any dynamic
// initialisation and can be used from other files' static objects.
const Colour Rack::kPlateHi = rgb255(43, 46, 52);
const Colour Rack::kPlateLo = rgb255(26, 28, 32);
const Colour Rack::kSilk = rgb255(220, 223, 226);
const Colour Rack::kInk2 = rgb255(198, 203, 209);
const Colour Rack::kInk3 = rgb255(182, 188, 195);
const Colour Rack::kInk4 = rgb255(163, 170, 178);
const Colour Rack::kLcd = rgb255(255, 179, 71);
const Colour Rack::kLcdBg = rgb255(20, 15, 5);
const Colour Rack::kGreen = rgb255(57, 226, 122);
const Colour Rack::kAmber = rgb255(255, 176, 32);
const Colour Rack::kRed = rgb255(255, 59, 48);
const Colour Rack::kUnlit = rgb255(11, 12, 14);

// Rounds down, so a segment lights only when its whole share has passed: progress 0.25 gives 6 of
// 24, and the last one waits for 1.0.
int SplashView::MeterLit(const SplashMachine& m, base::Time now) {
  return static_cast<int>(std::floor(kSegments * m.Progress(now)));
}

// Rounds up, so the last segment stays lit until no time is left: a share of 0.01 gives 0.24 and
// shows 1.
int SplashView::CountdownLit(const appcore::StartupQuestion& q, base::Time now) {
  return static_cast<int>(std::ceil(kSegments * q.Left(now)));
}

// The order is top left, top right, bottom left, bottom right: the parity of i picks the side and
// its half picks the row.
std::vector<std::pair<double, double>> SplashView::Screws(appcore::Size size) {
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < 4; ++i) out.emplace_back(i % 2 == 0 ? 12 : size.width - 12, i < 2 ? 12 : size.height - 12);
  return out;
}

// Must name the button that lay paints as primary in the same phase, as that is the one the user
// takes for the default. While the status readout shows, Return has no button.
std::optional<SplashView::Button> SplashView::ReturnKey(const SplashMachine& m) {
  if (m.phase().kind == SplashMachine::Phase::Kind::kAsking) return Button::kConnect;
  if (m.phase().kind == SplashMachine::Phase::Kind::kFailed) return Button::kTryAgain;
  return std::nullopt;
}

// Nothing while the question is asked: it can't be dismissed without a choice.
std::optional<SplashView::Button> SplashView::EscapeKey(const SplashMachine& m) {
  if (m.phase().kind == SplashMachine::Phase::Kind::kFailed) return Button::kClose;
  return std::nullopt;
}

SplashView::Layout SplashView::Lay(const SplashMachine& m, base::Time now, double width) const {
  // Pango needs a cairo context even to measure text. One pixel is enough, since nothing is
  // painted on it.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  Layout out = lay(cr, m, now, width, kPadY, false);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return out;
}

void SplashView::Draw(cairo_t* cr, const SplashMachine& m, base::Time now, appcore::Size size) const {
  splashFaceplate(cr, size);
  // Measured at the panel's real width, so the text wraps here as it will when painted. With a
  // natural height of 300 in a panel of 340, top becomes 26 + 20 = 46; in a panel that is too
  // short it stays at 26.
  Layout natural = Lay(m, now, size.width);
  // Filling: the content sits in the middle of a taller panel.
  double top = kPadY + std::max(0.0, (size.height - natural.height) / 2);
  lay(cr, m, now, size.width, top, true);
}

// Every block must move y on by the same amount with draw on or off; only painting may depend on
// the flag. Otherwise the height and rectangles from the measuring pass would no longer fit the
// picture.
SplashView::Layout SplashView::lay(cairo_t* cr, const SplashMachine& m, base::Time now, double width, double top,
                                   bool draw) const {
  using K = SplashMachine::Phase::Kind;
  Layout out;
  const double x = kPadX;
  const double cw = width - 2 * kPadX;
  double y = top;

  // The header.
  if (draw) splashIcon(cr, x, y);
  // The two header lines are measured first, because their common height is needed to centre them
  // beside the 64-high icon before either is drawn.
  double th = splashText(cr, x + 80, 0, 0, "TOVANEL", {32, PANGO_WEIGHT_BOLD, false, true, 2}, Rack::kSilk, 1, false, false);
  double sh = splashText(cr, x + 80, 0, 0, "FOR WING", {13, PANGO_WEIGHT_SEMIBOLD, false, true, 3}, Rack::kInk4, 1, false, false);
  double colH = th + 2 + sh;
  double headH = std::max(64.0, colH);
  double ty = y + (headH - colH) / 2;
  splashText(cr, x + 80, ty, 0, "TOVANEL", {32, PANGO_WEIGHT_BOLD, false, true, 2}, Rack::kSilk, 1, false, draw);
  splashText(cr, x + 80, ty + th + 2, 0, "FOR WING", {13, PANGO_WEIGHT_SEMIBOLD, false, true, 3}, Rack::kInk4, 1, false,
             draw);
  y += headH + kGap;

  const Font mono11{11, PANGO_WEIGHT_NORMAL, true};
  auto version = [&](double at) { return splashText(cr, x, at, cw, versionLine, mono11, Rack::kInk4, 1, true, draw); };
  // Follows the status, not the phase: anything neither connected nor failed shows amber.
  auto ledColour = [&] {
    switch (m.status().kind) {
      case SplashMachine::Status::Kind::kConnected:
        return Rack::kGreen;
      case SplashMachine::Status::Kind::kFailed:
        return Rack::kRed;
      default:
        return Rack::kAmber;
    }
  };

  if (m.phase().kind == K::kFailed) {
    // The 18 on the left leaves room for the LED, centred at x + 4, whose glow reaches 8 further,
    // to x + 12.
    double lh = splashText(cr, x + 18, y, cw - 18, "Tovanel couldn't start", {15, PANGO_WEIGHT_SEMIBOLD}, Rack::kSilk, 1,
                           true, draw);
    if (draw) splashLED(cr, x + 4, y + lh / 2, Rack::kRed);
    y += lh + 12;
    y += splashText(cr, x, y, cw, m.phase().message, {13}, Rack::kInk2, 1, true, draw) + 12;
    y += splashText(cr, x, y, cw, "Try again, or open the Self check to see what's wrong and fix it.", {13}, Rack::kInk3,
                    1, true, draw) +
         12;
    y += 4;
    // Push buttons: "Self check…" at the left, "Close" and "Try again" at the right.
    struct B {
      Button b;
      const char* title;
      bool primary;
    };
    const B row[] = {{Button::kSelfCheck, "Self check\u2026", false}, {Button::kClose, "Close", false},
                     {Button::kTryAgain, "Try again", true}};
    double bh = 28;
    double rightX = x + cw;
    std::vector<Placed> placed;
    // Runs from the right, because each button's place depends on the width of the one after it.
    // With x at 30, cw at 380 and all at the minimum width of 80, "Try again" takes 330 to 410,
    // "Close" 242 to 322, and "Self check…" is pinned at 30.
    for (int i = 2; i >= 0; --i) {
      double tw = 0;
      splashText(cr, 0, 0, 0, row[i].title, {13}, Rack::kSilk, 1, false, false, &tw);
      // At least 80 wide, or the title with 12 on each side.
      double bw = std::max(80.0, tw + 24);
      double bx = i == 0 ? x : rightX - bw;
      if (i > 0) rightX = bx - 8;
      Rect r{bx, y, bw, bh};
      placed.push_back({row[i].b, r});
      if (draw) {
        splashRounded(cr, r, 6);
        if (row[i].primary) {
          splashColour(cr, Rack::kLcd);
        } else {
          cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
        }
        cairo_fill(cr);
        splashText(cr, bx + (bw - tw) / 2, y + 6, 0, row[i].title, {13}, row[i].primary ? Colour{0, 0, 0} : Rack::kSilk,
                   1, false, true);
      }
    }
    // They were placed from right to left, so the list is reversed to give callers the order on
    // screen.
    out.buttons.assign(placed.rbegin(), placed.rend());
    y += bh + 12;
    y += version(y);
  } else if (m.phase().kind == K::kAsking && m.phase().question) {
    // The branch condition has checked that a question is there. Asking without one falls through
    // to the readout.
    const auto& q = *m.phase().question;
    double lh = splashText(cr, x + 18, y, cw - 18, "Tovanel just started", {12, PANGO_WEIGHT_SEMIBOLD}, Rack::kInk3, 1,
                           true, draw);
    if (draw) splashLED(cr, x + 4, y + lh / 2, Rack::kAmber);
    y += lh + 12;
    y += splashText(cr, x, y, cw, q.Title(), {17, PANGO_WEIGHT_SEMIBOLD}, Rack::kSilk, 1, true, draw) + 12;
    y += splashText(cr, x, y, cw, "Until you choose, Tovanel isn't connected to either console.", {13}, Rack::kInk2, 1,
                    true, draw) +
         12;
    // The two choices, of equal width; the right one is the default.
    double bw = (cw - 10) / 2;
    struct C {
      Button b;
      std::string title, note;
      bool primary;
    };
    const C choices[] = {{Button::kStay, q.Stay(), q.StayNote(), false},
                         {Button::kConnect, q.Connect(), q.ConnectNote(), true}};
    double bh = 64;
    for (const auto& c : choices) {
      double inner = bw - 20;
      // The 10, 4 and 10 must agree with the offsets used for drawing below (10 for the title, 14
      // plus its height for the note), or the text would no longer fit its button.
      double h = 10 + splashText(cr, 0, 0, inner, c.title, {14, PANGO_WEIGHT_SEMIBOLD}, Rack::kSilk, 1, true, false) + 4 +
                 splashText(cr, 0, 0, inner, c.note, {11}, Rack::kSilk, 1, true, false) + 10;
      // Both buttons take the height of the taller one, and never less than 64.
      bh = std::max(bh, h);
    }
    for (int i = 0; i < 2; ++i) {
      const auto& c = choices[i];
      Rect r{x + i * (bw + 10), y, bw, bh};
      // Recorded before the draw test, so that the measuring pass also answers where the buttons
      // are.
      out.buttons.push_back({c.b, r});
      if (!draw) continue;
      splashRounded(cr, r, 8);
      if (c.primary) {
        splashColour(cr, Rack::kLcd);
      } else {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
      }
      // Keeps the path, so the outline follows the very same shape. The stroke then clears it.
      cairo_fill_preserve(cr);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.15);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      Colour ink = c.primary ? Colour{0, 0, 0} : Rack::kSilk;
      double t = splashText(cr, r.x + 10, r.y + 10, bw - 20, c.title, {14, PANGO_WEIGHT_SEMIBOLD}, ink, 1, true, true);
      splashText(cr, r.x + 10, r.y + 14 + t, bw - 20, c.note, {11}, ink, 0.85, true, true);
    }
    y += bh + 12;
    y += splashText(cr, x, y, cw, q.Countdown(now), {12, PANGO_WEIGHT_NORMAL, true}, Rack::kLcd, 1, true, draw) + 12;
    out.countdown = splashSegments(x, y, cw);
    int lit = CountdownLit(q, now);
    if (draw) {
      for (int i = 0; i < kSegments; ++i) {
        splashRounded(cr, out.countdown[i], 1.5);
        splashColour(cr, i < lit ? Rack::kAmber : Rack::kUnlit);
        cairo_fill(cr);
      }
    }
    // The height of the segments plus the usual gap.
    y += 6 + 12;
    y += version(y);
  } else {
    // The readout: the display window with its LED and the status line.
    Rect win{x, y, cw, 36};
    if (draw) {
      splashRounded(cr, {win.x - 1, win.y - 1, win.width + 2, win.height + 2}, 7);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      splashRounded(cr, win, 6);
      splashColour(cr, Rack::kLcdBg);
      cairo_fill(cr);
      splashRounded(cr, {win.x + 0.5, win.y + 0.5, win.width - 1, win.height - 1}, 5.5);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
      // Uses the line width of 1 still set from the outer hairline.
      cairo_stroke(cr);
      splashLED(cr, win.x + 16, win.MidY(), ledColour());
    }
    // Measured on fixed letters, one tall and one with a descender, so the line's place in the
    // window doesn't depend on the status text.
    double lineH = splashText(cr, 0, 0, 0, "Ag", {14, PANGO_WEIGHT_NORMAL, true}, Rack::kLcd, 1, false, false);
    // The text starts 30 in and stops 12 before the right edge, 42 in all. A longer status is cut
    // with an ellipsis, so the window keeps its height.
    splashText(cr, win.x + 30, win.MidY() - lineH / 2, cw - 42, m.StatusLine(), {14, PANGO_WEIGHT_NORMAL, true},
               Rack::kLcd, 1, false, draw);
    y += 36 + kGap;
    out.meter = splashSegments(x, y, cw);
    int lit = MeterLit(m, now);
    if (draw) {
      for (int i = 0; i < kSegments; ++i) {
        splashRounded(cr, out.meter[i], 1.5);
        // Indexes 21 to 23, the last three, light amber and the ones before them green.
        splashColour(cr, i < lit ? (i >= 21 ? Rack::kAmber : Rack::kGreen) : Rack::kUnlit);
        cairo_fill(cr);
      }
    }
    y += 6 + kGap;
    double vh = version(y);
    double cwid = 0;
    // Measured first because it is set against the right edge. It shares the version's line, so
    // only the version's height moves y on.
    splashText(cr, 0, 0, 0, "Click to continue", mono11, Rack::kInk4, 1, false, false, &cwid);
    splashText(cr, x + cw - cwid, y, 0, "Click to continue", mono11, Rack::kInk4, 1, false, draw);
    y += vh;
  }
  // Taking top off makes the height the same wherever the content starts. The padding counts
  // twice, above and below, and the sum is rounded up so that the last row isn't cut: 191.2
  // becomes 192.
  out.height = std::max(kMinHeight, std::ceil(y - top + 2 * kPadY));
  return out;
}

}  // namespace tovanel::appshell
