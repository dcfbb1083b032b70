// The printed wiring sheet the crew cables the stage from.

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "internal/band/picture.h"
#include "internal/band/tables.h"
#include "internal/band/wiring.h"
#include "internal/base/text.h"

namespace tovanel::band {

namespace {

constexpr Color kBoxFill{0xf3, 0xf4, 0xf6, 255};
constexpr Color kCable{0x2a, 0x2c, 0x30, 255};

std::optional<Color> PlotColor(std::string_view name) {
  auto rgb = ColorRGB().find(name);
  if (rgb == ColorRGB().end()) return std::nullopt;
  return Color{rgb->second.R, rgb->second.G, rgb->second.B, 255};
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

struct WiringColumn {
  std::string_view Head;
  double Width;
};
using WiringColumns = std::vector<WiringColumn>;

// Widths in mm on a page page_w wide: the last column takes what is left
// of the text width, page_w − 24.
WiringColumns InputColumns(double page_w) {
  return {{"Socket", 16}, {"Tape", 52}, {"Player", 44}, {"Channel", 18}, {"Notes", page_w - 154}};
}
WiringColumns OutputColumns(double page_w) { return {{"Socket", 26}, {"Carries", 90}, {"Goes to", page_w - 140}}; }
WiringColumns LinkColumns(double page_w) { return {{"Socket", 26}, {"Cabled to", 90}, {"Notes", page_w - 140}}; }

// A box's or the console's picture takes at most this share of the page
// below the title block.
constexpr double kFaceLimit = 0.42;

// One layout of the sheet: the page title and the running y are shared by
// every page, table and picture.
// The pictures made ready once for both passes, by the bytes they were
// made from; an empty one could not be used.
using PreparedFaces = std::map<const std::string*, std::string>;

class WiringLayout {
 public:
  WiringLayout(Printer& p, const WiringSheet& s, const PreparedFaces& faces, std::string box, bool header_qr)
      : p_(p),
        c_(p.Canvas()),
        s_(s),
        box_(std::move(box)),
        w_(p.W()),
        h_(p.H()),
        title_(s.Band + " \u00b7 wiring"),
        header_qr_(header_qr),
        faces_(faces) {}

  void Run() {
    Overview();
    for (const WiringPort& port : s_.Ports) {
      for (const WiringBox& b : port.Boxes) BoxPage(b);
      if (port.Monitor && !port.Monitor->Rows.empty()) Monitor(port);
    }
    ConsolePage();
    for (const auto* cables : {&s_.BandCables, &s_.Cables}) {
      if (*cables && !(*cables)->Rows.empty()) CablePages(p_, **cables);
    }
  }

 private:
  void Page(const std::string& subtitle) {
    DrawLast();
    const double room = p_.Page();
    const double title = DrawTitle(c_, 12, 14, kSheetTitleSize, kSheetTitleLine, title_, room);
    head_ = title + DrawLines(c_, 12, 20.5 + title, kSubtitleSize, false, kMuted, kSubtitleLine, subtitle, room, 4);
  }

  // Draws what waits for the end of the page's other drawing.
  void DrawLast() {
    if (last_) last_();
    last_ = nullptr;
  }

  void Overview();
  void Chain(const WiringPort& port, double cy, double step, double bw, double gap);
  void BoxPage(const WiringBox& b);
  void Monitor(const WiringPort& port);
  void ConsolePage();
  void Face(const std::string& bytes, double limit);
  void Table(const std::string& heading, const std::string& note, const WiringColumns& cols, const std::string& cont,
             const std::vector<WiringRow>& rows);
  void TableHead(const std::string& heading, const std::string& note, const WiringColumns& cols);

  Printer& p_;
  PDFCanvas& c_;
  const WiringSheet& s_;
  const std::string box_;
  const double w_, h_;
  const std::string title_;
  const bool header_qr_;  // the page header shows a code of its own
  const PreparedFaces& faces_;
  double y_ = 0;     // 0 until the first box page
  double head_ = 0;  // how much lower the page's content starts, for a title on more lines
  std::function<void()> last_;
};

void WiringLayout::Overview() {
  const std::string boxes = base::ToLowerUnicode(box_) + "es";
  const std::string where = s_.Room.empty() ? "" : " at " + s_.Room;
  Page(fmt::format("The {}'s AES50 ports and the {} cabled to them, and its own sockets{}", s_.Console, boxes, where));

  const Panel panel = ConsolePanel(s_.Console);
  const double rows = static_cast<double>(std::max(panel.Left.size(), panel.Right.size()));
  const double top = h_ - 22 - (14 + 10.5 * rows);  // the panel ends 22 mm above the bottom

  size_t with_boxes = 0, longest = 0;
  for (const WiringPort& port : s_.Ports) {
    if (!port.Boxes.empty()) ++with_boxes;
    longest = std::max(longest, port.Boxes.size());
  }
  const double n = static_cast<double>(std::max<size_t>(with_boxes, 1));
  const double below = 34 + head_;  // the title's foot
  const double step = std::min((top - 8 - below) / n, 46.0);

  const auto [used_in, used_out] = s_.LocalUsed();
  c_.Stroke(kInk, 0.5, false);
  c_.Fill(kBoxFill);
  c_.Rect(12, below, 44, n * step - 6, true, true);
  const double b = below - 6 + n * step;
  c_.Text(34, below + 7, 11, true, 'C', kInk, s_.Console);
  c_.Text(34, b - 8, 7, false, 'C', kInk,
          used_in == 0 ? std::string("none of its own inputs in use")
                       : fmt::format("{} of its own inputs in use", used_in));
  c_.Text(34, b - 4, 7, false, 'C', kMuted, "drawn below");
  c_.Stroke(kMuted, 0.3, true);
  c_.Line(34, b, 34, top);

  // The longest chain ends 12 mm from the right edge when it would not fit.
  double bw = 70, gap = 22;
  const double chain = 92 * static_cast<double>(longest);
  if (longest > 0 && chain > w_ - 68) {
    bw *= (w_ - 68) / chain;
    gap *= (w_ - 68) / chain;
  }
  double k = 0;
  for (const WiringPort& port : s_.Ports) {
    if (port.Boxes.empty()) continue;
    Chain(port, below + k * step + step / 2 - 3, step, bw, gap);
    ++k;
  }
  if (with_boxes == 0) {
    c_.Text(56 + gap, below + 10, 9, false, 'L', kMuted,
            fmt::format("No {} on AES50: everything is on the {}'s own inputs.", boxes, s_.Console));
  }

  DrawPanel(c_, panel, 12, top, used_in, used_out, s_);

  double y = h_ - 18;
  for (const std::string& note : s_.Notes) {
    if (y > h_ - 8) break;
    c_.Text(12, y, 7, true, 'L', kInk, ClipFont(c_, note, w_ - 24, 7, false));
    y += 4;
  }
}

// One port's socket on the console and its boxes in chain order.
void WiringLayout::Chain(const WiringPort& port, double cy, double step, double bw, double gap) {
  c_.Fill(kWhite);
  c_.Stroke(kInk, 0.5, false);
  c_.Circle(51, cy, 2.6, true, true);
  c_.Text(47, cy + 1.2, 7, true, 'R', kInk, "AES50 " + port.Port);
  double start = 53.6;
  double x = 56 + gap;
  const double h = step - 10;
  const double t = cy - h / 2;
  for (size_t i = 0; i < port.Boxes.size(); ++i) {
    const WiringBox& b = port.Boxes[i];
    c_.Stroke(kCable, 1.2, b.Off);
    c_.Line(start, cy, x, cy);
    std::string from = b.CableFrom;
    if (from.empty()) from = i == 0 ? "AES50 " + port.Port : port.Boxes[i - 1].Label + " socket B";
    const std::string to = "to " + (b.CableTo.empty() ? b.Label + " socket A" : b.CableTo);
    const double mid = (start + x) / 2;
    c_.Text(mid, cy - 1.6, 6, false, 'C', kInk, ClipFont(c_, from, gap + 4, 6, false));
    c_.Text(mid, cy + 3.4, 6, false, 'C', kInk, ClipFont(c_, to, gap + 4, 6, false));

    c_.Stroke(kInk, 0.5, false);
    c_.Fill(kBoxFill);
    c_.Rect(x, t, bw, h, true, true);
    c_.Text(x + 3, t + 6, 11, true, 'L', kInk, b.Label);
    const double lw = c_.Width(b.Label, 11, true);
    c_.Text(x + 3 + lw + 2, t + 6, 8, false, 'L', kMuted,
            ClipFont(c_, b.Model + " \u00b7 " + b.Channels, bw - 16 - lw, 8, false));
    if (!b.Where.empty()) c_.Text(x + 3, t + 11, 7.5, false, 'L', kInk, ClipFont(c_, b.Where, bw - 6, 7.5, false));
    auto used = [](const std::vector<WiringRow>& rows) {
      return std::count_if(rows.begin(), rows.end(), [](const WiringRow& r) { return !r.Empty; });
    };
    std::string counts = fmt::format("{} of {} inputs \u00b7 {} outputs", used(b.Inputs), b.Sockets, used(b.Outputs));
    if (!b.Outs.empty()) counts += " (" + b.Outs + ")";
    c_.Text(x + 3, t + 15.5, 7, false, 'L', kMuted, ClipFont(c_, counts, bw - 6, 7, false));
    c_.Text(x + 3, t + 20, 6.5, false, 'L', kMuted, ClipFont(c_, b.State, bw - 6, 6.5, false));

    if (b.Sockets > 0 && h >= 26) {
      // Of two rows on one socket the later one counts.
      std::map<std::string, std::string, std::less<>> colour;
      for (const WiringRow& r : b.Inputs) {
        if (!r.Empty) colour[r.Socket] = r.Color;
      }
      const double pitch = (bw - 6) / b.Sockets;
      const double radius = std::min(1.6, pitch / 2 - 0.2);
      for (int n = 1; n <= b.Sockets; ++n) {
        const double sx = x + 3 + (n - 1) * pitch + pitch / 2;
        Color fill = kWhite;
        if (auto it = colour.find(fmt::format("{}", n)); it != colour.end())
          fill = PlotColor(it->second).value_or(kInk);
        c_.Fill(fill);
        c_.Stroke(kInk, 0.25, false);
        if (radius > 0) c_.Circle(sx, t + h - 6, radius, true, true);
        c_.Text(sx, t + h - 1.6, std::min(5.0, 1.4 * pitch), false, 'C', kInk, fmt::format("{}", n));
      }
    }

    c_.Stroke(kInk, 0.5, false);
    c_.Fill(kWhite);
    c_.Circle(x, cy, 1.6, true, true);  // the box's socket A
    start = x + bw;
    x += bw + gap;
  }
}

void WiringLayout::BoxPage(const WiringBox& b) {
  const std::string title = box_ + " " + b.Label;
  std::string sub = b.Model + " \u00b7 " + b.Channels;
  if (!b.Where.empty()) sub += " \u00b7 " + b.Where;
  Page(sub);
  // The code reaches down past where the picture and the inputs table
  // begin: it is drawn after them, or the table head's band would cover its
  // bottom rows and no phone could read it. The page header's own code ends
  // at y 27, so then this one starts below it rather than over its last
  // rows. A link no QR code can hold leaves out the code and its two lines
  // only.
  if (!b.CardURL.empty()) {
    last_ = [this, url = b.CardURL] {
      if (p_.QR(w_ - 34, (header_qr_ ? 28 : 24) + head_, 22, url)) return;
      c_.Text(w_ - 36, 30 + head_, 7, true, 'R', kInk, "This box on a phone:");
      c_.Text(w_ - 36, 34 + head_, 7, false, 'R', kMuted, "scan for its checklist");
    };
  }
  c_.Text(12, 29 + head_, 12, true, 'L', kInk, title);
  c_.Text(12, 34.5 + head_, 9, false, 'L', kInk,
          ClipFont(c_, "Cable: " + ReplaceAll(b.Cable, " \u2192 ", " to "), w_ - 24, 9, false));
  y_ = 40 + head_;
  Face(b.Face, kFaceLimit * (h_ - 34 - head_));
  Table(title + " inputs", "", InputColumns(w_), title, b.Inputs);
  if (b.Outputs.empty()) {
    DrawLast();
    return;
  }
  std::string note = "sent from the console";
  if (!b.Outs.empty()) {
    const std::string r = b.Outs.starts_with("outputs ") ? b.Outs.substr(8) : b.Outs;
    note = "its OUT switch on " + r + ": OUT 1 is output " + r.substr(0, r.find("\u2013"));
  }
  Table(title + " outputs", note, OutputColumns(w_), title, b.Outputs);
  DrawLast();
}

void WiringLayout::Monitor(const WiringPort& port) {
  if (y_ == 0 || y_ > h_ - 40) {
    Page("Personal monitoring");
    y_ = 34 + head_;
  }
  const WiringMonitor& m = *port.Monitor;
  Table("Personal monitoring on AES50 " + port.Port,
        "Ultranet from " + m.From + " \u00b7 channels 1\u201316 are " + m.Channels, OutputColumns(w_),
        "Personal monitoring", m.Rows);
}

void WiringLayout::ConsolePage() {
  Page(fmt::format("The {} \u00b7 every socket on its rear panel, and what's cabled to the console", s_.Console));
  y_ = 34 + head_;
  c_.Text(12, 29 + head_, 12, true, 'L', kInk, "Console local inputs / outputs");
  Face(s_.ConsoleFace, kFaceLimit * (h_ - 34 - head_));
  const std::string cont = "Console local inputs / outputs";
  if (!s_.Local.empty()) {
    Table(fmt::format("The {}'s local inputs", s_.Console), "rear panel", InputColumns(w_), cont, s_.Local);
  }
  if (!s_.LocalOut.empty()) {
    Table(fmt::format("The {}'s local outputs", s_.Console), "rear panel", OutputColumns(w_), cont, s_.LocalOut);
  }
  if (!s_.Links.empty()) {
    Table(fmt::format("The {}'s other connections", s_.Console), "AES50 and StageConnect", LinkColumns(w_), cont,
          s_.Links);
  }
}

// A picture across the text width, no taller than limit, its proportions
// kept. One that cannot be used is left out and the sheet goes on.
void WiringLayout::Face(const std::string& bytes, double limit) {
  auto prepared = faces_.find(&bytes);
  if (prepared == faces_.end() || prepared->second.empty()) return;
  auto img = p_.PDF().AddImage(prepared->second);
  if (!img) return;
  double w = w_ - 24;
  double h = w * img->H / img->W;
  if (h > limit) {
    h = limit;
    w = h * img->W / img->H;
  }
  p_.PDF().DrawImage(*img, 12, y_, w, h);
  y_ += h + 6;
}

void WiringLayout::TableHead(const std::string& heading, const std::string& note, const WiringColumns& cols) {
  c_.Text(12, y_, 10, true, 'L', kInk, heading);
  if (!note.empty()) {
    const double hw = c_.Width(heading, 10, true);
    c_.Text(12 + hw + 3, y_, 8, false, 'L', kMuted, ClipFont(c_, note, w_ - 40 - hw, 8, false));
  }
  y_ += 6;
  c_.Fill(kHeaderBand);
  c_.Rect(12, y_ - 3.9, w_ - 24, 5.4, true, false);
  double x = 12;
  for (const WiringColumn& col : cols) {
    c_.Text(x + 1, y_, 7.5, true, 'L', kInk, col.Head);
    x += col.Width;
  }
  y_ += 5.4;
}

void WiringLayout::Table(const std::string& heading, const std::string& note, const WiringColumns& cols,
                         const std::string& cont, const std::vector<WiringRow>& rows) {
  const double bottom = h_ - 10;
  // A table starts where its head and first rows fit.
  if (y_ + 14 + 5.4 * static_cast<double>(std::min<size_t>(rows.size(), 4)) > bottom) {
    Page(cont + " (continued)");
    y_ = 34 + head_;
  }
  TableHead(heading, note, cols);
  if (rows.empty()) {
    c_.Text(13, y_, 7.5, false, 'L', kMuted, "None");
    y_ += 5.4;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const WiringRow& r = rows[i];
    std::vector<std::string> cells;
    if (cols.size() == 3) {
      std::string third = !r.GoesTo.empty() ? r.GoesTo : r.Notes;
      if (third.empty() && !r.Empty) third = "not said yet";
      cells = {r.Socket, r.Name, third};
    } else {
      cells = {r.Socket, r.Name, r.Player, r.Channel, r.Notes};
    }
    // Every name whole, on as many lines of its cell as it takes, as the
    // channel list sets its cells: a tape written from a cut name is wrong.
    std::vector<std::vector<std::string>> lines(cells.size());
    size_t most = 1;
    for (size_t j = 0; j < cells.size() && j < cols.size(); ++j) {
      lines[j] = BreakLines(c_, cells[j], cols[j].Width - 3, kCellSize, j == 0, kCellLines);
      most = std::max(most, lines[j].size());
    }
    const double extra = kCellLine * static_cast<double>(most - 1);
    if (y_ + extra > bottom) {
      Page(cont + " (continued)");
      y_ = 34 + head_;
      TableHead(heading + " (continued)", note, cols);
    }
    if (i % 2 == 1) {
      c_.Fill(kRowBand);
      c_.Rect(12, y_ - 3.9, w_ - 24, 5.4 + extra, true, false);
    }
    if (auto tape = PlotColor(r.Color)) {
      c_.Fill(*tape);
      c_.Rect(12, y_ - 3.9, 1.4, 5.4 + extra, true, false);
    }
    double x = 12;
    for (size_t j = 0; j < cells.size() && j < cols.size(); ++j) {
      const bool muted = (r.Empty && j > 0) || cells[j] == "not said yet";
      for (size_t k = 0; k < lines[j].size(); ++k) {
        c_.Text(x + 2, y_ + kCellLine * static_cast<double>(k), kCellSize, j == 0, 'L', muted ? kMuted : kInk,
                lines[j][k]);
      }
      x += cols[j].Width;
    }
    y_ += 5.4 + extra;
  }
  y_ += 6;
}

}  // namespace

base::Result<std::string> PrintWiring(const WiringSheet& s, PrintOptions o) {
  // One time for both passes, so both print the same header.
  if (o.Time.IsZero()) o.Time = base::Now();
  if (o.Label.empty()) o.Label = "Printed";
  const std::string box = s.Box.empty() ? "Stage box" : s.Box;
  // Each picture decoded, checked and scaled to the size it is printed at
  // once, not in each pass: a damaged one is refused and left out.
  const PaperSize paper = PaperOf(o.Paper);
  PreparedFaces faces;
  auto prepare = [&](const std::string& bytes) {
    if (bytes.empty()) return;
    auto ready = PictureForPrint(bytes, paper.W - 24, kFaceLimit * (paper.H - 34), o.DecodeTurn);
    faces[&bytes] = ready ? std::move(*ready) : std::string();
  };
  for (const WiringPort& port : s.Ports) {
    for (const WiringBox& b : port.Boxes) prepare(b.Face);
  }
  prepare(s.ConsoleFace);
  return PrintTwice([&](int total) -> base::Result<std::unique_ptr<Printer>> {
    auto made = NewPrinter(s.Band + " wiring", total, o);
    if (!made) return made;
    WiringLayout(**made, s, faces, box, !o.URL.empty()).Run();
    return made;
  });
}

}  // namespace tovanel::band
