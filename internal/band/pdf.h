#pragma once
// PDF pages through libharu: the document (page units in mm from the top
// left, y down), the canvas over it, and the look-alikes of PDFSafe.
//
//   PDFDocument doc(297, 210);
//   doc.SetTitle("Stage plot");
//   doc.AddPage();
//   PDFCanvas c(doc);
//   c.Text(12, 14, 14, true, 'L', kInk, "Σοφία · 山田");  // the carried faces
//   base::Result<std::string> bytes = doc.Output();
//
// The document keeps the first error it meets: from then on drawing does
// nothing, widths are 0, no page is added and Output returns that error.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/canvas.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tovanel::band {

// The text with every character made printable in cp1252:
// arrows, primes, dashes, comparison signs, ticks, crosses, Ω, ∞, √, odd
// spaces, zero-width characters, triangles, circles, squares, ⚠ and stars
// become their look-alikes ("≈ 5" is "about 5", "10 Ω" is "10  ohm"), in
// one left-to-right pass; anything else outside tab, line feed, U+0020 to
// U+007E, U+00A0 to U+00FF and cp1252's own 27 becomes "?" (one per
// character, one per byte of invalid UTF-8).
std::string PDFSafe(std::string_view text);

// UTF-8 made of PDFSafe's repertoire to cp1252 bytes; any other character
// becomes "?".
std::string ToCP1252(std::string_view text);

class PDFDocument {
 public:
  enum class Paint { kFill, kStroke, kFillStroke };

  // A document of w × h mm pages. Its text is set in the carried faces,
  // each embedded cut down to the glyphs the document uses.
  PDFDocument(double w, double h);
  ~PDFDocument();
  PDFDocument(const PDFDocument&) = delete;
  PDFDocument& operator=(const PDFDocument&) = delete;

  double W() const { return w_; }
  double H() const { return h_; }

  // Metadata, kept in Unicode.
  void SetTitle(std::string_view utf8);
  void SetCreator(std::string_view utf8);
  // Creation and modification dates.
  void SetDates(const base::Time& t);

  // Adds a page and makes it current; nothing once failed.
  void AddPage();
  // The current page's number, 1 for the first; 0 before any.
  int PageNo() const { return pages_; }

  bool Failed() const { return static_cast<bool>(err_); }
  const base::Error& Err() const { return err_; }
  // Records err unless an error is already kept.
  void Fail(base::Error err);

  void SetDrawColor(Color c) { draw_ = c; }
  void SetFillColor(Color c) { fill_ = c; }
  void SetTextColor(Color c) { text_ = c; }
  void SetLineWidth(double mm) { line_width_ = mm; }
  // Dashes of 1.2 mm and gaps of 0.9 mm, or a solid line.
  void SetDashed(bool dashed) { dashed_ = dashed; }

  void Rect(double x, double y, double w, double h, Paint paint);
  void Circle(double x, double y, double r, Paint paint);
  void Line(double x1, double y1, double x2, double y2);
  void Polygon(const std::vector<Point>& points, Paint paint);

  // DejaVu Sans or its bold at size points, for Text and StringWidth.
  void SetFont(bool bold, double size);
  // The width in mm of UTF-8 text in the current font; 0 once failed.
  double StringWidth(std::string_view utf8) const;
  // UTF-8 text with the left end of its baseline at (x, y), in runs by
  // face, shaped (Shape).
  void Text(double x, double y, std::string_view utf8);
  // A link to url over the rectangle, without a border.
  void Link(double x, double y, double w, double h, std::string_view url);

  // A picture kept in the document, its size in pixels.
  struct Image {
    size_t Index = 0;
    int W = 0, H = 0;
  };
  // Takes PNG or JPEG bytes into the document, header read first (see
  // picture.h). A picture that cannot be used gives an error and leaves the
  // document as it was: an error it already had stays, and none is added.
  base::Result<Image> AddImage(std::string_view bytes);
  // Draws a picture of this document with its top-left corner at (x, y),
  // w × h mm.
  void DrawImage(const Image& image, double x, double y, double w, double h);

  // The whole document, or the first error.
  base::Result<std::string> Output();

 private:
  struct Impl;
  template <typename Build>
  void Draw(Paint paint, Build&& build);

  double w_, h_;
  int pages_ = 0;
  base::Error err_;
  Color draw_{0, 0, 0, 255}, fill_{0, 0, 0, 255}, text_{0, 0, 0, 255};
  double line_width_ = 0.2;
  bool dashed_ = false;
  bool bold_ = false;
  double size_ = 12;
  std::unique_ptr<Impl> impl_;
};

// The canvas over a document's current page, lettered in the carried faces
// as the PNG canvas is. A shape without fill is outlined even when outline
// is off.
class PDFCanvas final : public Canvas {
 public:
  explicit PDFCanvas(PDFDocument& pdf) : pdf_(pdf) {}

  void Circle(double x, double y, double r, bool fill, bool outline) override;
  void Fill(Color c) override;
  void Line(double x1, double y1, double x2, double y2) override;
  void Polygon(const std::vector<Point>& points, bool fill, bool outline) override;
  void Rect(double x, double y, double w, double h, bool fill, bool outline) override;
  void Stroke(Color c, double width, bool dashed) override;
  void Text(double x, double y, double size, bool bold, char align, Color c, std::string_view text) override;
  double Width(std::string_view text, double size, bool bold) override;

  PDFDocument& Document() { return pdf_; }

 private:
  PDFDocument& pdf_;
};

}  // namespace tovanel::band
