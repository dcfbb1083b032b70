// The stage plot's drawing pass and its figures.

#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>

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

}  // namespace

std::string PortRange(const std::vector<Source>& sources) {
  std::vector<std::string> ports;
  for (const Source& s : sources) ports.push_back(s.Port);
  std::sort(ports.begin(), ports.end());
  if (ports.empty()) return "";
  if (ports.size() == 1) return ports[0];
  return ports.front() + "\u2026" + ports.back();
}

void Plotter::Draw() {
  FiniteCanvas guard(*C);
  Canvas* const outer = C;
  C = &guard;
  const band::File& f = *File;

  if (W == 0) {
    W = 297;
    H = 210;
  }
  Colors = f.Colors();
  Words = Words.Or();

  std::string title = f.Band;
  if (TitleRoom > 0) title = ClipFont(*C, title, TitleRoom, 18, true);
  C->Text(12, 14, 18, true, 'L', kInk, title);
  std::string sub = Words.Title;
  if (!f.Updated.empty()) sub += " \u00b7 " + f.Updated;
  if (!f.Contact.empty() && !Sheet) sub += " \u00b7 " + f.Contact;
  C->Text(12, 20.5, 9, false, 'L', kMuted, sub);

  const double area_w = W - 24, area_h = H - 70;
  K = std::min(area_w / f.Stage.WidthM, area_h / f.Stage.DepthM);
  SW = f.Stage.WidthM * K;
  SD = f.Stage.DepthM * K;
  Left = 12 + (area_w - SW) / 2;
  Top = 30 + (area_h - SD) / 2;
  OX = Left + SW / 2;
  OY = Top + SD;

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

  C->Text(OX, Top - 2, 7, true, 'C', kMuted, Words.Upstage);
  C->Text(OX, OY + 5, 9, true, 'C', kInk, Words.Audience);
  C->Text(Left - 1.5, Top + SD / 2, 7, true, 'R', kMuted, Words.Area);
  C->Text(Left - 1.5, Top + SD / 2 + 3, 7, true, 'R', kMuted, "RIGHT");
  C->Text(Left + SW + 1.5, Top + SD / 2, 7, true, 'L', kMuted, Words.Area);
  C->Text(Left + SW + 1.5, Top + SD / 2 + 3, 7, true, 'L', kMuted, "LEFT");
  C->Text(Left + SW, OY + 5, 6.5, false, 'R', kMuted,
          fmt::format("grid 1 m \u00b7 {} {:.1f} \u00d7 {:.1f} m", base::ToLowerUnicode(Words.Area), f.Stage.WidthM,
                      f.Stage.DepthM));

  std::vector<const band::Musician*> people;
  for (const band::Musician& m : f.Musicians) {
    if (m.Name != kNobody) people.push_back(&m);
  }
  for (const band::Musician* p : people) Riser(*p);
  for (const band::Musician* p : people) {
    if (!IsDrums(p->Role)) continue;
    const Point at = Page(p->Position.XM, p->Position.YM);
    C->Fill(Tint(MusicianColor(p->Name), 0.3));
    C->Stroke(kMuted, 0.25, p->Position.Assumed);
    C->Rect(at.X - K, at.Y - 0.8 * K, 2 * K, 1.6 * K, true, true);
    C->Text(at.X - K + 1.5, at.Y - 0.8 * K + 3, 6, false, 'L', kMuted, "drum kit");
  }
  NameRoom(people);

  auto obstacle = [this](Box b) {
    if (Finite(b.X0, b.Y0, b.X1, b.Y1)) Obstacles.push_back(b);
  };
  for (const band::Musician* p : people) {
    const Point at = Page(p->Position.XM, p->Position.YM);
    const double r = 0.3 * K;
    const double w = Labels.contains(p->Name) ? Labels[p->Name].W : 0;
    const double half = std::max(1 + r, w / 2 + 0.5);
    obstacle({at.X - half, at.Y - r - 9, at.X + half, at.Y + r + 1});
    if (IsDrums(p->Role)) {
      obstacle({at.X - K + 0.1, at.Y - 0.8 * K + 0.1, at.X + K - 0.1, at.Y + 0.8 * K - 0.1});
    }
  }
  for (const band::Equipment& e : f.Equipment) {
    const Point at = Page(e.Position.XM, e.Position.YM);
    obstacle({at.X - 0.3 * K - 1, at.Y - 0.225 * K - 4, at.X + 0.3 * K + 1, at.Y + 0.225 * K + 6});
    Equipment(e);
  }
  if (f.Playback && !HostOf(f.Playback->Position)) {
    const Point at = Page(f.Playback->Position.XM, f.Playback->Position.YM);
    obstacle({at.X - 0.5 * K, at.Y - 0.25 * K, at.X + 0.5 * K, at.Y + 0.25 * K + 6});
    Playback(*f.Playback);
  }
  for (const band::Musician* p : people) Musician(*p);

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
  C->Text(12, H - 12, 8, true, 'L', kInk, totals);
  const std::string legend = Words.Legend();
  C->Text(12, H - 7.5, 6.5, false, 'L', kMuted, legend);
  Legend(std::max(C->Width(totals, 8, true), C->Width(legend, 6.5, false)));
  C = outer;
}

void Plotter::NameRoom(const std::vector<const band::Musician*>& people) {
  Labels.clear();
  for (size_t i = 0; i < people.size(); ++i) {
    const band::Musician& p = *people[i];
    const Point at = Page(p.Position.XM, p.Position.YM);
    double room = SW;
    for (size_t j = 0; j < people.size(); ++j) {
      if (j == i) continue;
      const Point q = Page(people[j]->Position.XM, people[j]->Position.YM);
      if (std::abs(q.Y - at.Y) < 10) room = std::min(room, std::abs(q.X - at.X) - 1.5);
    }
    room = std::max(room, 4.0);

    std::string name = p.Name + (p.Position.Assumed ? " ?" : "");
    if (C->Width(name, 8.5, true) > room) {
      std::string clipped = ClipFont(*C, p.Name, room, 8.5, true);
      if (C->Width(clipped, 8.5, true) > room || RuneCount(clipped) < 4) {
        name = Initials(p.Name);
      } else {
        name = std::move(clipped);
      }
    }

    const bool wireless = AllWirelessMics(p);
    std::string role = p.Role;
    if (wireless) {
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
    if (C->Width(role, 6, false) > room) {
      role = wireless && C->Width("wireless", 6, false) <= room ? "wireless" : "";
    }
    const double w = std::max(C->Width(name, 8.5, true), C->Width(role, 6, false));
    Labels[p.Name] = NameLabel{std::move(name), std::move(role), w};
  }
}

void Plotter::Legend(double tw) {
  struct Item {
    std::string Name;
    double W = 0;
  };
  std::vector<std::vector<Item>> rows(1);
  double avail = W - 24 - tw - 8;
  double row_w = 0;
  for (const band::Musician& m : File->Musicians) {
    if (m.Name == kNobody) continue;
    const double iw = C->Width(m.Name, 7, false) + 4.2;
    if (!rows.back().empty() && row_w + 4 + iw > avail) {
      rows.emplace_back();
      avail = W - 24;
      row_w = 0;
    }
    if (!rows.back().empty()) row_w += 4;
    rows.back().push_back({m.Name, iw});
    row_w += iw;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const double y = i == 0 ? H - 10 : H - 13.5 - 4.5 * static_cast<double>(i);
    double used = 0;
    for (size_t e = 0; e < rows[i].size(); ++e) used += rows[i][e].W + (e ? 4 : 0);
    double x = W - 12 - used;
    for (const Item& it : rows[i]) {
      C->Fill(MusicianColor(it.Name));
      C->Stroke(kInk, 0.2, false);
      C->Circle(x + 1.8, y - 1.2, 1.8, true, true);
      C->Text(x + 4.2, y, 7, false, 'L', kInk, it.Name);
      x += it.W + 4;
    }
  }
}

void Plotter::Riser(const band::Musician& m) {
  std::string w_text, d_text, h_text;
  if (!RE2::PartialMatch(m.Riser, RiserPattern(), &w_text, &d_text, &h_text)) return;
  const double w = base::ParseFloat(w_text).value_or(0);
  const double d = base::ParseFloat(d_text).value_or(0);
  if (!(w > 0) || !(d > 0) || w > File->Stage.WidthM || d > File->Stage.DepthM) return;
  const Point at = Page(m.Position.XM, m.Position.YM);
  C->Fill(kRiserFill);
  C->Stroke(kMuted, 0.3, false);
  C->Rect(at.X - w * K / 2, at.Y - d * K / 2, w * K, d * K, true, true);
  std::string label = "riser " + w_text + " \u00d7 " + d_text + " m";
  if (!h_text.empty()) label += ", " + h_text + " cm";
  C->Text(at.X + w * K / 2 - 1.5, at.Y + d * K / 2 - 1.5, 5.5, false, 'R', kMuted, label);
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
}

void Plotter::Playback(const band::Playback& p) {
  const Point at = Page(p.Position.XM, p.Position.YM);
  C->Fill(kPlaybackFill);
  C->Stroke(kInk, 0.3, p.Position.Assumed);
  C->Rect(at.X - K / 2, at.Y - 0.25 * K, K, 0.5 * K, true, true);
  C->Text(at.X, at.Y - 0.5, 7, true, 'C', kInk, p.Position.Assumed ? "Playback ?" : "Playback");
  C->Text(at.X, at.Y + 2.3, 5.5, false, 'C', kMuted,
          fmt::format("{} tracks \u00b7 {}", p.Sources.size(), PortRange(p.Sources)));
  Power(p.Power, at.X, at.Y + 0.25 * K + 3);
}

const band::Equipment* Plotter::HostOf(const band::Position& p) const {
  for (const band::Equipment& e : File->Equipment) {
    if (e.Kind == "speaker") continue;
    if (std::hypot(e.Position.XM - p.XM, e.Position.YM - p.YM) < 0.5) return &e;
  }
  return nullptr;
}

void Plotter::Equipment(const band::Equipment& e) {
  const Point at = Page(e.Position.XM, e.Position.YM);
  const Point d = Dir(e.Position.Facing);
  double w = 0.6 * K, dp = 0.45 * K;
  if (auto it = GearSizes().find(e.Item); it != GearSizes().end() && it->second.W > 0) {
    w = it->second.W * K;
    dp = it->second.D * K;
  }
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
  }
  C->Text(at.X, at.Y - dp / 2 - 1.5, 6.5, true, 'C', kInk, e.Position.Assumed ? e.Name + " ?" : e.Name);
  if (File->Playback) {
    const band::Equipment* host = HostOf(File->Playback->Position);
    if (host && host->Name == e.Name) {
      C->Text(at.X, at.Y + 0.5, 5.5, true, 'C', kInk, "playback");
      C->Text(at.X, at.Y + 3, 5, false, 'C', kMuted, fmt::format("{} tracks", File->Playback->Sources.size()));
    }
  }
  Power(e.Power, at.X, at.Y + dp / 2 + 3.5);
}

void Plotter::Musician(const band::Musician& m) {
  const Point c = Page(m.Position.XM, m.Position.YM);
  const Color color = MusicianColor(m.Name);
  const Point d = Dir(m.Position.Facing);
  const Point n{-d.Y, d.X};
  const double r = 0.3 * K;

  if (m.Monitor && m.Monitor->Type == "wedge") {
    const Point q = Add(c, d, 0.85 * K);
    const double h = 0.35 * K;
    C->Fill(Tint(color, 0.55));
    C->Stroke(kInk, 0.25, false);
    C->Polygon({Add(q, n, h), Add(q, n, -h), Add(Add(q, n, -0.6 * h), d, 0.7 * h), Add(Add(q, n, 0.6 * h), d, 0.7 * h)},
               true, true);
  }
  for (const Source& s : m.Sources) {
    if (s.Kind != "vocal-mic" || (s.Stand.empty() && s.WirelessMic(m.Role))) continue;
    const Point from = Add(c, d, r);
    const Point mic = Add(c, d, 0.55 * K);
    C->Stroke(kInk, 0.35, false);
    C->Line(from.X, from.Y, mic.X, mic.Y);
    C->Fill(color);
    C->Stroke(kInk, 0.25, false);
    C->Circle(mic.X, mic.Y, 0.9, true, true);
  }
  C->Fill(color);
  C->Stroke(kInk, 0.4, m.Position.Assumed);
  C->Circle(c.X, c.Y, r, true, true);

  const Point tail = Add(c, d, 0.55 * r);
  const Point tip = Add(c, d, 1.35 * r);
  C->Stroke(kInk, 0.45, false);
  C->Line(tail.X, tail.Y, tip.X, tip.Y);
  const double a = 0.28 * r;
  C->Fill(kInk);
  C->Polygon({Add(tip, d, a), Add(tip, n, 0.7 * a), Add(tip, n, -0.7 * a)}, true, false);

  if (r >= 2.5) C->Text(c.X, c.Y + 0.3 * r, std::min(7.0, 1.6 * r), true, 'C', kInk, Initials(m.Name));

  NameLabel label;
  if (auto it = Labels.find(m.Name); it != Labels.end()) label = it->second;
  C->Text(c.X, c.Y - r - 2.2, 8.5, true, 'C', kInk, label.Name);
  if (!label.Role.empty()) C->Text(c.X, c.Y - r - 6, 6, false, 'C', kMuted, label.Role);

  std::vector<std::string> lines;
  std::vector<const ConsoleColor*> colors;
  bool swatches = false;
  for (const Source& s : m.Sources) {
    std::string line = s.Channel != 0 ? fmt::format("ch{} {}", s.Channel, s.Name) : s.Name;
    line += " \u00b7 " + s.Port;
    if (s.Stereo) line += " (st)";
    if (s.Kind == "di" || s.Kind == "modeler" || s.Kind == "keyboard") line += " \u00b7 DI";
    if (s.Phantom) line += " \u00b7 +48V";
    if (s.WirelessMic(m.Role)) line += " \u00b7 wireless receiver";
    lines.push_back(std::move(line));
    colors.push_back(s.ConsoleColor ? &*s.ConsoleColor : nullptr);
    swatches = swatches || (s.ConsoleColor && s.ConsoleColor->Valid());
  }
  const std::string monitor_type = m.Monitor ? base::ToUpperUnicode(m.Monitor->Type) : "";
  if (m.Monitor) {
    std::string line = monitor_type + ": " + m.Monitor->Mix;
    if (!m.Monitor->Output.empty()) line += " \u00b7 " + m.Monitor->Output;
    lines.push_back(std::move(line));
    colors.push_back(nullptr);
    if (!m.Monitor->Via.empty()) {
      lines.push_back("  via " + m.Monitor->Via);
      colors.push_back(nullptr);
    }
  }

  double w = 0;
  for (const std::string& l : lines) w = std::max(w, C->Width(l, 6, false));
  if (swatches) w += 2.4;
  const double block_h = 2.8 * static_cast<double>(lines.size());
  const bool drums = IsDrums(m.Role);
  const double o = drums ? K : r;
  const double yb = drums ? c.Y + 0.8 * K + 3 : c.Y + r + 5;

  auto spots = [&](double width, double height_below_anchor, double below_top) {
    const LabelSpot right{c.X + o + 2.5, c.Y + 1, 'L', {c.X + o + 2, c.Y - 1.5, c.X + o + 2.5 + width, c.Y - 1.5 + height_below_anchor}, 1};
    const LabelSpot left{c.X - o - 2.5, c.Y + 1, 'R', {c.X - o - 2.5 - width, c.Y - 1.5, c.X - o - 2, c.Y - 1.5 + height_below_anchor}, -1};
    const LabelSpot below{c.X - width / 2, yb, 'L', {c.X - width / 2, yb - 2.5, c.X + width / 2, yb - 2.5 + below_top}, 0};
    return std::array<LabelSpot, 3>{right, left, below};
  };
  auto overlap = [this](const Box& b) {
    double sum = 0;
    for (const Box& o2 : Obstacles) sum += b.Overlap(o2);
    return sum;
  };

  std::array<LabelSpot, 3> full = spots(w, block_h, block_h);
  if (c.X > OX + SW / 4) std::swap(full[0], full[1]);
  LabelSpot best = full[0];
  double best_score = std::numeric_limits<double>::infinity();
  for (const LabelSpot& s : full) {
    double score = overlap(s.Area);
    if (s.Area.X0 < 2 || s.Area.X1 > W - 2) score += 1e6;
    if (score < best_score) {
      best = s;
      best_score = score;
    }
    if (score == 0) break;
  }

  std::vector<std::string> drawn = lines;
  bool with_swatches = swatches;
  if (best_score > 0) {
    drawn.clear();
    with_swatches = false;
    if (lines.size() > 1) {
      const size_t count = m.Sources.size();
      std::string summary = fmt::format("{} input{}", count, count == 1 ? "" : "s");
      if (m.Monitor) summary += " \u00b7 " + monitor_type;
      const double w1 = C->Width(summary, 6, false);
      // One line: from 1.5 mm above the anchor's line to 0.3 mm below it.
      std::array<LabelSpot, 3> one = spots(w1, 2.8, 2.8);
      double one_score = std::numeric_limits<double>::infinity();
      for (const LabelSpot& s : one) {
        const double score = overlap(s.Area);
        if (score < one_score) {
          best = s;
          one_score = score;
        }
      }
      if (one_score <= 0) drawn.push_back(std::move(summary));
    }
  }

  for (size_t i = 0; i < drawn.size(); ++i) {
    const double y = best.Y + 2.8 * static_cast<double>(i);
    if (!with_swatches) {
      C->Text(best.X, y, 6, false, best.Align, kInk, drawn[i]);
      continue;
    }
    const double sx = best.Align == 'R' ? best.X - 1.8 : best.X;
    const double tx = best.Align == 'R' ? best.X - 2.4 : best.X + 2.4;
    if (colors[i]) Swatch(*C, sx, y - 1.8, 1.8, *colors[i]);
    C->Text(tx, y, 6, false, best.Align, kInk, drawn[i]);
  }
  if (!drawn.empty() && Finite(best.Area.X0, best.Area.Y0, best.Area.X1, best.Area.Y1)) Obstacles.push_back(best.Area);

  const double side = best.Side == 0 ? 1 : best.Side;
  Power(m.Power, c.X - (o + 6) * side, c.Y + 1);
}

}  // namespace tovanel::band
