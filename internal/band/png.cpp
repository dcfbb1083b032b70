// PNG pictures through cairo with the embedded faces.

#include "internal/band/png.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

#include "internal/band/faces_internal.h"
#include "internal/band/printer.h"
#include "internal/base/text.h"

namespace tovanel::band {

namespace {

// The faces, read once for the life of the program and shared by every
// canvas: cairo locks a face while it rasterises from it, so pictures for
// different requests may be drawn at once. The wide face has no bold: a
// second reading of it is emboldened.
struct FaceSet {
  // Null means FreeType did not start, and then the four faces below are null as well.
  FT_Library Lib = nullptr;
  cairo_font_face_t* Regular = nullptr;
  cairo_font_face_t* Bold = nullptr;
  cairo_font_face_t* Wide = nullptr;
  cairo_font_face_t* WideBold = nullptr;
};

// Gives null when the library is null, the bytes are empty or FreeType refuses them. FreeType
// reads from the given memory without copying it, so the bytes must outlive the face.
cairo_font_face_t* FaceFrom(FT_Library lib, FaceID id, bool embolden) {
  std::string_view bytes = FaceBytes(id);
  FT_Face face = nullptr;
  if (!lib || bytes.empty() ||
      FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0,
                         &face) != 0) {
    return nullptr;
  }
  cairo_font_face_t* f = cairo_ft_font_face_create_for_ft_face(face, 0);
  // The flag belongs to the cairo face and so reaches everything drawn with it, which is why the
  // bold wide face needs an FT_Face of its own.
  if (embolden) cairo_ft_font_face_set_synthesize(f, CAIRO_FT_SYNTHESIZE_BOLD);
  return f;
}

// The static local is built on the first call, and other threads wait for it. A face that failed
// to read stays null for the rest of the run.
const FaceSet& TheFaces() {
  static const FaceSet faces = [] {
    FaceSet f;
    if (FT_Init_FreeType(&f.Lib) != 0) f.Lib = nullptr;
    f.Regular = FaceFrom(f.Lib, FaceID::kRegular, false);
    f.Bold = FaceFrom(f.Lib, FaceID::kBold, false);
    f.Wide = FaceFrom(f.Lib, FaceID::kWide, false);
    f.WideBold = FaceFrom(f.Lib, FaceID::kWide, true);
    return f;
  }();
  return faces;
}

void SetColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0); }

}  // namespace

// Loads the faces if nothing has yet. The library is checked first because a null library also
// makes every face null, and the message should name the root cause.
base::Error PNGFontsError() {
  const FaceSet& faces = TheFaces();
  if (!faces.Lib) return base::NewError("png: the font library did not start");
  if (!faces.Regular) return base::NewError("png: the regular face does not read");
  if (!faces.Bold) return base::NewError("png: the bold face does not read");
  if (!faces.Wide || !faces.WideBold) return base::NewError("png: the wide face does not read");
  return {};
}

struct PNGCanvas::Impl {
  cairo_surface_t* Surface = nullptr;
  cairo_t* Cr = nullptr;
  // Scaled fonts owned by this canvas, keyed by size, weight and width. A null entry records a
  // face that could not be had.
  std::map<std::string, cairo_scaled_font_t*> Faces;
};

PNGCanvas::PNGCanvas(double w, double h, double k) : k_(k), impl_(std::make_unique<Impl>()) {
  // Sizes round to the nearest pixel and never drop below one: a width of 10.3 at k = 8 is 82.4,
  // so 82 pixels. The new surface starts fully transparent.
  int pw = std::max(1, static_cast<int>(std::lround(w * k)));
  int ph = std::max(1, static_cast<int>(std::lround(h * k)));
  impl_->Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  impl_->Cr = cairo_create(impl_->Surface);
  cairo_set_line_width(impl_->Cr, 1);
}

PNGCanvas::~PNGCanvas() {
  for (auto& [key, f] : impl_->Faces) cairo_scaled_font_destroy(f);
  cairo_destroy(impl_->Cr);
  cairo_surface_destroy(impl_->Surface);
}

// A cairo image cannot grow, so a taller one is made, the old pixels are copied to its top and the
// two are swapped. The added rows are transparent.
void PNGCanvas::Extend(double h) {
  const long add = std::lround(h * k_);
  if (!std::isfinite(h) || add <= 0) return;
  const int pw = PixelWidth(), ph = PixelHeight();
  cairo_surface_t* taller = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph + static_cast<int>(add));
  cairo_t* cr = cairo_create(taller);
  cairo_set_source_surface(cr, impl_->Surface, 0, 0);
  cairo_paint(cr);
  // The line style of the old context goes with the page.
  cairo_set_line_width(cr, cairo_get_line_width(impl_->Cr));
  const int dashes = cairo_get_dash_count(impl_->Cr);
  std::vector<double> dash(static_cast<size_t>(dashes));
  double offset = 0;
  if (dashes > 0) cairo_get_dash(impl_->Cr, dash.data(), &offset);
  cairo_set_dash(cr, dash.data(), dashes, offset);
  // The new context still holds the old surface as its source, so cairo frees those pixels only
  // when the next colour is set.
  cairo_destroy(impl_->Cr);
  cairo_surface_destroy(impl_->Surface);
  impl_->Surface = taller;
  impl_->Cr = cr;
}

int PNGCanvas::PixelWidth() const { return cairo_image_surface_get_width(impl_->Surface); }
int PNGCanvas::PixelHeight() const { return cairo_image_surface_get_height(impl_->Surface); }
size_t PNGCanvas::FaceCount() const { return impl_->Faces.size(); }

void PNGCanvas::Fill(Color c) { fill_ = c; }

void PNGCanvas::Stroke(Color c, double width, bool dashed) {
  cairo_t* cr = impl_->Cr;
  SetColor(cr, c);
  // A line is at least one pixel wide, however thin it was asked for.
  cairo_set_line_width(cr, std::max(1.0, width * k_));
  if (dashed) {
    // Dash lengths scale with the page: at k = 10 they are 12 pixels on and 9 off.
    const double dash[2] = {1.2 * k_, 0.9 * k_};
    cairo_set_dash(cr, dash, 2, 0);
  } else {
    cairo_set_dash(cr, nullptr, 0, 0);
  }
}

// Finishes the path the caller has just built. The fill goes first so that it cannot cover the
// inner half of the outline.
void PNGCanvas::Paint(bool fill, bool outline) {
  cairo_t* cr = impl_->Cr;
  if (fill) {
    SetColor(cr, fill_);
    if (outline) {
      // A plain fill would clear the path and leave the stroke nothing to draw.
      cairo_fill_preserve(cr);
    } else {
      cairo_fill(cr);
    }
  }
  if (outline) {
    SetColor(cr, outline_);
    cairo_stroke(cr);
  }
  // Drops the path when neither flag was set, so it cannot join the next shape.
  cairo_new_path(cr);
}

void PNGCanvas::Rect(double x, double y, double w, double h, bool fill, bool outline) {
  cairo_rectangle(impl_->Cr, x * k_, y * k_, w * k_, h * k_);
  Paint(fill, outline);
}

void PNGCanvas::Circle(double x, double y, double r, bool fill, bool outline) {
  // Without a new sub-path, cairo would draw a line from any current point to the start of the
  // arc.
  cairo_new_sub_path(impl_->Cr);
  cairo_arc(impl_->Cr, x * k_, y * k_, r * k_, 0, 2 * M_PI);
  Paint(fill, outline);
}

void PNGCanvas::Polygon(const std::vector<Point>& points, bool fill, bool outline) {
  if (points.empty()) return;
  cairo_t* cr = impl_->Cr;
  cairo_move_to(cr, points[0].X * k_, points[0].Y * k_);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].X * k_, points[i].Y * k_);
  cairo_close_path(cr);
  Paint(fill, outline);
}

void PNGCanvas::Line(double x1, double y1, double x2, double y2) {
  cairo_t* cr = impl_->Cr;
  SetColor(cr, outline_);
  cairo_move_to(cr, x1 * k_, y1 * k_);
  cairo_line_to(cr, x2 * k_, y2 * k_);
  cairo_stroke(cr);
}

void PNGCanvas::UseFace(double size, bool bold, bool wide) {
  // The scale is not in the key because the cache belongs to one canvas.
  std::string key = base::FormatFloat(size) + (bold ? "/true" : "/false") + (wide ? "/wide" : "");
  auto it = impl_->Faces.find(key);
  if (it == impl_->Faces.end()) {
    const FaceSet& faces = TheFaces();
    cairo_font_face_t* face = wide ? (bold ? faces.WideBold : faces.Wide) : (bold ? faces.Bold : faces.Regular);
    // One point is 0.3528 mm of the page.
    const double px = 0.3528 * size * k_;
    cairo_matrix_t font_matrix, ctm;
    cairo_matrix_init_scale(&font_matrix, px, px);
    // Coordinates are multiplied by k_ by hand and the context keeps its identity matrix, so the
    // font must be made for that matrix too.
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_FULL);
    // Hinted metrics round advances to whole pixels, and Pens measures with them.
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_ON);
    cairo_scaled_font_t* sf = face ? cairo_scaled_font_create(face, &font_matrix, &ctm, opts) : nullptr;
    cairo_font_options_destroy(opts);
    it = impl_->Faces.emplace(std::move(key), sf).first;
  }
  // With a null entry the context keeps the font it had.
  if (it->second) cairo_set_scaled_font(impl_->Cr, it->second);
}

// Returns one pixel advance per glyph, run after run in a single flat list, which Text walks in
// the same order. It changes the context's current font.
std::vector<double> PNGCanvas::Pens(const ShapedLine& line, double size, bool bold) {
  // The pen moves by each glyph's hinted advance as cairo measures it, so
  // a Latin line is as wide as cairo sets it; shaping's own changes to an
  // advance (a joined form, a mark that takes no room) are added to that.
  const double em = 0.3528 * size * k_;
  std::vector<double> pens;
  for (const ShapedRun& run : line.Runs) {
    UseFace(size, bold, run.Face == FaceID::kWide);
    cairo_scaled_font_t* font = cairo_get_scaled_font(impl_->Cr);
    for (const ShapedGlyph& g : run.Glyphs) {
      cairo_glyph_t one{g.Glyph, 0, 0};
      cairo_text_extents_t ext;
      cairo_scaled_font_glyph_extents(font, &one, 1, &ext);
      // Shaping counts in thousandths of an em: with em = 20 pixels, an advance of 550 against the
      // face's own 500 adds 1 pixel.
      pens.push_back(ext.x_advance + (g.Advance - AdvanceOf(run.Face, g.Glyph)) * em / 1000);
    }
  }
  return pens;
}

// Sums the same pens that Text draws with, so measured and drawn widths agree, then turns pixels
// back into page units.
double PNGCanvas::Width(std::string_view text, double size, bool bold) {
  double px = 0;
  for (double pen : Pens(Shape(text, bold), size, bold)) px += pen;
  return px / k_;
}

void PNGCanvas::Text(double x, double y, double size, bool bold, char align, Color c, std::string_view text) {
  cairo_t* cr = impl_->Cr;
  const ShapedLine line = Shape(text, bold);
  const std::vector<double> pens = Pens(line, size, bold);
  double width = 0;
  for (double pen : pens) width += pen;
  // Any letter other than C or R aligns left. For C with x = 50, k = 8 and a width of 120 pixels,
  // the pen starts at 400 - 60 = 340.
  const double anchor = align == 'C' ? 0.5 : align == 'R' ? 1 : 0;
  const double em = 0.3528 * size * k_;
  double px = x * k_ - anchor * width;
  SetColor(cr, c);
  // Counts glyphs across all runs, so it must not restart with each run.
  size_t at = 0;
  std::vector<cairo_glyph_t> glyphs;
  for (const ShapedRun& run : line.Runs) {
    UseFace(size, bold, run.Face == FaceID::kWide);
    glyphs.clear();
    for (const ShapedGlyph& g : run.Glyphs) {
      // The offsets shift only this glyph, not the pen. Y is subtracted because shaping counts
      // upwards and the image downwards.
      glyphs.push_back({g.Glyph, px + g.XOffset * em / 1000, y * k_ - g.YOffset * em / 1000});
      px += pens[at++];
    }
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  }
  cairo_new_path(cr);
}

Color PNGCanvas::Pixel(int x, int y) const {
  // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
  cairo_surface_flush(impl_->Surface);
  if (x < 0 || y < 0 || x >= PixelWidth() || y >= PixelHeight()) return {0, 0, 0, 0};
  const unsigned char* data = cairo_image_surface_get_data(impl_->Surface);
  const int stride = cairo_image_surface_get_stride(impl_->Surface);
  // Rows are stride bytes apart, which may exceed four bytes a pixel. Reading a whole native word
  // puts alpha in the top byte on either byte order.
  uint32_t v = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
  uint8_t a = v >> 24;
  // Cairo stores colours multiplied by alpha; this undoes it with rounding. A stored 64 at alpha
  // 128 gives (16320 + 64) / 128 = 128. Zero alpha has no colour to recover and would divide by
  // zero.
  auto un = [a](uint32_t c) -> uint8_t { return a == 0 ? 0 : static_cast<uint8_t>((c * 255 + a / 2) / a); };
  return {un((v >> 16) & 0xff), un((v >> 8) & 0xff), un(v & 0xff), a};
}

namespace {

// Cairo calls this repeatedly with pieces of the file, so each is appended.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

base::Result<std::string> PNGCanvas::Encode() const {
  // A cairo context keeps its first error and ignores later drawing, so one check here covers
  // every call before it.
  if (cairo_status_t s = cairo_status(impl_->Cr); s != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(base::NewError(std::string("png: ") + cairo_status_to_string(s)));
  }
  std::string out;
  cairo_status_t s = cairo_surface_write_to_png_stream(impl_->Surface, AppendBytes, &out);
  if (s != CAIRO_STATUS_SUCCESS)
    return std::unexpected(base::NewError(std::string("png: ") + cairo_status_to_string(s)));
  return out;
}

base::Result<std::string> QRPNG(std::string_view text, int px) {
  auto code = EncodeQR(text);
  if (!code) return std::unexpected(code.error());
  constexpr int kQuiet = 4;
  // The quiet margin lies on both sides: a code of 21 modules makes a side of 29, or 232 pixels at
  // px = 8.
  const int side = code->Size + 2 * kQuiet;
  // One module a millimetre.
  PNGCanvas c(side, side, px);
  c.Fill(Color{255, 255, 255, 255});
  // The white must be painted first, since the canvas starts transparent and only dark modules are
  // drawn after it.
  c.Rect(0, 0, side, side, true, false);
  c.Fill(Color{0, 0, 0, 255});
  for (int row = 0; row < code->Size; ++row) {
    for (int col = 0; col < code->Size; ++col) {
      // With a whole px each module's edges fall on pixel boundaries, so neighbours meet without
      // blurred seams.
      if (code->At(col, row)) c.Rect(col + kQuiet, row + kQuiet, 1, 1, true, false);
    }
  }
  return c.Encode();
}

}  // namespace tovanel::band
