#pragma once
// PNG pictures through cairo, lettered in the faces carried inside the
// engine (FreeType, full hinting; see faces_internal.h).
//
//   PNGCanvas c(297, 210, 4);             // a 297 × 210 mm page, 4 px per mm
//   StrokeTracking t(c);                  // what the stage plot draws on
//   t.Fill(kWash); t.Stroke(kInk, 0.3, false); t.Rect(10, 10, 50, 20, true, true);
//   base::Result<std::string> png = c.Encode();

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/canvas.h"
#include "internal/base/error.h"

namespace tovanel::band {

struct ShapedLine;

// A raster page. The raster context has one colour for filling and
// outlining: Fill only remembers its colour (transparent black at first),
// and shapes are outlined in the remembered outline colour (ink at first),
// which only StrokeTracking sets. A shape with neither fill nor outline
// draws nothing; no line is thinner than one pixel.
class PNGCanvas final : public Canvas {
 public:
  // A w × h mm page at k pixels per mm, transparent.
  PNGCanvas(double w, double h, double k);
  ~PNGCanvas() override;
  PNGCanvas(const PNGCanvas&) = delete;
  PNGCanvas& operator=(const PNGCanvas&) = delete;

  void Circle(double x, double y, double r, bool fill, bool outline) override;
  void Fill(Color c) override;
  void Line(double x1, double y1, double x2, double y2) override;
  void Polygon(const std::vector<Point>& points, bool fill, bool outline) override;
  void Rect(double x, double y, double w, double h, bool fill, bool outline) override;
  void Stroke(Color c, double width, bool dashed) override;
  // UTF-8 shaped in runs by face, as on the PDF surface.
  void Text(double x, double y, double size, bool bold, char align, Color c, std::string_view text) override;
  double Width(std::string_view text, double size, bool bold) override;

  // The colour shapes are outlined in.
  void SetOutlineColor(Color c) { outline_ = c; }
  // The page made h mm taller at its foot, transparent there; what is
  // drawn stays, and so do the fill and outline colours, the line style
  // and the faces.
  void Extend(double h);

  int PixelWidth() const;
  int PixelHeight() const;
  double Scale() const { return k_; }
  // How many faces (size and style) the canvas has made.
  size_t FaceCount() const;
  // The pixel at (x, y), not premultiplied; transparent outside.
  Color Pixel(int x, int y) const;
  // The page as PNG bytes.
  base::Result<std::string> Encode() const;

 private:
  struct Impl;
  void Paint(bool fill, bool outline);
  void UseFace(double size, bool bold, bool wide);
  // How far the pen moves after each glyph of the line, in pixels.
  std::vector<double> Pens(const ShapedLine& line, double size, bool bold);

  double k_;
  Color fill_{0, 0, 0, 0};
  Color outline_ = kInk;
  std::unique_ptr<Impl> impl_;
};

// Why the carried faces cannot letter a picture; none when they can. The
// faces are read once for the program and shared by every canvas.
base::Error PNGFontsError();

// The PNG canvas as the stage plot sees it: Stroke also records its colour
// as the canvas's outline colour, so a shape can be filled in one colour
// and outlined in another.
class StrokeTracking final : public Canvas {
 public:
  explicit StrokeTracking(PNGCanvas& c) : c_(c) {}

  void Circle(double x, double y, double r, bool fill, bool outline) override { c_.Circle(x, y, r, fill, outline); }
  void Fill(Color c) override { c_.Fill(c); }
  void Line(double x1, double y1, double x2, double y2) override { c_.Line(x1, y1, x2, y2); }
  void Polygon(const std::vector<Point>& points, bool fill, bool outline) override {
    c_.Polygon(points, fill, outline);
  }
  void Rect(double x, double y, double w, double h, bool fill, bool outline) override {
    c_.Rect(x, y, w, h, fill, outline);
  }
  void Stroke(Color c, double width, bool dashed) override {
    c_.SetOutlineColor(c);
    c_.Stroke(c, width, dashed);
  }
  void Text(double x, double y, double size, bool bold, char align, Color c, std::string_view text) override {
    c_.Text(x, y, size, bold, align, c, text);
  }
  double Width(std::string_view text, double size, bool bold) override { return c_.Width(text, size, bold); }

 private:
  PNGCanvas& c_;
};

// The text as a QR code in a PNG, px pixels a module, with the standard
// quiet zone of four modules that readers look for.
base::Result<std::string> QRPNG(std::string_view text, int px);

}  // namespace tovanel::band
