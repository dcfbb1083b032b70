// The cable sheet and the monitor cards.

#include "internal/band/cards.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "internal/band/tables.h"
#include "internal/base/record_json.h"
#include "internal/base/words.h"

namespace tovanel::band {

void to_json(base::Json& j, const MonitorCard& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, MonitorCard& v) { base::FromJSON(j, v); }

std::string CableTotalWords(std::string_view kind, const std::vector<std::string>& parts) {
  std::string out = std::string(kind) + ": ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

namespace {

struct CableColumn {
  std::string_view Title;
  double Fraction;
};
constexpr std::array<CableColumn, 5> kCableColumns = {
    {{"From", 0.27}, {"To", 0.27}, {"Cable", 0.18}, {"Along its route", 0.14}, {"Pull", 0.14}}};

std::string CableTitle(const CableSheet& s) {
  if (!s.Title.empty()) return s.Title;
  if (s.Room.empty()) return "Cables to pull";
  return s.Room + " \u00b7 cables to pull";
}

}  // namespace

void CablePages(Printer& p, const CableSheet& sheet) {
  const std::string title = CableTitle(sheet);
  PDFCanvas& c = p.Canvas();
  const double uw = p.W() - 24;
  double y = 0;
  // Each column's left edge.
  std::array<double, 5> xs{};
  double before = 0;
  for (size_t i = 0; i < kCableColumns.size(); ++i) {
    xs[i] = 12 + before * uw;
    before += kCableColumns[i].Fraction;
  }
  auto page = [&](bool first) {
    const double room = p.Page() - 12;
    const double head =
        DrawTitle(c, 12, 14, kSheetTitleSize, kSheetTitleLine, first ? title : title + " (continued)", room);
    const std::string second = sheet.Band.empty() ? sheet.Note : sheet.Band + " \u00b7 " + sheet.Note;
    // Whole, on as many lines as it takes: it says what the sheet leaves out.
    const double sub = DrawLines(c, 12, 20.5 + head, kSubtitleSize, false, kMuted, kSubtitleLine, second, room, 6);
    y = 30 + head + sub;
    if (first) {
      for (const std::string& t : sheet.Totals) {
        c.Text(12, y, 10, true, 'L', kInk, ClipFont(c, t, uw, 10, true));
        y += 5.5;
      }
      y += 2;
    }
    for (size_t i = 0; i < kCableColumns.size(); ++i) c.Text(xs[i], y, 8, true, 'L', kMuted, kCableColumns[i].Title);
    y += 2;
    p.Frame(12, y, uw, 0.01, kMuted);
    y += 4.5;
  };
  page(true);
  if (sheet.Rows.empty()) {
    c.Text(12, y, 10, false, 'L', kMuted, sheet.Empty.empty() ? "No cables yet." : sheet.Empty);
  }
  for (const CableSheetRow& r : sheet.Rows) {
    // Before each row, so a row and its warning stay on one page.
    if (y > p.H() - 16) page(false);
    const std::array<const std::string*, 5> cells = {&r.From, &r.To, &r.Type, &r.Routed, &r.Stock};
    for (size_t i = 0; i < cells.size(); ++i) {
      const double w = kCableColumns[i].Fraction * uw;
      const bool bold = i == 4;
      c.Text(xs[i], y, 9, bold, 'L', kInk, ClipFont(c, *cells[i], w - 2, 9, bold));
    }
    if (!r.Warn.empty()) {
      y += 4.2;
      c.Text(16, y, 7.5, false, 'L', kAmber, ClipFont(c, r.Warn, uw - 4, 7.5, false));
    }
    y += 5.4;
  }
}

base::Result<std::string> PrintCables(const CableSheet& sheet, const PrintOptions& o) {
  return PrintTwice([&](int total) -> base::Result<std::unique_ptr<Printer>> {
    auto made = NewPrinter(CableTitle(sheet), total, o);
    if (!made) return made;
    CablePages(**made, sheet);
    return made;
  });
}

namespace {

constexpr Color kCardBorder{0xb0, 0xb4, 0xba, 255};
// The cards' page title is 16 points: its lines this far apart (mm).
constexpr double kCardsTitleLine = 6.5;

struct CardName {
  std::vector<std::string> Lines;
  double Size, Leading;  // points; mm between the lines
};

std::string WithoutBlanks(std::string_view s) {
  std::string out;
  for (const std::string& word : base::SplitSpaceUnicode(s)) out += word;
  return out;
}

// The name on at most three lines of width mm, at the largest size that
// holds it whole; at the smallest, cut on the last line when even that
// can't.
CardName CardNameLines(Canvas& c, std::string_view name, double width) {
  CardName out;
  for (double size : {18.0, 14.0, 11.0}) {
    out = {BreakLines(c, name, width, size, true, 3), size, size * 0.4};
    std::string set;
    for (const std::string& line : out.Lines) set += line;
    if (WithoutBlanks(set) == WithoutBlanks(name)) break;
  }
  return out;
}

// One card at (x, y), w × h, its QR code q a side.
base::Error Card(Printer& p, double x, double y, double w, double h, double q, const MonitorCard& card) {
  PDFCanvas& c = p.Canvas();
  p.Frame(x, y, w, h, kCardBorder);
  if (auto rgb = ColorRGB().find(card.Color); rgb != ColorRGB().end()) {
    p.Box(x, y, w, 4, {rgb->second.R, rgb->second.G, rgb->second.B, 255});
  }
  // The player reads their own name from across the stage: it keeps the
  // largest size at which it is whole on three lines, and the code under
  // it gives up the height the lines take.
  const CardName name = CardNameLines(c, card.Name, w - 10);
  for (size_t i = 0; i < name.Lines.size(); ++i) {
    c.Text(x + 5, y + 13 + name.Leading * static_cast<double>(i), name.Size, true, 'L', kInk, name.Lines[i]);
  }
  const double head = name.Lines.size() > 1 ? name.Leading * static_cast<double>(name.Lines.size() - 1) : 0;
  const double top = y + head;  // where the lines under the name start
  q -= head;
  std::string mix = card.Mix;
  if (!card.Kind.empty()) mix += " \u00b7 " + card.Kind;
  if (!card.Holder.empty()) mix += " \u00b7 for " + card.Holder;
  c.Text(x + 5, top + 19, 9, false, 'L', kMuted, ClipFont(c, mix, w - 10, 9, false));
  if (base::Error err = p.QR(x + (w - q) / 2, top + 23, q, card.URL)) return err;
  const size_t colon = card.Line.find(": ");
  const std::string first = colon == std::string::npos ? card.Line : card.Line.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : card.Line.substr(colon + 2);
  const double mid = x + w / 2;
  c.Text(mid, top + q + 29, 11, true, 'C', kInk, ClipFont(c, first, w - 8, 11, true));
  c.Text(mid, top + q + 34, 9, false, 'C', kInk, ClipFont(c, rest, w - 8, 9, false));
  c.Text(mid, top + q + 38.5, 6.5, false, 'C', kMuted, ClipFont(c, card.URL, w - 8, 6.5, false));
  c.Text(mid, y + h - 3, 7, false, 'C', kMuted, ClipFont(c, card.Foot, w - 8, 7, false));
  return {};
}

}  // namespace

base::Result<std::string> PrintMonitorCards(const std::string& title, const std::vector<MonitorCard>& cards,
                                            const PrintOptions& o) {
  return PrintTwice([&](int total) -> base::Result<std::unique_ptr<Printer>> {
    auto made = NewPrinter(title, total, o);
    if (!made) return made;
    Printer& p = **made;
    PDFCanvas& c = p.Canvas();
    if (cards.empty()) {
      const double room = p.Page();
      const double head = DrawTitle(c, 12, 14, 16, kCardsTitleLine, title, room - 12);
      c.Text(12, 24 + head, 10, false, 'L', kMuted, "No one has a monitor mix yet.");
      return made;
    }
    const double w = (p.W() - 24 - 8) / 3;
    // Every page has the same title, so the cards sit as far under it on
    // each; a title on more lines leaves them that much less height.
    double head = 0;
    double h = 0, q = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
      if (i % 6 == 0) {
        const double room = p.Page();
        head = DrawTitle(c, 12, 14, 16, kCardsTitleLine, title, room - 12);
        c.Text(12, 20 + head, 8, false, 'L', kMuted,
               "Cut along the lines. Tape each card to the player's stand, or hand it to them.");
        h = (p.H() - 28 - head - 8 - 4) / 2;
        q = std::min(44.0, h - 44);
      }
      const size_t col = (i % 6) % 3, row = (i % 6) / 3;
      const double x = 12 + static_cast<double>(col) * (w + 4);
      const double y = 28 + head + static_cast<double>(row) * (h + 4);
      if (base::Error err = Card(p, x, y, w, h, q, cards[i])) return std::unexpected(err);
    }
    return made;
  });
}

}  // namespace tovanel::band
