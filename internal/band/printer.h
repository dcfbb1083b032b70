#pragma once
// The frame of every printed sheet: the PDF document on A4 or US Letter,
// the header at the top right of each page ("Printed Mar 7, 2026, 9:05 PM
// by Tovanel · page 2 of 5", an optional QR code of a link and a warning
// note), and the few shapes several sheets share.
//
//   auto pdf = PrintTwice([&](int total) -> base::Result<std::unique_ptr<Printer>> {
//     auto p = NewPrinter("Cables", total, opts);
//     if (!p) return p;
//     double room = (*p)->Page();
//     (*p)->Canvas().Text(12, 14, 14, true, 'L', kInk, ClipFont((*p)->Canvas(), title, room, 14, true));
//     return p;
//   });
//
// Every sheet is laid out twice: the first pass only counts the pages, so
// each header can say "page N of M".

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/canvas.h"
#include "internal/band/pdf.h"
#include "internal/band/plot.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tovanel::base {
class Turn;
}

namespace tovanel::band {

// The options of one print; every field may be empty.
struct PrintOptions {
  std::string Paper{};     // "a4" in any case is A4; anything else US Letter
  base::Time Time{};       // printed in the header and the document's dates; zero = now
  std::string Label{};     // opens the header line; empty = "Printed"
  std::string URL{};       // shown as a QR code and as text, both links
  std::string URLLabel{};  // above the URL; empty = "Latest version: scan the code or go to"
  std::string Note{};      // one amber line under the header line
  PlotWords Words{};       // the stage plot's words; the kit ignores them
  const GearSizeTable* GearSizes = nullptr;  // the plot's gear footprints (Plotter::GearSizes)
  base::Turn* DecodeTurn = nullptr;          // the pictures' decode turn (PictureForPrint); none: no waiting
};

// A landscape page's size in mm: 297 × 210 for A4, 279.4 × 215.9 for US
// Letter.
struct PaperSize {
  double W = 0, H = 0;
};
PaperSize PaperOf(std::string_view paper);

// None for a paper size the sheets print on ("a4" or "letter" in any case,
// or empty for Letter); otherwise the sentence naming both, for a caller
// that takes the size from outside: "tabloid" would print on Letter without
// a word.
base::Error PaperError(std::string_view paper);

// A new sheet document of w × h mm pages: title as given, creator
// "Tovanel" (both in Unicode), both dates t, no page yet.
std::unique_ptr<PDFDocument> NewSheetDocument(std::string_view title, double w, double h, const base::Time& t);

// A QR code at error-correction level M, in the smallest version that
// holds the text.
struct QRCode {
  int Size = 0;            // modules a side
  std::vector<bool> Dark;  // row by row from the top left
  bool At(int col, int row) const { return Dark[static_cast<size_t>(row) * Size + col]; }
};
base::Result<QRCode> EncodeQR(std::string_view text);
inline const base::Error ErrQRTooLong = base::NewError("text too long to encode as QR");

// Draws the code as a side × side square at (x, y) with a quiet zone of one
// module, linked to url.
void DrawQR(PDFDocument& pdf, double x, double y, double side, const QRCode& code, std::string_view url);

// Draws the header on the current page and returns the room left for the
// page's title from x = 12, in mm (not clamped at 0).
using HeaderDrawer = std::function<double()>;

// The header drawer of a document w mm wide: total 0 leaves " of M" out.
// Fills no defaults (callers fill Time and Label); fails when the URL does
// not fit a QR code.
base::Result<HeaderDrawer> PageHeader(PDFDocument& pdf, PDFCanvas& c, int total, double w, const PrintOptions& o);

// One document being printed.
class Printer {
 public:
  Printer(std::unique_ptr<PDFDocument> pdf, double w, double h);

  PDFDocument& PDF() { return *pdf_; }
  PDFCanvas& Canvas() { return c_; }
  double W() const { return w_; }
  double H() const { return h_; }

  // Adds a page (unless the document failed) and draws its header; returns
  // the room for the title.
  double Page();
  // A filled rectangle (alpha ignored), no outline.
  void Box(double x, double y, double w, double h, Color c);
  // An outlined rectangle, 0.2 mm, solid, no fill.
  void Frame(double x, double y, double w, double h, Color c);
  // A side × side QR code of the text at (x, y), linked to it; nothing
  // drawn when the text is too long for a code.
  base::Error QR(double x, double y, double side, std::string_view text);

 private:
  friend base::Result<std::unique_ptr<Printer>> NewPrinterSized(std::string_view, int, PrintOptions, PaperSize);
  std::unique_ptr<PDFDocument> pdf_;
  double w_, h_;
  PDFCanvas c_;
  HeaderDrawer header_;
};

// A printer for a document whose pages will number total (0 on the
// counting pass), defaults filled (Time now, Label "Printed"), on landscape
// pages of the options' paper or on pages of the given size.
base::Result<std::unique_ptr<Printer>> NewPrinter(std::string_view title, int total, PrintOptions o);
base::Result<std::unique_ptr<Printer>> NewPrinterSized(std::string_view title, int total, PrintOptions o,
                                                       PaperSize size);

// Renders twice, the second time with the first's page count, and returns
// the second document's bytes, or the first error of either pass.
using RenderFunc = std::function<base::Result<std::unique_ptr<Printer>>(int total)>;
base::Result<std::string> PrintTwice(const RenderFunc& render);

}  // namespace tovanel::band
