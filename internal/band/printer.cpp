// The printer kit: document set-up, page header, QR codes, two passes.

#include "internal/band/printer.h"

#include <fmt/core.h>
#include <qrcodegen/qrcodegen.hpp>

#include "internal/base/text.h"

namespace tovanel::band {

PaperSize PaperOf(std::string_view paper) {
  if (base::EqualFold(paper, "a4")) return {297, 210};
  return {279.4, 215.9};
}

// The names accepted here must stay in step with PaperOf, which silently turns a name it does not
// know into Letter.
base::Error PaperError(std::string_view paper) {
  if (paper.empty() || base::EqualFold(paper, "a4") || base::EqualFold(paper, "letter")) return {};
  return base::Errorf("paper is \"a4\" or \"letter\", not {}", base::Quote(paper));
}

std::unique_ptr<PDFDocument> NewSheetDocument(std::string_view title, double w, double h, const base::Time& t) {
  auto pdf = std::make_unique<PDFDocument>(w, h);
  pdf->SetTitle(title);
  pdf->SetCreator("Tovanel");
  pdf->SetDates(t);
  return pdf;
}

base::Result<QRCode> EncodeQR(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    std::vector<QrSegment> segs;
    // makeSegments reads a C string and would stop at the first zero byte, so text containing one
    // is encoded as raw bytes with its full length.
    if (text.find('\0') == std::string_view::npos) {
      segs = QrSegment::makeSegments(std::string(text).c_str());
    } else {
      segs.push_back(QrSegment::makeBytes(std::vector<uint8_t>(text.begin(), text.end())));
    }
    // The -1 lets the library pick the mask. Without boosting, the level stays at M even when the
    // chosen version has room for a higher one.
    QrCode qr = QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1,
                                       /*boostEcl=*/false);
    QRCode out;
    out.Size = qr.getSize();
    out.Dark.resize(static_cast<size_t>(out.Size) * out.Size);
    for (int r = 0; r < out.Size; ++r) {
      // getModule takes the column first, while Dark is stored by rows: at size 25, column 3 of
      // row 2 goes to index 53, where At looks for it.
      for (int c = 0; c < out.Size; ++c) out.Dark[static_cast<size_t>(r) * out.Size + c] = qr.getModule(c, r);
    }
    return out;
  } catch (const qrcodegen::data_too_long&) {
    // This handler has to precede the general one, which would also catch data_too_long and hide
    // the error callers compare against.
    return std::unexpected(ErrQRTooLong);
  } catch (const std::exception& e) {
    return std::unexpected(base::NewError(std::string("qr: ") + e.what()));
  }
}

void DrawQR(PDFDocument& pdf, double x, double y, double side, const QRCode& code, std::string_view url) {
  // One module of margin on each side makes Size + 2 across: a 25-module code on 22 mm has modules
  // of about 0.81 mm.
  const double m = side / (code.Size + 2);
  pdf.SetFillColor(kWhite);
  pdf.Rect(x, y, side, side, PDFDocument::Paint::kFill);
  pdf.SetFillColor(kInk);
  for (int r = 0; r < code.Size; ++r) {
    for (int c = 0; c < code.Size; ++c) {
      // The 0.01 mm overlap keeps hairline gaps between modules out of the print.
      if (code.At(c, r)) pdf.Rect(x + (c + 1) * m, y + (r + 1) * m, m + 0.01, m + 0.01, PDFDocument::Paint::kFill);
    }
  }
  pdf.Link(x, y, side, side, url);
}

// The code is encoded once, before any page exists, so a URL that is too long fails here and not
// in the middle of a sheet. The drawer copies the options but holds the document and canvas by
// reference, so both must outlive it.
base::Result<HeaderDrawer> PageHeader(PDFDocument& pdf, PDFCanvas& c, int total, double w, const PrintOptions& o) {
  std::optional<QRCode> code;
  if (!o.URL.empty()) {
    auto qr = EncodeQR(o.URL);
    if (!qr) return std::unexpected(qr.error());
    code = std::move(*qr);
  }
  return HeaderDrawer([&pdf, &c, total, w, o, code = std::move(code)]() -> double {
    // r is the right edge of the text. On A4 it is 285, or 260 with a code, which itself spans 263
    // to 285.
    double r = w - 12;
    if (code) {
      DrawQR(pdf, w - 34, 5, 22, *code, o.URL);
      r = w - 37;
    }
    // The page number is read when the drawer runs, so the page must have been added by then.
    std::string line =
        fmt::format("{} {} by Tovanel \u00b7 page {}", o.Label, o.Time.Format("Jan 2, 2006, 3:04 PM"), pdf.PageNo());
    if (total > 0) line += fmt::format(" of {}", total);
    double widest = c.Width(line, 7, false);
    if (!o.URL.empty()) {
      const std::string& label = o.URLLabel.empty() ? "Latest version: scan the code or go to" : o.URLLabel;
      c.Text(r, 10, 7, false, 'R', kMuted, label);
      c.Text(r, 14.5, 8.5, true, 'R', kInk, o.URL);
      const double u = c.Width(o.URL, 8.5, true);
      // The link box ends at the text's right edge and runs from 11.5 to 15 mm, around the
      // baseline at 14.5.
      pdf.Link(r - u, 11.5, u, 3.5, o.URL);
      c.Text(r, 19, 7, false, 'R', kMuted, line);
      widest = std::max(widest, u);
    } else {
      c.Text(r, 14, 7, false, 'R', kMuted, line);
    }
    if (!o.Note.empty()) {
      c.Text(r, 23, 7, true, 'R', kAmber, o.Note);
      widest = std::max(widest, c.Width(o.Note, 7, true));
    }
    // 6 mm separates title and header, and 12 mm is the left margin. The label above the URL is
    // not part of widest.
    return r - widest - 6 - 12;
  });
}

// c_ is built from the member, since the parameter has already been moved from; this relies on
// pdf_ being declared before c_.
Printer::Printer(std::unique_ptr<PDFDocument> pdf, double w, double h)
    : pdf_(std::move(pdf)), w_(w), h_(h), c_(*pdf_) {}

// The header drawer runs even on a failed document. A printer constructed directly has no drawer
// and gets the width less two 12 mm margins.
double Printer::Page() {
  if (!pdf_->Failed()) pdf_->AddPage();
  return header_ ? header_() : w_ - 24;
}

void Printer::Box(double x, double y, double w, double h, Color c) {
  pdf_->SetFillColor(c);
  pdf_->Rect(x, y, w, h, PDFDocument::Paint::kFill);
}

void Printer::Frame(double x, double y, double w, double h, Color c) {
  c_.Stroke(c, 0.2, false);
  pdf_->Rect(x, y, w, h, PDFDocument::Paint::kStroke);
}

base::Error Printer::QR(double x, double y, double side, std::string_view text) {
  auto code = EncodeQR(text);
  if (!code) return code.error();
  DrawQR(*pdf_, x, y, side, *code, text);
  return {};
}

base::Result<std::unique_ptr<Printer>> NewPrinter(std::string_view title, int total, PrintOptions o) {
  const PaperSize size = PaperOf(o.Paper);
  return NewPrinterSized(title, total, std::move(o), size);
}

base::Result<std::unique_ptr<Printer>> NewPrinterSized(std::string_view title, int total, PrintOptions o,
                                                       PaperSize size) {
  if (o.Time.IsZero()) o.Time = base::Now();
  if (o.Label.empty()) o.Label = "Printed";
  auto p = std::make_unique<Printer>(NewSheetDocument(title, size.W, size.H, o.Time), size.W, size.H);
  // The drawer keeps references into the Printer, which stays valid because the object is on the
  // heap and only its pointer is handed to the caller.
  auto header = PageHeader(p->PDF(), p->Canvas(), total, size.W, o);
  if (!header) return std::unexpected(header.error());
  p->header_ = std::move(*header);
  return p;
}

base::Result<std::string> PrintTwice(const RenderFunc& render) {
  auto first = render(0);
  if (!first) return std::unexpected(first.error());
  if ((*first)->PDF().Failed()) return std::unexpected((*first)->PDF().Err());
  const int total = (*first)->PDF().PageNo();
  // The first document is freed before the second is built, so its page count has to be read
  // first. render must return a non-null printer whenever it succeeds.
  first->reset();
  auto second = render(total);
  if (!second) return std::unexpected(second.error());
  // A failure during the second pass comes out through Output.
  return (*second)->PDF().Output();
}

}  // namespace tovanel::band
