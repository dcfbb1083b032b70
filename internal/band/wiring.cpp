// The console's rear panels and the wiring sheet's records.

#include "internal/band/wiring.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/band/tables.h"
#include "internal/base/text.h"

namespace tovanel::band {

namespace {

// Counts down with both ends included, the order sockets are drawn in from left to right: Down(8,
// 1) is 8, 7, … 1. It is empty when from is below to.
std::vector<int> Down(int from, int to) {
  std::vector<int> n;
  for (int i = from; i >= to; --i) n.push_back(i);
  return n;
}

}  // namespace

// The model must match as a whole after trimming and lowering, so "WING-Rack" gets the default
// panel. Both blocks of each panel have a row of eight as their longest, which is what makes
// DrawPanel's width the same for all models.
Panel ConsolePanel(std::string_view model) {
  const std::string m = base::ToLowerUnicode(base::TrimSpaceUnicode(model));
  if (m == "wing rack") {
    // The AUX OUT row is paired: its four jacks 7, 5, 3 and 1 stand for sockets 1 to 8.
    return Panel{.Left = {{"OUT", "LCL", true, Down(8, 1), false}, {"AUX OUT", "AUX", true, {7, 5, 3, 1}, true}},
                 .Right = {{"IN", "LCL", false, Down(8, 1), false},
                           {"IN", "LCL", false, Down(16, 9), false},
                           {"IN", "LCL", false, Down(24, 17), false}}};
  }
  if (m == "wing compact") {
    return Panel{.Left = {{"IN", "LCL", false, Down(16, 9), false}, {"OUT", "LCL", true, Down(8, 1), false}},
                 .Right = {{"IN", "LCL", false, Down(8, 1), false}, {"IN", "LCL", false, Down(24, 17), false}}};
  }
  return Panel{.Left = {{"AUX IN", "AUX", false, Down(8, 1), false},
                        {"AUX OUT", "AUX", true, Down(8, 1), false},
                        {"OUT", "LCL", true, Down(8, 1), false}},
               .Right = {{"IN", "LCL", false, Down(8, 1), false}}};
}

// The set both removes repeats and sorts. A paired row adds n + 1 for each n, so {7, 5, 3, 1}
// gives 1 to 8. The row's label plays no part in the match.
std::vector<int> Panel::Sockets(std::string_view group, bool out) const {
  std::set<int> seen;
  for (const auto* block : {&Left, &Right}) {
    for (const PanelRow& r : *block) {
      if (r.Group != group || r.Out != out) continue;
      for (int n : r.N) {
        seen.insert(n);
        if (r.Pairs) seen.insert(n + 1);
      }
    }
  }
  return {seen.begin(), seen.end()};
}

// Counts keys by the direction inside them, whatever the colour and without checking that a panel
// has the socket. ".in." is tested first, so a key holding both counts as an input; a key with
// neither is skipped.
std::pair<int, int> WiringSheet::LocalUsed() const {
  int in = 0, out = 0;
  for (const auto& [key, colour] : Jacks) {
    if (key.find(".in.") != std::string::npos) {
      ++in;
    } else if (key.find(".out.") != std::string::npos) {
      ++out;
    }
  }
  return {in, out};
}

namespace {

constexpr Color kPanelFill{0xf3, 0xf4, 0xf6, 255};

// Counts jacks, not sockets, so a paired row of four is four wide. It is 0 for a block without
// rows.
size_t Widest(const std::vector<PanelRow>& rows) {
  size_t n = 0;
  for (const PanelRow& r : rows) n = std::max(n, r.N.size());
  return n;
}

// Has to spell keys as WiringSheet::Jacks does, such as "LCL.in.5"; with any other form the socket
// is drawn as unwired.
std::string JackKey(const PanelRow& r, int n) { return fmt::format("{}.{}.{}", r.Group, r.Out ? "out" : "in", n); }

// One block of rows with its left edge at bx, rows from y + 10 down.
void PanelBlock(Canvas& c, const std::vector<PanelRow>& rows, double bx, double y, const WiringSheet& s) {
  for (size_t r = 0; r < rows.size(); ++r) {
    const PanelRow& row = rows[r];
    const double ry = y + 10 + 10.5 * static_cast<double>(r);
    c.Text(bx, ry + 2.2, 6.5, true, 'L', kInk, row.Label);
    for (size_t i = 0; i < row.N.size(); ++i) {
      const int n = row.N[i];
      // The label takes 15 mm, then each jack 7.4 mm, with 3.7 to reach its middle: the eighth
      // jack is at bx + 15 + 51.8 + 3.7 = bx + 70.5.
      const double cx = bx + 15 + 7.4 * static_cast<double>(i) + 3.7;
      auto jack = s.Jacks.find(JackKey(row, n));
      // A paired jack carries two sockets: the first one's player wins.
      if (jack == s.Jacks.end() && row.Pairs) jack = s.Jacks.find(JackKey(row, n + 1));
      // White means nothing is wired. A wired socket starts as ink and keeps it when its colour
      // name is not in the plot table, so it still shows as used.
      Color fill = kWhite;
      if (jack != s.Jacks.end()) {
        fill = kInk;
        if (auto rgb = ColorRGB().find(jack->second); rgb != ColorRGB().end()) {
          fill = {rgb->second.R, rgb->second.G, rgb->second.B, 255};
        }
      }
      c.Fill(fill);
      c.Stroke(kInk, 0.25, false);
      c.Circle(cx, ry + 2.4, 2.3, true, true);
      const std::string label = row.Pairs ? fmt::format("{}/{}", n, n + 1) : fmt::format("{}", n);
      c.Text(cx, ry + 8, 5.2, false, 'C', kInk, label);
    }
  }
}

}  // namespace

void DrawPanel(Canvas& c, const Panel& p, double x, double y, int used_in, int used_out, const WiringSheet& s) {
  // Totals count sockets, so a paired jack counts twice: the WING Rack has 8 + 8 = 16 outputs.
  const size_t inputs = p.Sockets("LCL", false).size() + p.Sockets("AUX", false).size();
  const size_t outputs = p.Sockets("LCL", true).size() + p.Sockets("AUX", true).size();
  const double left_w = 7.4 * static_cast<double>(Widest(p.Left)) + 15;
  const double right_w = 7.4 * static_cast<double>(Widest(p.Right)) + 15;
  // The 18 is a 4 mm margin on each side and the 10 mm gap between the blocks. With eight jacks a
  // block is 7.4 × 8 + 15 = 74.2 wide, so the panel is 166.4.
  const double w = left_w + right_w + 18;
  // The taller block decides: three rows give 45.5 mm, two give 35. WiringLayout::Overview works
  // out the panel's top with the same 14 and 10.5, so change both together or the panel no longer
  // ends where the page expects.
  const double h = 14 + 10.5 * static_cast<double>(std::max(p.Left.size(), p.Right.size()));
  c.Stroke(kInk, 0.5, false);
  c.Fill(kPanelFill);
  // The background goes first, since the rows are painted over it.
  c.Rect(x, y, w, h, true, true);
  const std::string heading = fmt::format("The {}'s own sockets", s.Console);
  c.Text(x + 3, y + 5.5, 9, true, 'L', kInk, heading);
  c.Text(x + 3 + c.Width(heading, 9, true) + 3, y + 5.5, 7, false, 'L', kMuted,
         fmt::format("rear panel \u00b7 {} of {} inputs wired \u00b7 {} of {} outputs routed", used_in, inputs,
                     used_out, outputs));
  PanelBlock(c, p.Left, x + 4, y, s);
  PanelBlock(c, p.Right, x + 4 + left_w + 10, y, s);
  // The legend stands outside the panel's rectangle, so a caller needs free width beyond the
  // panel's own.
  const double lx = x + w + 4;
  c.Text(lx, y + 9, 6.5, false, 'L', kMuted, "A filled socket has something wired to it,");
  c.Text(lx, y + 13, 6.5, false, 'L', kMuted, "in its player's color. Every socket is listed");
  c.Text(lx, y + 17, 6.5, false, 'L', kMuted, "on the console's own sockets page.");
}

}  // namespace tovanel::band
