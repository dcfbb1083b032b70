#pragma once
// The status item's picture: three sliders, then the status light with its
// glow and highlight; an amber "α" badge on alpha builds and a red "TEST"
// while the built-in menu check runs. Drawn with cairo in points (18 high;
// 27, 41 or 60 wide), at any scale.
//
//   auto* s = StatusLightImage(LEDColor::kGreen, false, false, 2, label);
//   ... cairo_surface_write_to_png(s, "light.png"); cairo_surface_destroy(s);

#include <cairo.h>

#include <string>

#include "internal/appshell/menu.h"

namespace tovanel::appshell {

struct RGBA {
  double r = 0, g = 0, b = 0, a = 1;
};

// The light and its glow.
RGBA LightColour(LEDColor c);
RGBA GlowColour(LEDColor c);  // a = 0 for none

// Width in points: 60 with test, else 41 with alpha, else 27.
int StatusLightWidth(bool alpha, bool test);
constexpr int kStatusLightHeight = 18;

// Draws the picture at the origin of cr, in points; label is the desktop's
// text colour (the sliders, and the dim light at a third of its opacity).
void DrawStatusLight(cairo_t* cr, LEDColor c, bool alpha, bool test, RGBA label);
// A new ARGB image of the picture at scale pixels per point; the caller
// destroys it.
cairo_surface_t* StatusLightImage(LEDColor c, bool alpha, bool test, double scale, RGBA label);

// What a screen reader says for the status item.
std::string StatusLabel(bool alpha, const std::vector<appcore::LeadAlert>& waiting, const EngineFacts& engine);
// The light's colour: red while an alert waits.
LEDColor ItemLight(const std::vector<appcore::LeadAlert>& waiting, const EngineFacts& engine);

}  // namespace tovanel::appshell
