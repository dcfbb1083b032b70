// The channel sheet, the stage plot as a picture and on paper, plot ids.

#include "internal/band/sheet.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>

#include "internal/auth/random.h"
#include "internal/band/colors.h"
#include "internal/band/inputs.h"
#include "internal/band/pdf.h"
#include "internal/band/png.h"
#include "internal/band/printer.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/base/words.h"

namespace tovanel::band {

void to_json(base::Json& j, const SheetChannel& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SheetMonitor& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Sheet& v) { base::ToJSON(j, v); }

std::string NewPlotID() {
  std::array<uint8_t, 13> b{};
  if (auth::RandomBytes(b)) {
    // The system's source failed: the kernel's, through the library.
    std::random_device rd;
    for (uint8_t& x : b) x = static_cast<uint8_t>(rd());
  }
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  uint32_t bits = 0;
  int have = 0;
  for (uint8_t x : b) {
    bits = (bits << 8) | x;
    have += 8;
    while (have >= 5 && out.size() < 20) {
      have -= 5;
      out += kAlphabet[(bits >> have) & 31];
    }
  }
  return out;
}

band::Sheet File::Sheet(const base::Time& t) const {
  band::Sheet s;
  s.Band = Band;
  s.Updated = t.UTC().FormatRFC3339();
  for (const InputRow& r : InputRows(*this)) {
    SheetChannel c{.Ch = r.Channel,
                   .Name = r.Source,
                   .Player = r.Musician,
                   .Source = r.Type,
                   .MicDI = r.MicDI,
                   .Stand = r.Stand,
                   .Phantom = r.Phantom,
                   .Input = r.Port,
                   .Groups = r.Buses,
                   .Notes = r.Notes};
    if (r.Color && r.Color->Valid()) {
      c.Color = r.Color->Hex();
      c.ColorName = r.Color->Name();
      c.Lit = r.Color->Lit;
    }
    s.Channels.push_back(std::move(c));
  }
  for (const Musician& m : Musicians) {
    if (!m.Monitor) continue;
    auto word = MonitorWords().find(m.Monitor->Type);
    s.Monitors.push_back({.Player = m.Name,
                          .Type = word == MonitorWords().end() ? m.Monitor->Type : word->second,
                          .Mix = m.Monitor->Mix,
                          .Output = m.Monitor->Output,
                          .Via = m.Monitor->Via});
  }
  if (Playback && !Playback->Sources.empty()) {
    std::string names;
    for (const Source& src : Playback->Sources) {
      if (!names.empty()) names += ", ";
      names += src.Name;
    }
    s.Playback = fmt::format("{} tracks: {}", Playback->Sources.size(), names);
    if (!Playback->Operator.empty()) s.Playback = "Run by " + Playback->Operator + ". " + s.Playback;
  }
  for (const StageBox& b : Boxes()) {
    std::string line = fmt::format("{} (AES50 {} {}\u2013{}): {}", b.Name, b.Port, b.First, b.Last, b.Model);
    if (!b.Where.empty()) line += ", " + b.Where;
    if (b.CableM > 0) line += ", " + base::FormatFloat(b.CableM) + " m cable";
    s.StageBoxes.push_back(std::move(line));
  }
  return s;
}

band::Sheet File::SheetWords(const base::Time& t, const PlotWords& w) const {
  band::Sheet s = Sheet(t);
  PlotWords filled = w.Or();
  if (filled != DefaultPlotWords()) s.Words = std::move(filled);
  return s;
}

base::Result<std::string> File::PNG(double k) const { return PNGWords(k, PlotWords{}); }

base::Result<std::string> File::PNGWords(double k, const PlotWords& w, const GearSizeTable* sizes) const {
  if (!std::isfinite(k) || !(k > 0)) k = 6;
  if (k > kMaxPNGScale) {
    return std::unexpected(base::NewError(
        fmt::format("png: scale {} is above {}", base::FormatFloat(k), base::FormatFloat(kMaxPNGScale))));
  }
  if (base::Error err = PNGFontsError()) return std::unexpected(err);
  // Whole pixels, fractions cut off: 1782 × 1260 at 6, 1188 × 840 at 4.
  const double px_w = std::floor(297 * k), px_h = std::floor(210 * k);
  PNGCanvas canvas(px_w / k, px_h / k, k);
  canvas.Fill(kWhite);
  canvas.Rect(0, 0, px_w / k, px_h / k, true, false);
  StrokeTracking tracking(canvas);
  Plotter p{.C = &tracking, .File = this, .Words = w, .GearSizes = sizes, .Picture = true};
  p.Draw();
  if (p.LegendAway) {
    // The colour legend that has no room beside the plot goes below it:
    // the picture grows by its heading and columns.
    const double top = px_h / k;
    const double extra = 12 + p.LegendColumnsHeight() + 6;
    canvas.Extend(extra);
    canvas.Fill(kWhite);
    canvas.Rect(0, top, px_w / k, canvas.PixelHeight() / k - top, true, false);
    tracking.Stroke(kHairline, 0.2, false);
    tracking.Line(12, top + 2, px_w / k - 12, top + 2);
    tracking.Text(12, top + 8, 8, true, 'L', kInk, "Colour legend");
    p.LegendColumns(top + 10, top + extra - 4);
  }
  return canvas.Encode();
}

namespace {

struct Column {
  std::string Heading;
  double Min = 0;  // mm the column keeps whatever it holds, beside its heading
};

// What the channel number leaves its colour's swatch, mm.
constexpr double kSwatchRoom = 4.4;

// The widest word of a text, mm.
double WidestWord(Canvas& c, std::string_view text, double size, bool bold) {
  double w = 0;
  for (const std::string& word : base::SplitSpaceUnicode(text)) w = std::max(w, c.Width(word, size, bold));
  return w;
}

// The columns' widths across `room` mm, as a browser lays out a table of
// that width whose cells may break their words: each column as wide as
// its widest line where all fit, the room left shared in proportion;
// else each at least as wide as its widest word, the rest shared in
// proportion to what more each would take; else the columns of the
// longest words break them, the others keeping theirs whole. Every
// column keeps its heading whole on its line; one with nothing under it
// takes no more, so names keep the room.
std::vector<double> ColumnWidths(Canvas& c, const std::vector<Column>& cols,
                                 const std::vector<std::vector<std::string>>& rows, double room) {
  const size_t n = cols.size();
  std::vector<double> most(n), words(n), least(n);
  for (size_t j = 0; j < n; ++j) {
    const bool bold = j == 0;
    least[j] = std::max(cols[j].Min, c.Width(cols[j].Heading, kCellSize, true) + 2);
    most[j] = least[j];
    words[j] = least[j];
    for (const std::vector<std::string>& row : rows) {
      if (j >= row.size()) continue;
      most[j] = std::max(most[j], c.Width(row[j], kCellSize, bold) + 2);
      words[j] = std::max(words[j], WidestWord(c, row[j], kCellSize, bold) + 2);
    }
    most[j] = std::max(most[j], words[j]);
  }
  auto sum = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
  // Each column from lo toward hi, the room over lo's sum shared in
  // proportion to how far each has to go.
  auto between = [&](const std::vector<double>& lo, const std::vector<double>& hi) {
    const double want = sum(hi) - sum(lo), have = room - sum(lo);
    std::vector<double> w(n);
    for (size_t j = 0; j < n; ++j) w[j] = lo[j] + (want > 0 ? (hi[j] - lo[j]) * have / want : 0);
    return w;
  };
  if (sum(most) <= room) {
    std::vector<double> w = most;
    const double total = sum(most);
    for (double& x : w) x += total > 0 ? x / total * (room - total) : 0;
    return w;
  }
  if (sum(words) <= room) return between(words, most);
  if (sum(least) <= room) {
    // Words that can't all stay whole: the columns of short words keep
    // theirs, and only the ones with the longest words break them, each as
    // wide as the room left lets all of them be (cap), so "instrument
    // mic" stays whole beside a 60-letter name.
    auto at = [&](double cap) {
      std::vector<double> w(n);
      for (size_t j = 0; j < n; ++j) w[j] = std::max(least[j], std::min(words[j], cap));
      return w;
    };
    double lo = 0, hi = *std::max_element(words.begin(), words.end());
    for (int k = 0; k < 60; ++k) {
      const double mid = (lo + hi) / 2;
      (sum(at(mid)) <= room ? lo : hi) = mid;
    }
    std::vector<double> w = at(lo);
    // What rounding leaves, to the first column that breaks.
    for (size_t j = 0; j < n; ++j) {
      if (w[j] < words[j]) {
        w[j] += room - sum(w);
        break;
      }
    }
    return w;
  }
  std::vector<double> w = least;
  const double total = sum(least);
  for (double& x : w) x *= room / total;
  return w;
}

// One pass of the printed stage plot and channel list.
class ListPass {
 public:
  ListPass(PDFDocument& pdf, PDFCanvas& c, HeaderDrawer header, const File& f)
      : pdf_(pdf), c_(c), header_(std::move(header)), f_(f) {}

  double Page() {
    pdf_.AddPage();
    return header_();
  }

  // A new page: the band's name, on more lines where it is too long for
  // one, the subtitle under it. Answers where the page's content starts.
  double Open(std::string_view subtitle) {
    const double room = Page();
    const double head = DrawTitle(c_, 12, 14, kSheetTitleSize, kSheetTitleLine, f_.Band, room);
    c_.Text(12, 20.5 + head, 9, false, 'L', kMuted, subtitle);
    y_ = 34 + head;
    return y_;
  }

  void Table(const std::string& heading, const std::vector<Column>& cols,
             const std::vector<std::vector<std::string>>& rows, const std::vector<const ConsoleColor*>& colors) {
    const std::vector<double> widths = ColumnWidths(c_, cols, rows, W() - 24);
    // The heading stays with its first rows.
    if (y_ + 12 + 5.4 * static_cast<double>(std::min<size_t>(rows.size(), 8)) > H() - 10) Open(kContinued);
    Header(heading, cols, widths);
    for (size_t i = 0; i < rows.size(); ++i) {
      std::vector<std::vector<std::string>> cells(cols.size());
      size_t lines = 1;
      for (size_t j = 0; j < cols.size(); ++j) {
        const std::string& cell = j < rows[i].size() ? rows[i][j] : kEmpty;
        const double room = widths[j] - 2 - (j == 0 && i < colors.size() && colors[i] ? kSwatchRoom : 0);
        cells[j] = BreakLines(c_, cell, room, kCellSize, j == 0, kCellLines);
        lines = std::max(lines, cells[j].size());
      }
      const double extra = kCellLine * static_cast<double>(lines - 1);
      if (y_ + extra > H() - 10) {
        Open(kContinued);
        Header(heading + " (continued)", cols, widths);
      }
      if (i % 2 == 1) Band({247, 248, 250, 255}, 5.4 + extra);
      double x = 12;
      for (size_t j = 0; j < cols.size(); ++j) {
        if (j == 0 && i < colors.size() && colors[i]) Swatch(c_, x + widths[0] - 3.6, y_ - 2.6, 2.6, *colors[i]);
        for (size_t k = 0; k < cells[j].size(); ++k) {
          c_.Text(x + 1, y_ + kCellLine * static_cast<double>(k), kCellSize, j == 0, 'L', kInk, cells[j][k]);
        }
        x += widths[j];
      }
      y_ += 5.4 + extra;
    }
    y_ += 6;
  }

  void Block(const std::string& title, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    if (y_ + 6 + 5 * static_cast<double>(lines.size()) > H() - 10) Open(kContinued);
    c_.Text(12, y_, 10, true, 'L', kInk, title);
    y_ += 6;
    for (const std::string& line : lines) {
      c_.Text(12, y_, 7.5, false, 'L', kInk, ClipFont(c_, line, W() - 24, 7.5, false));
      y_ += 5;
    }
    y_ += 4;
  }

 private:
  static constexpr std::string_view kContinued = "Channel list (continued)";
  inline static const std::string kEmpty;

  double W() const { return pdf_.W(); }
  double H() const { return pdf_.H(); }

  void Band(Color c, double h) {
    c_.Fill(c);
    c_.Rect(12, y_ - 3.9, W() - 24, h, true, false);
  }

  void Header(const std::string& heading, const std::vector<Column>& cols, const std::vector<double>& widths) {
    c_.Text(12, y_, 10, true, 'L', kInk, heading);
    y_ += 6;
    Band({238, 241, 246, 255}, 5.4);
    double x = 12;
    for (size_t j = 0; j < cols.size(); ++j) {
      c_.Text(x + 1, y_, kCellSize, true, 'L', kInk, ClipFont(c_, cols[j].Heading, widths[j] - 2, kCellSize, true));
      x += widths[j];
    }
    y_ += 5.4;
  }

  PDFDocument& pdf_;
  PDFCanvas& c_;
  HeaderDrawer header_;
  const File& f_;
  double y_ = 34;
};

}  // namespace

base::Result<std::unique_ptr<PDFDocument>> PrintPass(const File& f, const PrintOptions& opts, int total) {
  PrintOptions o = opts;
  if (o.Time.IsZero()) o.Time = base::Now();
  if (o.Label.empty()) o.Label = "Printed";
  const PlotWords words = o.Words.Or();
  const PaperSize paper = PaperOf(o.Paper);
  auto pdf = NewSheetDocument(f.Band + " " + base::ToLowerUnicode(words.Title), paper.W, paper.H, o.Time);
  PDFCanvas c(*pdf);
  auto header = PageHeader(*pdf, c, total, paper.W, o);
  if (!header) return std::unexpected(header.error());
  ListPass pass(*pdf, c, std::move(*header), f);

  const double room = pass.Page();
  Plotter plot{.C = &c,
               .File = &f,
               .W = paper.W,
               .H = paper.H,
               .TitleRoom = room,
               .Sheet = true,
               .Words = words,
               .GearSizes = o.GearSizes};
  plot.Draw();
  // A colour legend with no room beside the plot has pages of its own.
  for (size_t next = 0; plot.LegendAway && next < plot.LegendEntries();) {
    const double top = pass.Open(words.Title + " \u00b7 colour legend") - 4;
    next = plot.LegendColumns(top, paper.H - 10, next);
  }

  const band::Sheet sheet = f.Sheet(o.Time);
  std::vector<const ConsoleColor*> colors;
  for (const InputRow& r : InputRows(f)) colors.push_back(r.Color);

  pass.Open("Channel list");
  std::vector<std::vector<std::string>> rows;
  for (const SheetChannel& ch : sheet.Channels) {
    rows.push_back(
        {ch.Ch, ch.Name, ch.Player, ch.Source, ch.MicDI, ch.Stand, ch.Phantom, ch.Input, ch.Groups, ch.Notes});
  }
  // The channel number keeps room for its colour's swatch.
  const double swatch =
      std::any_of(colors.begin(), colors.end(), [](const ConsoleColor* c) { return c != nullptr; }) ? kSwatchRoom : 0;
  pass.Table("Channels",
             {{"Ch", 8 + swatch},
              {"Name"},
              {words.Person},
              {"Source"},
              {"Mic / DI"},
              {"Stand"},
              {"48V"},
              {"Input"},
              {"Group"},
              {"Notes"}},
             rows, colors);
  if (!sheet.Monitors.empty()) {
    rows.clear();
    for (const SheetMonitor& m : sheet.Monitors) rows.push_back({m.Player, m.Type, m.Mix, m.Output, m.Via});
    pass.Table("Monitors", {{words.Person}, {"Monitor"}, {"Mix"}, {"Console output"}, {"Via"}}, rows, {});
  }
  pass.Block("Playback", sheet.Playback.empty() ? std::vector<std::string>{} : std::vector{sheet.Playback});
  pass.Block(words.Boxes, sheet.StageBoxes);
  return pdf;
}

base::Result<std::string> File::Print(const PrintOptions& opts) const {
  // Both passes print the same time.
  PrintOptions o = opts;
  if (o.Time.IsZero()) o.Time = base::Now();
  auto first = PrintPass(*this, o, 0);
  if (!first) return std::unexpected(first.error());
  if ((*first)->Failed()) return std::unexpected((*first)->Err());
  const int total = (*first)->PageNo();
  first->reset();
  auto second = PrintPass(*this, o, total);
  if (!second) return std::unexpected(second.error());
  return (*second)->Output();
}

}  // namespace tovanel::band
