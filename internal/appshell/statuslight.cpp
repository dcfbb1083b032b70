#include "internal/appshell/statuslight.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace tovanel::appshell {

namespace {

constexpr double kH = kStatusLightHeight;
const RGBA kAmber{1.0, 0.71, 0.28, 1};

void Oval(cairo_t* cr, double x, double y, double w, double h) {
  // The rectangles are given with y growing upwards from the bottom edge.
  double top = kH - y - h;
  cairo_save(cr);
  cairo_translate(cr, x + w / 2, top + h / 2);
  cairo_scale(cr, w / 2, h / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

void Fill(cairo_t* cr, RGBA c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_fill(cr);
}

// Three vertical sliders, each a track and a knob at its own height, 13
// points high as the menu bar's symbols are.
void Sliders(cairo_t* cr, RGBA label) {
  const double top = (kH - 13) / 2, knobs[3] = {0.35, 0.7, 0.5};
  for (int i = 0; i < 3; ++i) {
    double x = 2.5 + i * 5;
    cairo_rectangle(cr, x - 0.6, top + 0.5, 1.2, 12);
    Fill(cr, label);
    double ky = top + knobs[i] * 13;
    cairo_rectangle(cr, x - 2, ky - 1.25, 4, 2.5);
    Fill(cr, label);
  }
}

// text in the bold sans face at size points, its box's top-left at (x, y)
// when centre is false, else centred on (x, y).
void Text(cairo_t* cr, const char* text, double size, RGBA c, double x, double y, bool centre) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // Pixel sizes are in user units here: the layout is made on cr.
  if (centre) {
    x -= w / 2.0;
    y -= h / 2.0;
  } else {
    y = (kH - h) / 2.0;
  }
  cairo_move_to(cr, x, y);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

RGBA LightColour(LEDColor c) {
  switch (c) {
    case LEDColor::kGreen:
      return {0.22, 0.89, 0.48, 1};
    case LEDColor::kAmber:
      return kAmber;
    case LEDColor::kRed:
      return {1.0, 0.27, 0.27, 1};
    case LEDColor::kOff:
      break;
  }
  return {};
}

RGBA GlowColour(LEDColor c) {
  auto l = LightColour(c);
  switch (c) {
    case LEDColor::kGreen:
    case LEDColor::kRed:
      l.a = 0.45;
      return l;
    case LEDColor::kAmber:
      l.a = 0.4;
      return l;
    case LEDColor::kOff:
      break;
  }
  return {0, 0, 0, 0};
}

int StatusLightWidth(bool alpha, bool test) { return test ? 60 : alpha ? 41 : 27; }

void DrawStatusLight(cairo_t* cr, LEDColor c, bool alpha, bool test, RGBA label) {
  cairo_save(cr);
  Sliders(cr, label);
  if (c != LEDColor::kOff) {
    Oval(cr, 17, 4, 10, 10);
    Fill(cr, GlowColour(c));
  }
  Oval(cr, 18.5, 5.5, 7, 7);
  // The dim light is the desktop's tertiary text colour: its text colour at
  // a quarter of its opacity.
  Fill(cr, c == LEDColor::kOff ? RGBA{label.r, label.g, label.b, label.a * 0.25} : LightColour(c));
  Oval(cr, 20, 9.3, 2.4, 2);
  Fill(cr, {1, 1, 1, c == LEDColor::kOff ? 0.15 : 0.55});
  if (alpha) {
    double x = 28.5, y = kH - 3 - 12, w = 12, h = 12, r = 3;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    Fill(cr, kAmber);
    Text(cr, "\u03B1", 10, {0, 0, 0, 1}, x + w / 2, y + h / 2, true);
  }
  if (test) Text(cr, "TEST", 11, {1.0, 0.23, 0.19, 1}, 29, 0, false);
  cairo_restore(cr);
}

cairo_surface_t* StatusLightImage(LEDColor c, bool alpha, bool test, double scale, RGBA label) {
  int w = static_cast<int>(std::lround(StatusLightWidth(alpha, test) * scale));
  int h = static_cast<int>(std::lround(kH * scale));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  DrawStatusLight(cr, c, alpha, test, label);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

std::string StatusLabel(bool alpha, const std::vector<appcore::LeadAlert>& waiting, const EngineFacts& engine) {
  std::string out = alpha ? "Alpha test build. " : "";
  return out + (waiting.empty() ? StatusLine(engine) : waiting.front().Headline());
}

LEDColor ItemLight(const std::vector<appcore::LeadAlert>& waiting, const EngineFacts& engine) {
  return waiting.empty() ? Light(engine) : LEDColor::kRed;
}

}  // namespace tovanel::appshell
