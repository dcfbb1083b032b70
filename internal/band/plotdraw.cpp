// The stage plot's drawing pass and its figures.

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "internal/band/colors.h"
#include "internal/band/plot.h"
#include "internal/band/saturate.h"
#include "internal/band/tables.h"
#include "internal/base/text.h"

namespace tovanel::band {

namespace {

constexpr Color kRiserFill{0xef, 0xea, 0xe0, 255};
constexpr Color kBadgeFill{0xfe, 0xf3, 0xe2, 255};
constexpr Color kPlaybackFill{0xee, 0xf1, 0xf6, 255};
constexpr Color kDarkGear{0x3a, 0x40, 0x4c, 255};
constexpr Color kLightGear{0xdd, 0xe2, 0xea, 255};

// A band name takes at most this many lines of the title, this far apart
// (mm, at 18 points).
constexpr size_t kTitleLines = 3;
constexpr double kTitleLine = 7.2;

// Grid lines closer than this on the page would only grey the stage, and
// a stage of a billion metres would ask for a billion of them.
constexpr double kMinGridStep = 0.5;

bool Finite(double v) { return std::isfinite(v); }
template <class... D>
bool Finite(double v, D... rest) {
  return std::isfinite(v) && Finite(rest...);
}

// Passes on only calls whose numbers are all finite: a band file may put a
// musician at infinity or make the stage infinitely wide, and neither
// surface may be handed such a number.
class FiniteCanvas final : public Canvas {
 public:
  explicit FiniteCanvas(Canvas& c) : c_(c) {}
  void Circle(double x, double y, double r, bool fill, bool outline) override {
    if (Finite(x, y, r)) c_.Circle(x, y, r, fill, outline);
  }
  void Fill(Color c) override { c_.Fill(c); }
  void Line(double x1, double y1, double x2, double y2) override {
    if (Finite(x1, y1, x2, y2)) c_.Line(x1, y1, x2, y2);
  }
  void Polygon(const std::vector<Point>& points, bool fill, bool outline) override {
    for (const Point& p : points) {
      if (!Finite(p.X, p.Y)) return;
    }
    c_.Polygon(points, fill, outline);
  }
  void Rect(double x, double y, double w, double h, bool fill, bool outline) override {
    if (Finite(x, y, w, h)) c_.Rect(x, y, w, h, fill, outline);
  }
  void Stroke(Color c, double width, bool dashed) override { c_.Stroke(c, width, dashed); }
  void Text(double x, double y, double size, bool bold, char align, Color c, std::string_view text) override {
    if (Finite(x, y, size)) c_.Text(x, y, size, bold, align, c, text);
  }
  double Width(std::string_view text, double size, bool bold) override { return c_.Width(text, size, bold); }

 private:
  Canvas& c_;
};

bool IsDrums(std::string_view role) { return base::ToLowerUnicode(role) == "drums"; }

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(base::DecodeRune(s).len);
    ++n;
  }
  return n;
}

bool AllWirelessMics(const Musician& m) {
  if (m.Sources.empty()) return false;
  return std::all_of(m.Sources.begin(), m.Sources.end(), [&](const Source& s) { return s.WirelessMic(m.Role); });
}

Point Add(Point a, Point b, double f = 1) { return {a.X + f * b.X, a.Y + f * b.Y}; }

struct LabelSpot {
  double X = 0, Y = 0;
  char Align = 'L';
  Box Area;
  int Side = 0;
};

// The page area a line of text covers: its width, and from the top of its
// capitals and ascenders to the bottom of its descenders.
Box TextBox(Canvas& c, double x, double y, double size, bool bold, char align, std::string_view text) {
  const double w = c.Width(text, size, bold);
  const double em = size * 0.3528;
  const double x0 = align == 'C' ? x - w / 2 : align == 'R' ? x - w : x;
  return {x0, y - 0.8 * em, x0 + w, y + 0.25 * em};
}

Box BoxAround(Point p, double r) { return {p.X - r, p.Y - r, p.X + r, p.Y + r}; }

Box Around(const std::vector<Point>& points) {
  Box b{points[0].X, points[0].Y, points[0].X, points[0].Y};
  for (const Point& p : points) {
    b.X0 = std::min(b.X0, p.X);
    b.Y0 = std::min(b.Y0, p.Y);
    b.X1 = std::max(b.X1, p.X);
    b.Y1 = std::max(b.Y1, p.Y);
  }
  return b;
}

// The rectangle moved the least to lie inside the area, or cut to it when
// it is larger: a riser or a drum kit at the stage's edge stays on the
// stage instead of reaching into the page's header or legend.
Box Inside(Box b, const Box& area) {
  auto fit = [](double& lo, double& hi, double min, double max) {
    if (hi - lo > max - min) {
      lo = std::max(lo, min);
      hi = std::min(hi, max);
    } else if (lo < min) {
      hi += min - lo;
      lo = min;
    } else if (hi > max) {
      lo -= hi - max;
      hi = max;
    }
  };
  fit(b.X0, b.X1, area.X0, area.X1);
  fit(b.Y0, b.Y1, area.Y0, area.Y1);
  return b;
}

// The shapes of a musician's figure, as Plotter::Musician draws them.
struct FigureShapes {
  std::optional<std::vector<Point>> Wedge;
  std::optional<Point> Mic;  // where the vocal microphones stand
  Point StandFrom;
  std::vector<Point> Arrow;  // the head's corners
  Point Tail, Tip;
};

FigureShapes ShapesOf(const Musician& m, Point c, double k) {
  const Point d = Dir(m.Position.Facing);
  const Point n{-d.Y, d.X};
  const double r = 0.3 * k;
  FigureShapes f;
  if (m.Monitor && m.Monitor->Type == "wedge") {
    const Point q = Add(c, d, 0.85 * k);
    const double h = 0.35 * k;
    f.Wedge = {Add(q, n, h), Add(q, n, -h), Add(Add(q, n, -0.6 * h), d, 0.7 * h), Add(Add(q, n, 0.6 * h), d, 0.7 * h)};
  }
  for (const Source& s : m.Sources) {
    if (s.Kind != "vocal-mic" || (s.Stand.empty() && s.WirelessMic(m.Role))) continue;
    f.StandFrom = Add(c, d, r);
    f.Mic = Add(c, d, 0.55 * k);
  }
  f.Tail = Add(c, d, 0.55 * r);
  f.Tip = Add(c, d, 1.35 * r);
  const double a = 0.28 * r;
  f.Arrow = {Add(f.Tip, d, a), Add(f.Tip, n, 0.7 * a), Add(f.Tip, n, -0.7 * a)};
  return f;
}

// A riser as drawn: its rectangle, moved onto the stage where it would
// reach past an edge, and its label.
struct RiserShape {
  Box Area;
  std::string Label;
};

std::optional<RiserShape> RiserOf(const Plotter& p, const Musician& m) {
  std::string w_text, d_text, h_text;
  if (!RE2::PartialMatch(m.Riser, RiserPattern(), &w_text, &d_text, &h_text)) return std::nullopt;
  const double w = base::ParseFloat(w_text).value_or(0);
  const double d = base::ParseFloat(d_text).value_or(0);
  if (!(w > 0) || !(d > 0) || w > p.File->Stage.WidthM || d > p.File->Stage.DepthM) return std::nullopt;
  const Point at = p.Page(m.Position.XM, m.Position.YM);
  RiserShape r{Inside({at.X - w * p.K / 2, at.Y - d * p.K / 2, at.X + w * p.K / 2, at.Y + d * p.K / 2},
                      {p.Left, p.Top, p.Left + p.SW, p.OY}),
               "riser " + w_text + " \u00d7 " + d_text + " m"};
  if (!h_text.empty()) r.Label += ", " + h_text + " cm";
  return r;
}

struct LegendItem {
  std::string Name;
  double W = 0;
};
struct LegendRow {
  std::vector<LegendItem> Items;
  double X = 0, Y = 0, W = 0;  // left end, baseline, width
};

// The colour legend's entries in rows at a size (7 points as the plot has
// always had it, smaller to keep clear of the players), the first beside
// text lines tw mm wide, each further row above the one before,
// right-aligned.
std::vector<LegendRow> PackLegend(const Plotter& p, double tw, double size) {
  const double f = size / 7;
  std::vector<LegendRow> rows(1);
  double avail = p.W - 24 - tw - 8;
  for (const band::Musician& m : p.File->Musicians) {
    if (m.Name == kNobody) continue;
    const double iw = p.C->Width(m.Name, size, false) + 4.2 * f;
    if (!rows.back().Items.empty() && rows.back().W + 4 * f + iw > avail) {
      rows.emplace_back();
      avail = p.W - 24;
    }
    if (!rows.back().Items.empty()) rows.back().W += 4 * f;
    rows.back().Items.push_back({m.Name, iw});
    rows.back().W += iw;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].Y = i == 0 ? p.H - 10 : p.H - 13.5 - 4.5 * f * static_cast<double>(i);
    rows[i].X = p.W - 12 - rows[i].W;
  }
  return rows;
}

std::vector<Box> LegendBoxes(const std::vector<LegendRow>& rows, double size) {
  const double f = size / 7;
  std::vector<Box> boxes;
  for (const LegendRow& row : rows) {
    if (!row.Items.empty()) boxes.push_back({row.X, row.Y - 3.2 * f, row.X + row.W, row.Y + 0.8 * f});
  }
  return boxes;
}

// The columns of the colour legend apart from the plot: each as wide as
// the widest entry, as many as the page's width between its margins takes.
struct LegendGrid {
  double ColW = 0;
  size_t Cols = 1;
};
constexpr double kLegendStep = 4.5;  // mm from one baseline to the next

LegendGrid GridOf(const Plotter& p) {
  double widest = 0;
  for (const band::Musician& m : p.File->Musicians) {
    if (m.Name != kNobody) widest = std::max(widest, p.C->Width(m.Name, 7, false) + 4.2);
  }
  LegendGrid g;
  const double room = p.W - 24;
  g.ColW = std::min(widest + 6, room);
  if (g.ColW > 0 && Finite(g.ColW)) g.Cols = std::max<size_t>(1, static_cast<size_t>((room + 6) / g.ColW));
  return g;
}

// A line of a player's label block: a source with its channel, port and
// what it needs.
std::string SourceLine(const band::Musician& m, const Source& s) {
  std::string line = s.Channel != 0 ? fmt::format("ch{} {}", s.Channel, s.Name) : s.Name;
  if (!s.Port.empty()) line += " \u00b7 " + s.Port;  // a wireless receiver not yet patched has none
  if (s.Stereo) line += " (st)";
  if (s.Kind == "di" || s.Kind == "modeler" || s.Kind == "keyboard") line += " \u00b7 DI";
  if (s.Phantom) line += " \u00b7 +48V";
  if (s.WirelessMic(m.Role)) line += " \u00b7 wireless receiver";
  return line;
}

// The monitor's lines under the sources: its kind, mix and output, and
// how it reaches the player.
std::vector<std::string> MonitorLines(const band::Musician& m) {
  std::vector<std::string> out;
  if (!m.Monitor) return out;
  std::string line = base::ToUpperUnicode(m.Monitor->Type) + ": " + m.Monitor->Mix;
  if (!m.Monitor->Output.empty()) line += " \u00b7 " + m.Monitor->Output;
  out.push_back(std::move(line));
  if (!m.Monitor->Via.empty()) out.push_back("  via " + m.Monitor->Via);
  return out;
}

// A player's role line before it is fitted to a room: "wireless" before a
// role whose sources are all wireless microphones, and how they sing.
std::string RoleLine(const band::Musician& p) {
  std::string role = p.Role;
  if (AllWirelessMics(p)) {
    std::string words = p.Role;
    std::replace(words.begin(), words.end(), '-', ' ');
    role = std::string(base::TrimSpace("wireless " + words));
  }
  if (p.Sings == "speaking") {
    role += " \u00b7 speaks";
  } else if (!p.Sings.empty()) {
    role += " \u00b7 sings " + p.Sings;
  }
  static constexpr std::string_view kSep = " \u00b7 ";
  if (role.starts_with(kSep)) role.erase(0, kSep.size());
  return role;
}

// A piece of gear's size on the page: its kind's footprint, else
// 0.6 × 0.45 m.
std::pair<double, double> GearSizeOf(const Plotter& p, const band::Equipment& e) {
  double w = 0.6 * p.K, d = 0.45 * p.K;
  if (p.GearSizes != nullptr) {
    if (auto it = p.GearSizes->find(e.Item); it != p.GearSizes->end() && it->second.W > 0) {
      w = it->second.W * p.K;
      d = it->second.D * p.K;
    }
  }
  return {w, d};
}

// What something drawn on the stage takes on the page: a player's figure
// (body, arrow, microphone, wedge, drum kit, riser) and their name and role
// lines at their whole width, or a piece of gear with its name and badge.
struct Footprint {
  std::vector<Box> Figure;  // on the stage
  std::vector<Box> Label;   // in the label area
  Box Bounds{};

  void Bound() {
    bool first = true;
    for (const std::vector<Box>* list : {&Figure, &Label}) {
      for (const Box& b : *list) {
        Bounds = first ? b
                       : Box{std::min(Bounds.X0, b.X0), std::min(Bounds.Y0, b.Y0), std::max(Bounds.X1, b.X1),
                             std::max(Bounds.Y1, b.Y1)};
        first = false;
      }
    }
  }
  Footprint Moved(double dx, double dy) const {
    Footprint out = *this;
    for (std::vector<Box>* list : {&out.Figure, &out.Label}) {
      for (Box& b : *list) b = {b.X0 + dx, b.Y0 + dy, b.X1 + dx, b.Y1 + dy};
    }
    out.Bounds = {Bounds.X0 + dx, Bounds.Y0 + dy, Bounds.X1 + dx, Bounds.Y1 + dy};
    return out;
  }
  // The area both cover, each box of this one grown by margin mm; stops
  // adding once it reaches limit.
  double Overlap(const Footprint& o, double margin, double limit) const {
    const Box grown{Bounds.X0 - margin, Bounds.Y0 - margin, Bounds.X1 + margin, Bounds.Y1 + margin};
    if (grown.Overlap(o.Bounds) <= 0) return 0;
    double sum = 0;
    for (const std::vector<Box>* mine : {&Figure, &Label}) {
      for (const Box& b : *mine) {
        const Box g{b.X0 - margin, b.Y0 - margin, b.X1 + margin, b.Y1 + margin};
        for (const std::vector<Box>* theirs : {&o.Figure, &o.Label}) {
          for (const Box& c : *theirs) {
            sum += g.Overlap(c);
            if (sum >= limit) return sum;
          }
        }
      }
    }
    return sum;
  }
};

Footprint PlayerFootprint(Plotter& p, const band::Musician& m) {
  const Point at = p.Page(m.Position.XM, m.Position.YM);
  const double r = 0.3 * p.K;
  const FigureShapes s = ShapesOf(m, at, p.K);
  Footprint fp;
  fp.Figure.push_back(BoxAround(at, r));
  fp.Figure.push_back(Around({s.Tail, s.Tip, s.Arrow[0], s.Arrow[1], s.Arrow[2]}));
  if (s.Mic) {
    fp.Figure.push_back(BoxAround(*s.Mic, 0.9));
    fp.Figure.push_back(Around({s.StandFrom, *s.Mic}));
  }
  if (s.Wedge) fp.Figure.push_back(Around(*s.Wedge));
  if (IsDrums(m.Role)) fp.Figure.push_back(p.KitOf(m));
  if (std::optional<RiserShape> riser = RiserOf(p, m)) fp.Figure.push_back(riser->Area);
  const std::string name = m.Name + (m.Position.Assumed ? " ?" : "");
  fp.Label.push_back(TextBox(*p.C, at.X, at.Y - r - 2.2, 8.5, true, 'C', name));
  const std::string role = RoleLine(m);
  if (!role.empty()) fp.Label.push_back(TextBox(*p.C, at.X, at.Y - r - 6, 6, false, 'C', role));
  fp.Bound();
  return fp;
}

Footprint GearFootprint(Plotter& p, const band::Equipment& e) {
  const Point at = p.Page(e.Position.XM, e.Position.YM);
  const auto [w, d] = GearSizeOf(p, e);
  Footprint fp;
  // Its name above, its power badge below.
  fp.Figure.push_back({at.X - w / 2, at.Y - d / 2, at.X + w / 2, at.Y + d / 2 + (e.Power.empty() ? 0 : 6)});
  fp.Label.push_back(
      TextBox(*p.C, at.X, at.Y - d / 2 - 1.5, 6.5, true, 'C', e.Position.Assumed ? e.Name + " ?" : e.Name));
  if (e.Kind == "speaker") fp.Figure.push_back(Around({at, Add(at, Dir(e.Position.Facing), 0.5 * p.K)}));
  fp.Bound();
  return fp;
}

Footprint PlaybackFootprint(Plotter& p, const band::Playback& pb) {
  const Point at = p.Page(pb.Position.XM, pb.Position.YM);
  Footprint fp;
  fp.Figure.push_back({at.X - p.K / 2, at.Y - 0.25 * p.K, at.X + p.K / 2, at.Y + 0.25 * p.K + 6});
  fp.Bound();
  return fp;
}

}  // namespace

bool HasPlace(const band::File& f, const band::Musician& m) {
  if (!m.Position.Given) return false;
  if (m.Position.XM != 0 || m.Position.YM != 0) return true;
  // Band files written before a place could be left out hold 0, 0 for
  // every player without one, and a player found on the console gets an
  // assumed 0, 0. Two players never stand on one spot, so a front centre
  // shared is that filler; a lone one is taken at its word unless it says
  // it is assumed.
  if (m.Position.Assumed) return false;
  return std::none_of(f.Musicians.begin(), f.Musicians.end(), [&](const band::Musician& o) {
    return &o != &m && o.Name != kNobody && o.Position.Given && o.Position.XM == 0 && o.Position.YM == 0;
  });
}

namespace {

// The players a file gives no place (a file without positions puts
// everyone on the middle of the front edge), and whether each was given
// one where nobody stands.
struct Placing {
  std::vector<std::string> Names;
  bool Clear = true;
};

// Gives every player without a place one: where nobody stands, nearest a
// row across the front (where the plot put them all before, and where a
// file without any places still gets them), the figure on the stage and
// the name in the label area; on a stage with no such place left, where
// they cover the least of the others. The players are placed in a copy of
// the file, which p then draws.
Placing PlaceUnplaced(Plotter& p, band::File& copy) {
  Placing out;
  const band::File& f = *p.File;
  std::vector<size_t> which;
  for (size_t i = 0; i < f.Musicians.size(); ++i) {
    const band::Musician& m = f.Musicians[i];
    if (m.Name != kNobody && !HasPlace(f, m)) {
      which.push_back(i);
      out.Names.push_back(m.Name);
    }
  }
  if (which.empty()) return out;
  copy = f;
  p.File = &copy;

  const double wm = f.Stage.WidthM, dm = f.Stage.DepthM;
  const double row_y = std::min(1.5, dm / 2);  // a wedge ahead stays on
  const bool searchable = Finite(p.K, p.SW, p.SD, wm, dm) && p.K > 0;
  std::vector<Footprint> taken;
  if (searchable) {
    for (size_t i = 0; i < f.Musicians.size(); ++i) {
      if (f.Musicians[i].Name == kNobody || std::find(which.begin(), which.end(), i) != which.end()) continue;
      taken.push_back(PlayerFootprint(p, f.Musicians[i]));
    }
    for (const band::Equipment& e : f.Equipment) taken.push_back(GearFootprint(p, e));
    if (f.Playback && !p.HostOf(f.Playback->Position)) taken.push_back(PlaybackFootprint(p, *f.Playback));
  }
  // The places tried: a grid over the stage, at most 49 × 33 points.
  struct Spot {
    double X = 0, Y = 0, D = 0;
  };
  std::vector<Spot> grid;
  if (searchable) {
    const double sx = std::max({0.25, wm / 48}), sy = std::max({0.25, dm / 32});
    for (double y = 0; y <= dm + 1e-9; y += sy) {
      for (double x = -wm / 2; x <= wm / 2 + 1e-9; x += sx) grid.push_back({x, y, 0});
    }
  }
  const Box stage{p.Left, p.Top, p.Left + p.SW, p.OY};
  const Box labels = p.LabelArea();
  auto within = [](const Box& b, const Box& area) {
    return b.X0 >= area.X0 - 1e-9 && b.X1 <= area.X1 + 1e-9 && b.Y0 >= area.Y0 - 1e-9 && b.Y1 <= area.Y1 + 1e-9;
  };
  constexpr double kMargin = 2;  // mm kept between figures and names

  const double n = static_cast<double>(which.size());
  for (size_t k = 0; k < which.size(); ++k) {
    band::Musician& m = copy.Musicians[which[k]];
    const double px = wm * ((static_cast<double>(k) + 1) / (n + 1) - 0.5);
    m.Position.XM = px;
    m.Position.YM = row_y;
    m.Position.Assumed = true;
    m.Position.Given = true;
    if (!searchable) continue;
    // Measured once in the middle of the stage, where a kit or riser is
    // not moved to fit, and moved to each place tried.
    const Point centre = p.Page(0, dm / 2);
    band::Musician probe = m;
    probe.Position.XM = 0;
    probe.Position.YM = dm / 2;
    const Footprint figure = PlayerFootprint(p, probe);
    // With room for the list of its sources beside it, to its right or to
    // its left, where the plot tries it first.
    std::vector<Footprint> shapes;
    std::vector<std::string> lines;
    for (const Source& src : m.Sources) lines.push_back(SourceLine(m, src));
    for (std::string& line : MonitorLines(m)) lines.push_back(std::move(line));
    if (lines.empty()) {
      shapes.push_back(figure);
    } else {
      double bw = 0;
      for (const std::string& line : lines) bw = std::max(bw, p.C->Width(line, 6, false) + 2.4);
      const double r = 0.3 * p.K, bh = 2.8 * static_cast<double>(lines.size() - 1);
      for (double side : {1.0, -1.0}) {
        Footprint fp = figure;
        const double x = centre.X + side * (r + 2.5);
        fp.Label.push_back(
            {std::min(x, x + side * bw), centre.Y - 1.5, std::max(x, x + side * bw), centre.Y + 1.3 + bh});
        fp.Bound();
        shapes.push_back(std::move(fp));
      }
    }
    for (Spot& s : grid) s.D = std::hypot(s.X - px, s.Y - row_y);
    std::stable_sort(grid.begin(), grid.end(), [](const Spot& a, const Spot& b) { return a.D < b.D; });
    // The nearest place where the shapes cover nobody, else where they
    // cover the least.
    auto search = [&](const std::vector<Footprint>& tried) {
      double best = std::numeric_limits<double>::infinity();
      std::optional<Spot> chosen;
      for (const Spot& s : grid) {
        const Point at = p.Page(s.X, s.Y);
        for (const Footprint& shape : tried) {
          const Footprint fp = shape.Moved(at.X - centre.X, at.Y - centre.Y);
          if (!std::all_of(fp.Figure.begin(), fp.Figure.end(), [&](const Box& b) { return within(b, stage); }) ||
              !std::all_of(fp.Label.begin(), fp.Label.end(), [&](const Box& b) { return within(b, labels); })) {
            continue;
          }
          double cost = 0;
          for (const Footprint& t : taken) {
            cost += fp.Overlap(t, kMargin, best - cost);
            if (cost >= best) break;
          }
          if (cost < best) {
            best = cost;
            chosen = s;
          }
          if (best == 0) return std::pair{best, chosen};
        }
      }
      return std::pair{best, chosen};
    };
    auto [best, chosen] = search(shapes);
    if (best > 0 && shapes.size() > 1) std::tie(best, chosen) = search({figure});
    if (chosen) {
      m.Position.XM = std::round(chosen->X * 100) / 100;
      m.Position.YM = std::round(chosen->Y * 100) / 100;
    }
    if (!chosen || best > 0) out.Clear = false;
    taken.push_back(PlayerFootprint(p, m));
  }
  return out;
}

}  // namespace

std::string PortRange(const std::vector<Source>& sources) {
  std::vector<std::string> ports;
  for (const Source& s : sources) ports.push_back(s.Port);
  std::sort(ports.begin(), ports.end());
  if (ports.empty()) return "";
  if (ports.size() == 1) return ports[0];
  return ports.front() + "\u2026" + ports.back();
}

void Plotter::AddObstacle(const Box& b) {
  if (Finite(b.X0, b.Y0, b.X1, b.Y1)) Obstacles.push_back(b);
}

Box Plotter::LabelArea() const { return {12, 30 + Head, W - 12, H - 40}; }

namespace {

// "Ana", "Ana and Bo", "Ana, Bo and Cy"; from the count on, the rest as
// "and 3 more".
std::string AndList(const std::vector<std::string>& names, size_t count) {
  std::string out;
  const size_t shown = std::min(count, names.size());
  const size_t more = names.size() - shown;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += i + 1 == shown && more == 0 ? " and " : ", ";
    out += names[i];
  }
  if (more > 0) out += fmt::format(" and {} more", more);
  return out;
}

}  // namespace

void Plotter::Draw() {
  FiniteCanvas guard(*C);
  Canvas* const outer = C;
  const band::File* const given = File;
  C = &guard;
  if (W == 0) {
    W = 297;
    H = 210;
  }
  Words = Words.Or();
  // A picture has no page header: its title and subtitle may take the
  // page's width less the margins. A band name too long for one line goes
  // on to more, as a page would set it, and everything under it moves down.
  const double title_room = TitleRoom > 0 ? TitleRoom : W - 24;
  std::vector<std::string> title = BreakLines(*C, File->Band, title_room, 18, true, kTitleLines);
  if (title.empty()) title.emplace_back();
  Head = static_cast<double>(title.size() - 1) * kTitleLine;
  const double area_w = W - 24, area_h = H - 70 - Head;
  K = std::min(area_w / File->Stage.WidthM, area_h / File->Stage.DepthM);
  auto lay_out = [&] {
    SW = File->Stage.WidthM * K;
    SD = File->Stage.DepthM * K;
    Left = 12 + (area_w - SW) / 2;
    Top = 30 + Head + (area_h - SD) / 2;
    OX = Left + SW / 2;
    OY = Top + SD;
  };
  lay_out();
  // The name and role over a player at the back edge would reach into the
  // title: the stage is drawn smaller, as much as it takes to keep them
  // under it.
  double deepest = -std::numeric_limits<double>::infinity();
  for (const band::Musician& m : File->Musicians) {
    if (m.Name != kNobody && Finite(m.Position.YM)) deepest = std::max(deepest, std::min(m.Position.YM, File->Stage.DepthM));
  }
  for (int i = 0; i < 40 && Finite(deepest, K) && K > 0; ++i) {
    if (OY - deepest * K - 0.3 * K - 8.5 >= LabelArea().Y0 - 1e-9) break;
    K *= 0.97;
    lay_out();
  }

  // Players with no place are drawn where nobody stands, to be confirmed,
  // rather than all on the middle of the front edge over whoever leads
  // there; the plot says who they are.
  band::File placed;
  const Placing unplaced = PlaceUnplaced(*this, placed);
  const band::File& f = *File;
  Colors = f.Colors();

  for (size_t i = 0; i < title.size(); ++i) {
    C->Text(12, 14 + kTitleLine * static_cast<double>(i), 18, true, 'L', kInk, title[i]);
  }
  std::string sub = Words.Title;
  if (!f.Updated.empty()) sub += " \u00b7 " + f.Updated;
  if (!f.Contact.empty() && !Sheet) sub += " \u00b7 " + f.Contact;
  C->Text(12, 20.5 + Head, 9, false, 'L', kMuted, ClipFont(*C, sub, title_room, 9, false));
  // Gear whose place is off the stage would be drawn over the words round
  // it or off the page: it is named here instead.
  std::vector<std::string> off_stage;
  for (const band::Equipment& e : f.Equipment) {
    if (!OnStage(e.Position)) off_stage.push_back(e.Name);
  }
  if (!unplaced.Names.empty() || !off_stage.empty()) {
    const std::string area = base::ToLowerUnicode(Words.Area);
    const std::string how = unplaced.Clear ? "drawn where nobody stands, to be confirmed."
                                           : "the stage is full, so drawn where they cover the least, to be confirmed.";
    auto unplaced_note = [&](size_t shown) {
      if (unplaced.Names.empty()) return std::string();
      const bool one = shown == 1 && unplaced.Names.size() == 1;
      return fmt::format("{} {} no place on the {} yet: {}", AndList(unplaced.Names, shown), one ? "has" : "have",
                         area, how);
    };
    auto off_note = [&](size_t shown) {
      if (off_stage.empty()) return std::string();
      const bool one = shown == 1 && off_stage.size() == 1;
      return fmt::format("{} {} off the {}, so not drawn.", AndList(off_stage, shown), one ? "stands" : "stand", area);
    };
    // Every name where the line has room, else the first ones and how
    // many more, the gear's list shortened first.
    std::string note;
    bool fits = false;
    for (size_t players = std::max<size_t>(unplaced.Names.size(), 1); players > 0 && !fits; --players) {
      for (size_t gear = std::max<size_t>(off_stage.size(), 1); gear > 0 && !fits; --gear) {
        const std::string a = unplaced_note(players), b = off_note(gear);
        note = a.empty() ? b : b.empty() ? a : a + " " + b;
        fits = C->Width(note, 7, true) <= title_room;
      }
    }
    C->Text(12, 25.5 + Head, 7, true, 'L', kInk, ClipFont(*C, note, title_room, 7, true));
  }

  C->Fill(kWash);
  C->Stroke(kInk, 0.5, false);
  C->Rect(Left, Top, SW, SD, true, true);

  C->Stroke(kHairline, 0.15, false);
  if (K >= kMinGridStep && Finite(SW, SD)) {
    // Counted from the stage-right edge, so a stage of odd width has no
    // line on the centre line.
    for (double m = 1; m < f.Stage.WidthM; ++m) C->Line(Left + m * K, Top, Left + m * K, OY);
    for (double m = 1; m < f.Stage.DepthM; ++m) C->Line(Left, OY - m * K, Left + SW, OY - m * K);
  }
  C->Stroke(kMuted, 0.2, true);
  C->Line(OX, Top, OX, OY);

  std::vector<const band::Musician*> people;
  for (const band::Musician& m : f.Musicians) {
    if (m.Name != kNobody) people.push_back(&m);
  }
  // The names are fitted first: the words round the stage keep clear of
  // them, as of every other label.
  NameRoom(people);
  std::vector<Box> names;
  for (const band::Musician* p : people) {
    const Point at = Page(p->Position.XM, p->Position.YM);
    if (auto it = Labels.find(p->Name); it != Labels.end()) {
      names.push_back(TextBox(*C, at.X, at.Y - 0.3 * K - 2.2, it->second.Size, true, 'C', it->second.Name));
      if (!it->second.Role.empty()) names.push_back(TextBox(*C, at.X, at.Y - 0.3 * K - 6, 6, false, 'C', it->second.Role));
    }
  }
  // The words around the stage, drawn and kept clear of labels: at the
  // first of their places that is clear of the names, the figures and the
  // words already drawn, else at the first.
  struct Place {
    double X, Y;
    char Align;
  };
  std::vector<Box> edges;
  auto edge_at = [&](const std::vector<Place>& places, double size, bool bold, Color color, const std::string& text) {
    Place chosen = places.front();
    for (const Place& at : places) {
      const Box b = TextBox(*C, at.X, at.Y, size, bold, at.Align, text);
      auto meets = [&](const Box& o) { return b.Overlap(o) > 0; };
      // Clear of the note line under the title (its baseline at 25.5).
      if (b.Y0 >= 26 + Head && std::none_of(names.begin(), names.end(), meets) &&
          std::none_of(edges.begin(), edges.end(), meets) && std::none_of(GearAreas.begin(), GearAreas.end(), meets)) {
        chosen = at;
        break;
      }
    }
    C->Text(chosen.X, chosen.Y, size, bold, chosen.Align, color, text);
    const Box b = TextBox(*C, chosen.X, chosen.Y, size, bold, chosen.Align, text);
    AddObstacle(b);
    edges.push_back(b);
  };
  auto edge = [&](double x, double y, double size, bool bold, char align, Color color, const std::string& text) {
    edge_at({{x, y, align}}, size, bold, color, text);
  };
  // The words under the front edge keep clear of whoever stands at it:
  // centred where they can be, else to the left, else below the front row.
  std::vector<Box> figures;
  double front = OY;
  for (const band::Musician& m : f.Musicians) {
    if (m.Name == kNobody) continue;
    const Point at = Page(m.Position.XM, m.Position.YM);
    const FigureShapes shapes = ShapesOf(m, at, K);
    std::vector<Point> reach = {shapes.Tail, shapes.Tip};
    reach.insert(reach.end(), shapes.Arrow.begin(), shapes.Arrow.end());
    if (shapes.Mic) reach.push_back(*shapes.Mic);
    if (shapes.Wedge) reach.insert(reach.end(), shapes.Wedge->begin(), shapes.Wedge->end());
    figures.push_back(Around(reach));
    figures.push_back(BoxAround(at, 0.3 * K));
    for (const Box& b : {figures[figures.size() - 2], figures.back()}) {
      if (std::isfinite(b.Y1)) front = std::max(front, b.Y1);
    }
  }
  // Gear at the front edge, with its power badge under it, is kept clear
  // of too.
  for (const band::Equipment& e : f.Equipment) {
    if (!OnStage(e.Position)) continue;
    const Box g = GearBox(e);
    figures.push_back(g);
    if (!e.Power.empty()) figures.push_back(BadgeBox(e.Power, (g.X0 + g.X1) / 2, g.Y1 + 3.5));
    front = std::max(front, figures.back().Y1);
  }
  const double audience_w = C->Width(Words.Audience, 9, true);
  auto clear = [&](double x, double y) {
    const Box words = TextBox(*C, x, y, 9, true, 'C', Words.Audience);
    return std::none_of(figures.begin(), figures.end(), [&](const Box& b) { return words.Overlap(b) > 0; });
  };
  double audience_x = OX, under = OY + 5;
  if (!clear(OX, under)) {
    const double left = Left + audience_w / 2;
    if (clear(left, under)) {
      audience_x = left;
    } else {
      // Never into the totals and the legend at the foot of the page.
      under = std::min(front + 5, H - 16);
    }
  }
  for (const Box& b : figures) edges.push_back(b);  // the words keep off the figures too
  edge(audience_x, under, 9, true, 'C', kInk, Words.Audience);
  {
    // Over the back edge's middle; else along it, nearest the middle
    // first; else above the back row's names; else beside the back edge.
    const double w = C->Width(Words.Upstage, 7, true);
    std::vector<Place> places = {{OX, Top - 2, 'C'}};
    for (double d = 4; d <= SW / 2; d += 4) {
      for (double x : {OX - d, OX + d}) {
        if (x - w / 2 >= Left && x + w / 2 <= Left + SW) places.push_back({x, Top - 2, 'C'});
      }
    }
    double highest = Top - 2;
    for (const Box& b : names) highest = std::min(highest, b.Y0 - 1);
    places.push_back({OX, highest, 'C'});
    places.push_back({Left - 1.5, Top + 2.5, 'R'});
    places.push_back({Left + SW + 1.5, Top + 2.5, 'L'});
    edge_at(places, 7, true, kMuted, Words.Upstage);
  }
  // The side words go up or down the edge to keep clear of a name.
  for (const auto& [x, align, second] : {std::tuple{Left - 1.5, 'R', "RIGHT"}, std::tuple{Left + SW + 1.5, 'L', "LEFT"}}) {
    std::vector<Place> places;
    for (double dy : {0.0, 6.0, -6.0, 12.0, -12.0, 18.0, -18.0}) places.push_back({x, Top + SD / 2 + dy, align});
    edge_at(places, 7, true, kMuted, Words.Area);
    const Box area_words = edges.back();
    edge(x, area_words.Y1 - 0.25 * 7 * 0.3528 + 3, 7, true, align, kMuted, second);
  }
  edge(Left + SW, OY + 5, 6.5, false, 'R', kMuted,
       fmt::format("grid 1 m \u00b7 {} {:.1f} \u00d7 {:.1f} m", base::ToLowerUnicode(Words.Area), f.Stage.WidthM,
                   f.Stage.DepthM));

  for (const band::Musician* p : people) Riser(*p);
  for (const band::Musician* p : people) {
    if (!IsDrums(p->Role)) continue;
    const Box kit = KitOf(*p);
    C->Fill(Tint(MusicianColor(p->Name), 0.3));
    C->Stroke(kMuted, 0.25, p->Position.Assumed);
    C->Rect(kit.X0, kit.Y0, kit.X1 - kit.X0, kit.Y1 - kit.Y0, true, true);
    C->Text(kit.X0 + 1.5, kit.Y0 + 3, 6, false, 'L', kMuted, "drum kit");
    AddObstacle(TextBox(*C, kit.X0 + 1.5, kit.Y0 + 3, 6, false, 'L', "drum kit"));
  }
  // A kit may lie over a riser's label: the label goes on top.
  for (const band::Musician* p : people) {
    const std::optional<RiserShape> riser = RiserOf(*this, *p);
    if (!riser) continue;
    const Box label = TextBox(*C, riser->Area.X1 - 1.5, riser->Area.Y1 - 1.5, 5.5, false, 'R', riser->Label);
    const bool covered = std::any_of(people.begin(), people.end(), [&](const band::Musician* q) {
      return IsDrums(q->Role) && label.Overlap(KitOf(*q)) > 0;
    });
    if (covered) C->Text(riser->Area.X1 - 1.5, riser->Area.Y1 - 1.5, 5.5, false, 'R', kMuted, riser->Label);
  }

  // Every figure is in place before the first label is placed, so a label
  // keeps clear of the musicians drawn after it too.
  for (const band::Musician* p : people) {
    const Point at = Page(p->Position.XM, p->Position.YM);
    const double r = 0.3 * K;
    const FigureShapes shapes = ShapesOf(*p, at, K);
    AddObstacle(BoxAround(at, r));
    AddObstacle(Around({shapes.Tail, shapes.Tip, shapes.Arrow[0], shapes.Arrow[1], shapes.Arrow[2]}));
    if (shapes.Mic) {
      AddObstacle(BoxAround(*shapes.Mic, 0.9));
      AddObstacle(Around({shapes.StandFrom, *shapes.Mic}));
    }
    if (shapes.Wedge) AddObstacle(Around(*shapes.Wedge));
    if (auto it = Labels.find(p->Name); it != Labels.end()) {
      AddObstacle(TextBox(*C, at.X, at.Y - r - 2.2, it->second.Size, true, 'C', it->second.Name));
      if (!it->second.Role.empty()) AddObstacle(TextBox(*C, at.X, at.Y - r - 6, 6, false, 'C', it->second.Role));
    }
    if (IsDrums(p->Role)) {
      const Box kit = KitOf(*p);
      AddObstacle({kit.X0 + 0.1, kit.Y0 + 0.1, kit.X1 - 0.1, kit.Y1 - 0.1});
    }
  }

  size_t inputs = 0;
  for (const band::Musician& m : f.Musicians) inputs += m.Sources.size();
  if (f.Playback) inputs += f.Playback->Sources.size();
  const OutletCount outlets = f.Outlets();
  std::string totals = fmt::format("{} inputs \u00b7 {} power outlets", inputs, outlets.Total);
  if (outlets.Assumed > 0) totals += fmt::format(" ({} assumed)", outlets.Assumed);
  if (!f.StageBoxes.empty()) {
    std::string boxes;
    for (const StageBox& b : f.Boxes()) {
      if (!boxes.empty()) boxes += ", ";
      boxes += b.Name + " " + b.Model;
      if (!b.Where.empty()) boxes += " (" + b.Where + ")";
    }
    totals += " \u00b7 " + base::ToLowerUnicode(Words.Boxes) + ": " + boxes;
  }
  const std::string legend = Words.Legend();
  const double tw = std::max(C->Width(totals, 8, true), C->Width(legend, 6.5, false));

  for (const band::Equipment& e : f.Equipment) {
    if (OnStage(e.Position)) Equipment(e);
  }
  if (f.Playback && !HostOf(f.Playback->Position)) {
    Playback(*f.Playback);
  }

  // The colour legend's rows stack upwards from the foot of the page: at
  // the largest size whose rows keep off the stage and clear of everything
  // drawn round it, else apart from the plot, where the caller draws it.
  // Labels keep clear of it.
  LegendAway = true;
  const Box stage{Left, Top, Left + SW, OY};
  for (double size : {7.0, 6.0, 5.0}) {
    const std::vector<Box> rows = LegendBoxes(PackLegend(*this, tw, size), size);
    const bool fits = std::all_of(rows.begin(), rows.end(), [&](const Box& row) {
      return row.Y0 >= 30 + Head && row.Overlap(stage) <= 0 &&
             std::none_of(Obstacles.begin(), Obstacles.end(), [&](const Box& o) { return row.Overlap(o) > 0; });
    });
    if (fits) {
      LegendSize = size;
      LegendAway = false;
      for (const Box& row : rows) AddObstacle(row);
      break;
    }
  }
  const std::string away = Picture ? "Colour legend: below the plot" : "Colour legend: on the next page";
  if (LegendAway) {
    LegendSize = 0;
    AddObstacle(TextBox(*C, W - 12, H - 10, 7, false, 'R', away));
  }

  for (const band::Musician* p : people) Musician(*p);

  C->Text(12, H - 12, 8, true, 'L', kInk, totals);
  C->Text(12, H - 7.5, 6.5, false, 'L', kMuted, legend);
  if (LegendAway) {
    C->Text(W - 12, H - 10, 7, false, 'R', kMuted, away);
  } else {
    Legend(tw);
  }
  C = outer;
  File = given;
}

Box Plotter::KitOf(const band::Musician& m) const {
  const Point at = Page(m.Position.XM, m.Position.YM);
  return Inside({at.X - K, at.Y - 0.8 * K, at.X + K, at.Y + 0.8 * K}, {Left, Top, Left + SW, OY});
}

void Plotter::NameRoom(const std::vector<const band::Musician*>& people) {
  Labels.clear();
  // What each figure takes: a name keeps clear of the bodies, arrows,
  // microphones, wedges and kits in its own height as well as of the names
  // beside it.
  std::vector<Box> figures;
  const double r = 0.3 * K;
  for (const band::Musician* q : people) {
    const Point at = Page(q->Position.XM, q->Position.YM);
    const FigureShapes s = ShapesOf(*q, at, K);
    std::vector<Point> reach = {{at.X - r, at.Y - r}, {at.X + r, at.Y + r}, s.Tail, s.Tip};
    reach.insert(reach.end(), s.Arrow.begin(), s.Arrow.end());
    if (s.Mic) {
      reach.push_back({s.Mic->X - 0.9, s.Mic->Y - 0.9});
      reach.push_back({s.Mic->X + 0.9, s.Mic->Y + 0.9});
    }
    if (s.Wedge) reach.insert(reach.end(), s.Wedge->begin(), s.Wedge->end());
    Box b = Around(reach);
    if (IsDrums(q->Role)) {
      const Box kit = KitOf(*q);
      b = {std::min(b.X0, kit.X0), std::min(b.Y0, kit.Y0), std::max(b.X1, kit.X1), std::max(b.Y1, kit.Y1)};
    }
    figures.push_back(b);
  }
  // The width each label would take whole.
  std::vector<double> whole;
  for (const band::Musician* q : people) {
    whole.push_back(
        std::max(C->Width(q->Name + (q->Position.Assumed ? " ?" : ""), 8.5, true), C->Width(RoleLine(*q), 6, false)));
  }
  for (size_t i = 0; i < people.size(); ++i) {
    const band::Musician& p = *people[i];
    const Point at = Page(p.Position.XM, p.Position.YM);
    // The name and role lines take the band from 8.5 mm to 1 mm above the
    // body. A label beside whose band meets this one shares the gap with
    // it: half each, or what its whole width leaves when that is more; a
    // figure reaching into the band leaves what is clear of it on both
    // sides.
    const double top = at.Y - r - 8.5, bottom = at.Y - r - 1;
    double room = SW;
    for (size_t j = 0; j < people.size(); ++j) {
      if (j == i) continue;
      const Point q = Page(people[j]->Position.XM, people[j]->Position.YM);
      if (std::abs(q.Y - at.Y) < bottom - top) {
        const double gap = std::abs(q.X - at.X) - 1.5;
        room = std::min(room, std::max(gap, 2 * gap - whole[j]));
      }
      const Box& b = figures[j];
      if (b.Y1 > top && b.Y0 < bottom) {
        const double gap = at.X < b.X0 ? b.X0 - at.X : at.X > b.X1 ? at.X - b.X1 : 0;
        room = std::min(room, 2 * gap - 1);
      }
    }
    if (!(room >= 4)) room = 4;

    // The whole name, at the plot's size or smaller; else shortened at the
    // plot's size; else the initials. The " ?" of an assumed place stays
    // only on a whole name that has room for it.
    const std::string full = p.Name + (p.Position.Assumed ? " ?" : "");
    std::string name;
    double size = 8.5;
    for (double s : {8.5, 7.0, 6.0}) {
      if (C->Width(full, s, true) <= room) {
        name = full;
      } else if (p.Position.Assumed && C->Width(p.Name, s, true) <= room) {
        name = p.Name;
      } else {
        continue;
      }
      size = s;
      break;
    }
    if (name.empty()) {
      std::string clipped = ClipFont(*C, p.Name, room, 8.5, true);
      if (C->Width(clipped, 8.5, true) > room || RuneCount(clipped) < 4) {
        name = Initials(p.Name);
      } else {
        name = std::move(clipped);
      }
    }

    std::string role = RoleLine(p);
    if (C->Width(role, 6, false) > room) {
      role = AllWirelessMics(p) && C->Width("wireless", 6, false) <= room ? "wireless" : "";
    }
    const double w = std::max(C->Width(name, size, true), C->Width(role, 6, false));
    Labels[p.Name] = NameLabel{std::move(name), std::move(role), w, size};
  }
}

void Plotter::Legend(double tw) {
  const double size = LegendSize > 0 ? LegendSize : 7;
  const double f = size / 7;
  for (const LegendRow& row : PackLegend(*this, tw, size)) {
    double x = row.X;
    for (const LegendItem& it : row.Items) {
      C->Fill(MusicianColor(it.Name));
      C->Stroke(kInk, 0.2, false);
      C->Circle(x + 1.8 * f, row.Y - 1.2 * f, 1.8 * f, true, true);
      C->Text(x + 4.2 * f, row.Y, size, false, 'L', kInk, it.Name);
      x += it.W + 4 * f;
    }
  }
}

size_t Plotter::LegendEntries() const {
  return static_cast<size_t>(std::count_if(File->Musicians.begin(), File->Musicians.end(),
                                           [](const band::Musician& m) { return m.Name != kNobody; }));
}

double Plotter::LegendColumnsHeight() const {
  const LegendGrid g = GridOf(*this);
  const size_t rows = (LegendEntries() + g.Cols - 1) / g.Cols;
  return kLegendStep * static_cast<double>(rows);
}

size_t Plotter::LegendColumns(double top, double bottom, size_t from) {
  const LegendGrid g = GridOf(*this);
  const size_t per_column = std::max<size_t>(1, static_cast<size_t>((bottom - top) / kLegendStep + 1e-9));
  // Down each column, then the next, so the names read in file order.
  size_t entry = 0, placed = 0;
  for (const band::Musician& m : File->Musicians) {
    if (m.Name == kNobody) continue;
    if (entry++ < from) continue;
    if (placed == per_column * g.Cols) break;
    const double x = 12 + g.ColW * static_cast<double>(placed / per_column);
    const double y = top + 3.2 + kLegendStep * static_cast<double>(placed % per_column);
    C->Fill(MusicianColor(m.Name));
    C->Stroke(kInk, 0.2, false);
    C->Circle(x + 1.8, y - 1.2, 1.8, true, true);
    C->Text(x + 4.2, y, 7, false, 'L', kInk, ClipFont(*C, m.Name, g.ColW - 6 - 4.2, 7, false));
    ++placed;
  }
  return from + placed;
}

void Plotter::Riser(const band::Musician& m) {
  const std::optional<RiserShape> riser = RiserOf(*this, m);
  if (!riser) return;
  const Box& b = riser->Area;
  C->Fill(kRiserFill);
  C->Stroke(kMuted, 0.3, false);
  C->Rect(b.X0, b.Y0, b.X1 - b.X0, b.Y1 - b.Y0, true, true);
  C->Text(b.X1 - 1.5, b.Y1 - 1.5, 5.5, false, 'R', kMuted, riser->Label);
  AddObstacle(TextBox(*C, b.X1 - 1.5, b.Y1 - 1.5, 5.5, false, 'R', riser->Label));
}

void Plotter::Power(const std::vector<band::Power>& power, double x, double y) {
  if (power.empty()) return;
  int64_t total = 0;
  bool assumed = false;
  for (const band::Power& p : power) {
    total = SatAdd(total, p.Outlets);
    assumed = assumed || p.Assumed;
  }
  const std::string text = fmt::format("AC \u00d7{}", total) + (assumed ? "?" : "");
  const double bw = C->Width(text, 6, true) + 3;
  C->Fill(kBadgeFill);
  C->Stroke(kAmber, 0.35, assumed);
  C->Rect(x - bw / 2, y - 2.4, bw, 3.6, true, true);
  C->Text(x, y + 0.4, 6, true, 'C', kAmber, text);
  AddObstacle(BadgeBox(power, x, y));
}

Box Plotter::BadgeBox(const std::vector<band::Power>& power, double x, double y) const {
  if (power.empty()) return {x, y, x, y};
  int64_t total = 0;
  bool assumed = false;
  for (const band::Power& p : power) {
    total = SatAdd(total, p.Outlets);
    assumed = assumed || p.Assumed;
  }
  const double bw = C->Width(fmt::format("AC \u00d7{}", total) + (assumed ? "?" : ""), 6, true) + 3;
  return {x - bw / 2, y - 2.4, x + bw / 2, y + 1.2};
}

void Plotter::Playback(const band::Playback& p) {
  const Point at = Page(p.Position.XM, p.Position.YM);
  C->Fill(kPlaybackFill);
  C->Stroke(kInk, 0.3, p.Position.Assumed);
  C->Rect(at.X - K / 2, at.Y - 0.25 * K, K, 0.5 * K, true, true);
  AddObstacle({at.X - K / 2, at.Y - 0.25 * K, at.X + K / 2, at.Y + 0.25 * K});
  GearAreas.push_back({at.X - K / 2, at.Y - 0.25 * K, at.X + K / 2, at.Y + 0.25 * K});
  const std::string name = p.Position.Assumed ? "Playback ?" : "Playback";
  const std::string tracks = fmt::format("{} tracks \u00b7 {}", p.Sources.size(), PortRange(p.Sources));
  C->Text(at.X, at.Y - 0.5, 7, true, 'C', kInk, name);
  C->Text(at.X, at.Y + 2.3, 5.5, false, 'C', kMuted, tracks);
  AddObstacle(TextBox(*C, at.X, at.Y - 0.5, 7, true, 'C', name));
  AddObstacle(TextBox(*C, at.X, at.Y + 2.3, 5.5, false, 'C', tracks));
  Power(p.Power, at.X, at.Y + 0.25 * K + 3);
}

const band::Equipment* Plotter::HostOf(const band::Position& p) const {
  for (const band::Equipment& e : File->Equipment) {
    if (e.Kind == "speaker") continue;
    if (std::hypot(e.Position.XM - p.XM, e.Position.YM - p.YM) < 0.5) return &e;
  }
  return nullptr;
}

bool Plotter::OnStage(const band::Position& p) const {
  const Point at = Page(p.XM, p.YM);
  constexpr double kSlack = 1e-6;
  return at.X >= Left - kSlack && at.X <= Left + SW + kSlack && at.Y >= Top - kSlack && at.Y <= OY + kSlack;
}

Box Plotter::GearBox(const band::Equipment& e) const {
  // Gear standing at the edge is drawn whole on the stage, moved in by
  // what it overhangs.
  const auto [w, d] = GearSizeOf(*this, e);
  const Point at = Page(e.Position.XM, e.Position.YM);
  return Inside({at.X - w / 2, at.Y - d / 2, at.X + w / 2, at.Y + d / 2}, {Left, Top, Left + SW, OY});
}

void Plotter::Equipment(const band::Equipment& e) {
  const Point d = Dir(e.Position.Facing);
  const Box on = GearBox(e);
  const Point at{(on.X0 + on.X1) / 2, (on.Y0 + on.Y1) / 2};
  const double w = on.X1 - on.X0, dp = on.Y1 - on.Y0;
  const std::string owner = Owner(e.Name);
  Color fill = kLightGear;
  if (!owner.empty() && e.Kind != "speaker") {
    fill = Tint(MusicianColor(owner), 0.55);
  } else if (e.Kind == "speaker" || e.Kind == "wedge") {
    fill = kDarkGear;
  }
  C->Fill(fill);
  C->Stroke(kInk, 0.3, e.Position.Assumed);
  C->Rect(at.X - w / 2, at.Y - dp / 2, w, dp, true, true);
  if (e.Kind == "speaker") {
    C->Stroke(kMuted, 0.3, true);
    const Point aim = Add(at, d, 0.5 * K);
    C->Line(at.X, at.Y, aim.X, aim.Y);
    AddObstacle(Around({at, aim}));
  }
  AddObstacle({at.X - w / 2, at.Y - dp / 2, at.X + w / 2, at.Y + dp / 2});
  GearAreas.push_back({at.X - w / 2, at.Y - dp / 2, at.X + w / 2, at.Y + dp / 2});
  // The name above the gear, else below it (under its power badge), whole
  // or shortened to a little more than the gear's width, where it meets no
  // other label or figure; else shortened above it.
  const std::string full = e.Position.Assumed ? e.Name + " ?" : e.Name;
  const Box badge = BadgeBox(e.Power, at.X, at.Y + dp / 2 + 3.5);
  const double above = at.Y - dp / 2 - 1.5, below = (e.Power.empty() ? at.Y + dp / 2 : badge.Y1) + 2.6;
  const Box area = LabelArea();
  auto clear = [&](const Box& b) {
    if (b.X0 < area.X0 || b.X1 > area.X1 || b.Y0 < area.Y0 - 2 || b.Y1 > area.Y1) return false;
    if (!e.Power.empty() && b.Overlap(badge) > 0) return false;
    return std::none_of(Obstacles.begin(), Obstacles.end(), [&](const Box& o) { return b.Overlap(o) > 0; });
  };
  const std::string shortened = ClipFont(*C, full, std::max(w + 2, 8.0), 6.5, true);
  std::string name = ClipFont(*C, full, std::max(w, 5.0), 6.5, true);
  double name_y = above;
  bool placed = false;
  for (const std::string& text : {full, shortened}) {
    for (double y : {above, below}) {
      if (!placed && clear(TextBox(*C, at.X, y, 6.5, true, 'C', text))) {
        name = text;
        name_y = y;
        placed = true;
      }
    }
  }
  C->Text(at.X, name_y, 6.5, true, 'C', kInk, name);
  AddObstacle(TextBox(*C, at.X, name_y, 6.5, true, 'C', name));
  if (File->Playback) {
    const band::Equipment* host = HostOf(File->Playback->Position);
    if (host && host->Name == e.Name) {
      const std::string tracks = fmt::format("{} tracks", File->Playback->Sources.size());
      C->Text(at.X, at.Y + 0.5, 5.5, true, 'C', kInk, "playback");
      C->Text(at.X, at.Y + 3, 5, false, 'C', kMuted, tracks);
      AddObstacle(TextBox(*C, at.X, at.Y + 0.5, 5.5, true, 'C', "playback"));
      AddObstacle(TextBox(*C, at.X, at.Y + 3, 5, false, 'C', tracks));
    }
  }
  Power(e.Power, at.X, at.Y + dp / 2 + 3.5);
}

void Plotter::Musician(const band::Musician& m) {
  const Point c = Page(m.Position.XM, m.Position.YM);
  const Color color = MusicianColor(m.Name);
  const double r = 0.3 * K;
  const FigureShapes shapes = ShapesOf(m, c, K);

  if (shapes.Wedge) {
    C->Fill(Tint(color, 0.55));
    C->Stroke(kInk, 0.25, false);
    C->Polygon(*shapes.Wedge, true, true);
  }
  for (const Source& s : m.Sources) {
    if (s.Kind != "vocal-mic" || (s.Stand.empty() && s.WirelessMic(m.Role))) continue;
    C->Stroke(kInk, 0.35, false);
    C->Line(shapes.StandFrom.X, shapes.StandFrom.Y, shapes.Mic->X, shapes.Mic->Y);
    C->Fill(color);
    C->Stroke(kInk, 0.25, false);
    C->Circle(shapes.Mic->X, shapes.Mic->Y, 0.9, true, true);
  }
  C->Fill(color);
  C->Stroke(kInk, 0.4, m.Position.Assumed);
  C->Circle(c.X, c.Y, r, true, true);

  C->Stroke(kInk, 0.45, false);
  C->Line(shapes.Tail.X, shapes.Tail.Y, shapes.Tip.X, shapes.Tip.Y);
  C->Fill(kInk);
  C->Polygon(shapes.Arrow, true, false);

  if (r >= 2.5) C->Text(c.X, c.Y + 0.3 * r, std::min(7.0, 1.6 * r), true, 'C', kInk, Initials(m.Name));

  NameLabel label;
  if (auto it = Labels.find(m.Name); it != Labels.end()) label = it->second;
  // A name stays where it belongs; where gear was drawn under it, it gets
  // the stage's wash behind it so it can still be read.
  auto name_line = [&](double y, double size, bool bold, Color ink, const std::string& text) {
    const Box b = TextBox(*C, c.X, y, size, bold, 'C', text);
    const bool over_gear =
        std::any_of(GearAreas.begin(), GearAreas.end(), [&](const Box& g) { return b.Overlap(g) > 0; });
    if (over_gear && !text.empty()) {
      C->Fill(kWash);
      C->Stroke(kWash, 0.1, false);
      C->Rect(b.X0 - 0.5, b.Y0 - 0.2, b.X1 - b.X0 + 1, b.Y1 - b.Y0 + 0.4, true, false);
    }
    C->Text(c.X, y, size, bold, 'C', ink, text);
  };
  name_line(c.Y - r - 2.2, label.Size, true, kInk, label.Name);
  if (!label.Role.empty()) name_line(c.Y - r - 6, 6, false, kMuted, label.Role);

  std::vector<std::string> lines;
  std::vector<const ConsoleColor*> colors;
  bool swatches = false;
  for (const Source& s : m.Sources) {
    lines.push_back(SourceLine(m, s));
    colors.push_back(s.ConsoleColor ? &*s.ConsoleColor : nullptr);
    swatches = swatches || (s.ConsoleColor && s.ConsoleColor->Valid());
  }
  const size_t source_lines = lines.size();
  const std::string monitor_type = m.Monitor ? base::ToUpperUnicode(m.Monitor->Type) : "";
  const std::vector<std::string> monitor_lines = MonitorLines(m);
  lines.insert(lines.end(), monitor_lines.begin(), monitor_lines.end());
  colors.resize(lines.size(), nullptr);

  const bool drums = IsDrums(m.Role);
  const double o = drums ? K : r;
  const double yb = drums ? c.Y + 0.8 * K + 3 : c.Y + r + 5;
  const Box area = LabelArea();

  // The places a block of n lines w mm wide may take, in the order they
  // are tried: right, left (swapped for a musician in the right quarter)
  // and below, as the plot has always put them; then beside the figure
  // a line higher or lower at a time, below it to either side and lower
  // down, and above the name.
  auto spots = [&](double w, size_t n) {
    const double h = 2.8 * static_cast<double>(n - 1);
    auto at = [&](double x, double y, char align, int side) {
      const double x0 = align == 'R' ? x - w : x;
      return LabelSpot{
          x, y, align, {x0 - (align == 'L' ? 0.5 : 0), y - 2.5, x0 + w + (align == 'R' ? 0.5 : 0), y + h + 0.3}, side};
    };
    const LabelSpot right = at(c.X + o + 2.5, c.Y + 1, 'L', 1);
    const LabelSpot left = at(c.X - o - 2.5, c.Y + 1, 'R', -1);
    std::vector<LabelSpot> out;
    const bool left_first = c.X > OX + SW / 4;
    out.push_back(left_first ? left : right);
    out.push_back(left_first ? right : left);
    out.push_back(at(c.X - w / 2, yb, 'L', 0));
    for (int j = 1; j <= static_cast<int>(n) + 3; ++j) {
      for (int up : {1, -1}) {
        if (up < 0 && j > 4) continue;
        const double dy = -2.8 * j * up;
        for (const LabelSpot* s : {&out[0], &out[1]}) out.push_back(at(s->X, s->Y + dy, s->Align, s->Side));
      }
    }
    for (int j = 0; j <= 4; ++j) {
      const double y = yb + 2.8 * j;
      if (j > 0) out.push_back(at(c.X - w / 2, y, 'L', 0));
      out.push_back(at(c.X - o, y, 'L', 0));
      out.push_back(at(c.X + o, y, 'R', 0));
    }
    const double above = c.Y - r - 9.5 - h;
    out.push_back(at(c.X - w / 2, above, 'L', 0));
    out.push_back(at(c.X + o + 2.5, above, 'L', 1));
    out.push_back(at(c.X - o - 2.5, above, 'R', -1));
    return out;
  };
  auto clear = [&](const Box& b) {
    if (b.X0 < area.X0 || b.X1 > area.X1 || b.Y0 < area.Y0 || b.Y1 > area.Y1) return false;
    return std::none_of(Obstacles.begin(), Obstacles.end(), [&](const Box& o2) { return b.Overlap(o2) > 0; });
  };
  auto width_of = [&](const std::vector<std::string>& ls, bool with_swatches) {
    double w = 0;
    for (const std::string& l : ls) w = std::max(w, C->Width(l, 6, false));
    return with_swatches ? w + 2.4 : w;
  };
  auto place = [&](const std::vector<std::string>& ls, bool with_swatches) -> std::optional<LabelSpot> {
    for (const LabelSpot& s : spots(width_of(ls, with_swatches), ls.size())) {
      if (clear(s.Area)) return s;
    }
    return std::nullopt;
  };

  // The whole block; else its first sources and a "+N more" line before
  // the monitor; else one summary line; else nothing.
  std::vector<std::string> drawn = lines;
  std::vector<const ConsoleColor*> drawn_colors = colors;
  bool with_swatches = swatches;
  std::optional<LabelSpot> spot = lines.empty() ? std::nullopt : place(lines, swatches);
  for (size_t shown = source_lines; !spot && shown-- > 1;) {
    if (shown + 1 >= source_lines) continue;  // no shorter than the whole block
    drawn.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(shown));
    drawn.push_back(fmt::format("+{} more", source_lines - shown));
    drawn.insert(drawn.end(), monitor_lines.begin(), monitor_lines.end());
    drawn_colors.assign(colors.begin(), colors.begin() + static_cast<std::ptrdiff_t>(shown));
    drawn_colors.resize(drawn.size(), nullptr);
    spot = place(drawn, swatches);
  }
  if (!spot && lines.size() > 1) {
    const size_t count = m.Sources.size();
    std::string summary = fmt::format("{} input{}", count, count == 1 ? "" : "s");
    if (m.Monitor) summary += " \u00b7 " + monitor_type;
    drawn = {summary};
    with_swatches = false;
    spot = place(drawn, false);
  }
  if (!spot) drawn.clear();

  for (size_t i = 0; spot && i < drawn.size(); ++i) {
    const double y = spot->Y + 2.8 * static_cast<double>(i);
    if (!with_swatches) {
      C->Text(spot->X, y, 6, false, spot->Align, kInk, drawn[i]);
      continue;
    }
    const double sx = spot->Align == 'R' ? spot->X - 1.8 : spot->X;
    const double tx = spot->Align == 'R' ? spot->X - 2.4 : spot->X + 2.4;
    if (drawn_colors[i]) Swatch(*C, sx, y - 1.8, 1.8, *drawn_colors[i]);
    C->Text(tx, y, 6, false, spot->Align, kInk, drawn[i]);
  }
  if (spot) AddObstacle(spot->Area);

  // The power badge on the side away from the label, or wherever nearby
  // is clear.
  const double side = spot && spot->Side != 0 ? spot->Side : 1;
  const std::pair<double, double> badge_spots[] = {
      {c.X - (o + 6) * side, c.Y + 1},
      {c.X + (o + 6) * side, c.Y + 1},
      {c.X - (o + 6) * side, c.Y + 5},
      {c.X + (o + 6) * side, c.Y + 5},
      {c.X - (o + 6) * side, c.Y - 3},
      {c.X + (o + 6) * side, c.Y - 3},
      {c.X, yb + 2.4 + 2.8 * static_cast<double>(drawn.size())},
      {c.X, c.Y - r - 11},
  };
  std::pair<double, double> badge = badge_spots[0];
  for (const auto& [x, y] : badge_spots) {
    if (clear(BadgeBox(m.Power, x, y))) {
      badge = {x, y};
      break;
    }
  }
  Power(m.Power, badge.first, badge.second);
}

}  // namespace tovanel::band
