// The run of show sheet.

#include "internal/band/runsheet.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "internal/band/canvas.h"
#include "internal/base/record_json.h"
#include "internal/base/words.h"

namespace tovanel::band {

// The JSON library finds these four by argument-dependent lookup, so they must stay in the
// namespace of their types and outside the unnamed one below.
void to_json(base::Json& j, const RunRole& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RunRole& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const RunRow& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RunRow& v) { base::FromJSON(j, v); }

// Fills each line with as many words as fit and starts a new one at a line break in the text.
// Blank lines and runs of spaces vanish, and empty text gives no lines. Widths depend on size and
// weight, so the caller must draw with the same size and bold it passed here.
std::vector<std::string> WrapText(Canvas& c, std::string_view text, double width, double size, bool bold) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The end is included so that empty text or a trailing line break takes one harmless last pass;
  // start then becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (const std::string& word : base::SplitSpaceUnicode(text.substr(start, end - start))) {
      std::string candidate = line.empty() ? word : line + " " + word;
      if (c.Width(candidate, size, bold) <= width) {
        line = std::move(candidate);
        continue;
      }
      if (!line.empty()) lines.push_back(std::move(line));
      // A word wider than the whole column is clipped rather than split; one that fits simply
      // starts the new line.
      line = ClipFont(c, word, width, size, bold);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

namespace {

constexpr double kLine = 3.4;  // mm between lines at 7.5 pt

struct RunColumn {
  std::string_view Name;
  double Width;  // 0: the rest of the line
  bool Bold;
};
// The order must match the cells array in PrintRunSheet, which pairs values with columns by index.
// The five fixed widths add up to 158, a sum the Notes width there relies on.
constexpr std::array<RunColumn, 6> kRunColumns = {{{"Time", 16, true},
                                                   {"Segment", 34, true},
                                                   {"Who's on", 34, false},
                                                   {"Mics", 44, false},
                                                   {"Music", 30, false},
                                                   {"Notes", 0, false}}};

std::string RunSubtitle(const RunSheet& s) {
  std::string sub = s.Date;
  if (!s.Setup.empty()) sub += " \u00b7 Setup: " + s.Setup;
  // Without a date the text would open with the separator. The length is taken from the literal
  // because the dot is two bytes in UTF-8.
  if (sub.starts_with(" \u00b7 ")) sub.erase(0, std::string_view(" \u00b7 ").size());
  return sub;
}

}  // namespace

// The whole sheet is drawn inside the callback, which runs once per pass, so y, the widths and the
// wrapped lines are built afresh each time. Any paper other than A4, in either case, gets 215.9 by
// 279.4 mm.
base::Result<std::string> PrintRunSheet(const RunSheet& sheet, const PrintOptions& opts) {
  // Both passes print the same time.
  PrintOptions o = opts;
  if (o.Time.IsZero()) o.Time = base::Now();
  const std::string title = sheet.Title.empty() ? "Run of show" : sheet.Title;
  const PaperSize size = base::EqualFold(o.Paper, "a4") ? PaperSize{210, 297} : PaperSize{215.9, 279.4};
  return PrintTwice([&](int total) -> base::Result<std::unique_ptr<Printer>> {
    auto made = NewPrinterSized(title + " run of show", total, o, size);
    if (!made) return made;
    Printer& p = **made;
    PDFCanvas& c = p.Canvas();
    const double w = p.W(), h = p.H();
    std::array<double, 6> widths{};
    for (size_t i = 0; i < kRunColumns.size(); ++i) widths[i] = kRunColumns[i].Width;
    // Notes takes what the 12 mm margins and the five fixed columns leave: 28 mm on a page 210
    // wide.
    widths[5] = w - 24 - 158;
    double y = 0;
    // Starts a page and sets y for what follows. The height returned by DrawTitle pushes the
    // subtitle and the start of the content down alike.
    auto open = [&](std::string_view subtitle) {
      const double room = p.Page();
      const double head = DrawTitle(c, 12, 14, kSheetTitleSize, kSheetTitleLine, title, room);
      c.Text(12, 20.5 + head, 9, false, 'L', kMuted, ClipFont(c, subtitle, room, 9, false));
      y = 30 + head;
    };
    auto header = [&] {
      // y is a text baseline, so the band starts 3.9 mm above it to sit behind the words.
      y += 2;
      p.Box(12, y - 3.9, w - 24, 5.4, kHeaderBand);
      double x = 12;
      for (size_t i = 0; i < kRunColumns.size(); ++i) {
        c.Text(x + 1, y, 7.5, true, 'L', kInk, kRunColumns[i].Name);
        x += widths[i];
      }
      y += 5.4;
    };
    auto block = [&](std::string_view heading, std::vector<std::string> lines) {
      c.Text(12, y, 8.5, true, 'L', kInk, heading);
      y += 4.2;
      for (const std::string& line : lines) {
        c.Text(12, y, 7.5, false, 'L', kInk, line);
        y += kLine;
      }
      y += 2;
    };

    open(RunSubtitle(sheet));
    std::string who;
    for (const RunRole& r : sheet.Roles) {
      // A role nobody fills is left out, and the separator is added only once a name has gone in.
      if (r.Name.empty()) continue;
      if (!who.empty()) who += "  \u00b7  ";
      who += r.Role + ": " + r.Name;
    }
    if (!who.empty()) block("Who's who", WrapText(c, who, w - 24, 7.5, false));
    if (!sheet.Notes.empty()) {
      std::vector<std::string> lines = WrapText(c, sheet.Notes, w - 24, 7.5, false);
      if (lines.size() > 6) {
        // Notes stop at six lines so that they don't crowd out the table. The ellipsis is added
        // before clipping, so the sixth line still fits the width.
        lines.resize(6);
        lines[5] = ClipFont(c, lines[5] + " \u2026", w - 24, 7.5, false);
      }
      block("Notes", std::move(lines));
    }
    header();
    if (sheet.Rows.empty()) c.Text(13, y, 7.5, false, 'L', kMuted, "No segments yet.");
    for (size_t i = 0; i < sheet.Rows.size(); ++i) {
      const RunRow& r = sheet.Rows[i];
      const std::array<const std::string*, 6> cells = {&r.Time, &r.Segment, &r.Who, &r.Mics, &r.Music, &r.Notes};
      std::array<std::vector<std::string>, 6> wrapped;
      // At least one line, so a row of empty cells keeps a height of 3.4 + 2 = 5.4 mm; three lines
      // make 12.2.
      size_t n = 1;
      for (size_t k = 0; k < cells.size(); ++k) {
        // The 2 mm taken off leave 1 mm free on each side, matching the x + 1 used when drawing.
        wrapped[k] = WrapText(c, *cells[k], widths[k] - 2, 7.5, kRunColumns[k].Bold);
        n = std::max(n, wrapped[k].size());
      }
      const double rh = kLine * static_cast<double>(n) + 2;
      // The height is known before anything is drawn, so a row that would run into the bottom 10
      // mm moves whole to a new page, under a repeated header.
      if (y + rh > h - 10) {
        open("Run of show (continued)");
        header();
      }
      // Drawn before the text so that the words lie on top. The shading follows the row's index,
      // so it keeps alternating across a page break.
      if (i % 2 == 1) p.Box(12, y - 3.9, w - 24, rh, kRowBand);
      double x = 12;
      for (size_t k = 0; k < cells.size(); ++k) {
        for (size_t l = 0; l < wrapped[k].size(); ++l) {
          c.Text(x + 1, y + kLine * static_cast<double>(l), 7.5, kRunColumns[k].Bold, 'L', kInk, wrapped[k][l]);
        }
        x += widths[k];
      }
      y += rh;
    }
    return made;
  });
}

}  // namespace tovanel::band
