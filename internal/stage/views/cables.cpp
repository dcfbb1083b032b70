// The cable list of a floorplan and the geometry, stock lengths and words
// every run uses.

#include "internal/stage/views/cables.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "internal/band/cards.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/plain.h"
#include "internal/stage/words.h"

namespace tovanel::stage::views {

// CableTotal, CableRun and CableList go both ways because cableSheet reads a list back out of the
// view's JSON. The band page's types are just written.
void to_json(base::Json& j, const CableTotal& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, CableTotal& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const CableRun& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, CableRun& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const CableList& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, CableList& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const BandCabBox& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const RoomStageRef& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const BandCables& v) { base::ToJSON(j, v); }

namespace {

// Plan size in pixels for a plan without its own. Points are fractions of width and height, so
// they are multiplied by these before distances are taken.
constexpr double kRouteW = 2000, kRouteH = 1250;
constexpr double kFoot = 0.3048, kInch = 0.0254;

double round1(double v) { return std::round(v * 10) / 10; }
double round2(double v) { return std::round(v * 100) / 100; }

// Kinds that take their stock lengths from the Cat tables.
bool longKind(std::string_view kind) { return kind == "cat" || kind == "ultranet"; }

bool standMic(std::string_view kind) { return kind == "vocal-mic" || kind == "instrument-mic" || kind == "room-mic"; }

bool ultranetKind(std::string_view kind) { return kind == "p16-d" || kind == "dn4816-o"; }

bool powerSource(std::string_view kind) { return kind == "power-distro" || kind == "power-strip"; }

// The index of the nearest of the candidates to p; the first of equals.
template <class At>
std::optional<size_t> nearest(const floor::Floorplan& fp, floor::Point p, size_t n, At at) {
  // Stays empty for n = 0 alone, so a caller that dereferences the answer must check its list
  // first.
  std::optional<size_t> best;
  double bestD = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = fp.distance(p, at(i));
    if (!best || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

// The list under construction with what every run needs.
struct Planner {
  // fp and drops are references to the caller's data, so a Planner must not outlive them.
  const floor::Floorplan& fp;
  const std::vector<floor::DropPoint>& drops;
  std::string console;
  const Table<std::string>* gearNames = nullptr;
  std::string units;
  // Metres per pixel; 0 or less means the plan has no scale and runs get no lengths.
  double mpp = 0;
  floor::CableSlack slack{};
  double w = kRouteW, h = kRouteH;

  std::string name(const floor::FloorItem& item, const std::vector<floor::DropPoint>* on) const {
    return itemName(item, on, console, gearNames);
  }

  // Automatic runs are built anew each time, and a stored route finds its run again through Key.
  // An empty key matches nothing, because drawn cables are stored with an empty Key.
  const floor::FloorCable* reroute(std::string_view key) const {
    for (const floor::FloorCable& c : fp.Cables) {
      if (!key.empty() && c.Key == key) return &c;
    }
    return nullptr;
  }

  // Fills in the route, the lengths and the words. Kind must be set before the call, since the
  // cable type and the stock table both depend on it.
  void measure(CableRun& r, floor::Point a, floor::Point b, const std::vector<floor::Point>& bends, bool diag, bool stand) const {
    r.Path = Route(a, b, bends, diag, w, h);
    r.Bends = bends;
    r.Diag = diag;
    r.Type = cableType(r.Kind);
    // The route is kept for drawing, but Stock stays empty, which also keeps the run out of the
    // totals.
    if (mpp <= 0) {
      r.Words = "Set a scale to see lengths";
      return;
    }
    r.Routed = round1(pathLength(r.Path, w, h) * mpp);
    // Slack is added at both ends, the stand allowance once. With 1 m for Ends and 2 m for Stand,
    // 12.3 m routed makes 16.3 m, and an XLR then takes the 20 m stock length.
    r.Length = round1(r.Routed + 2 * slack.Ends + (stand ? slack.Stand : 0));
    auto [label, meters, fits] = StockLength(r.Kind, units, r.Length);
    r.Stock = label;
    r.Words = fmt::format("≈{} routed · {} {} {}", lenWords(units, r.Routed), fits ? "use a" : "longer than a",
                          label, r.Type);
    // The limit is tested on the length with slack: 99 m routed plus 1 m at each end is 101 m and
    // warns. The text gives metres whatever the plan's units, to match the 100 m it names.
    if (r.Kind == "cat" && r.Length > 100) {
      r.Warn = fmt::format(
          "About {} with slack: AES50 runs 100 m at most. Move the box closer, or chain it from another box.",
          lenWords("m", r.Length));
    }
  }

  // Measured with the re-route of the run's key, when there is one.
  void measureKeyed(CableRun& r, floor::Point a, floor::Point b, bool stand) const {
    // Just the bends and the diagonal flag come from the stored cable; the ends are those of the
    // gear as it stands now.
    if (const floor::FloorCable* c = reroute(r.Key)) return measure(r, a, b, c->Bends, c->Diag, stand);
    measure(r, a, b, {}, false, stand);
  }
};

}  // namespace

// ---- Geometry and words ----

std::vector<floor::Point> Route(floor::Point a, floor::Point b, const std::vector<floor::Point>& bends, bool diag, double w, double h) {
  // The route passes through each bend in order, and every leg between two corners gets at most
  // one elbow.
  std::vector<floor::Point> corners;
  corners.reserve(bends.size() + 2);
  corners.push_back(a);
  corners.insert(corners.end(), bends.begin(), bends.end());
  corners.push_back(b);
  std::vector<floor::Point> path{a};
  for (size_t i = 0; i + 1 < corners.size(); ++i) {
    const floor::Point p = corners[i], q = corners[i + 1];
    // Legs are compared in pixels, because equal fractions of width and height are different
    // distances on a plan that is not square.
    const double dx = (q.X - p.X) * w, dy = (q.Y - p.Y) * h;
    // Less than half a pixel on either axis counts as a straight leg, which avoids tiny elbows.
    // Two equal points end up here too and give a path of length 0.
    if (std::abs(dx) < 0.5 || std::abs(dy) < 0.5) {
      path.push_back(q);
    } else if (!diag) {
      // Across first, then up or down: from (0.1, 0.2) to (0.5, 0.6) the elbow is at (0.5, 0.2).
      path.push_back({q.X, p.Y});
      path.push_back(q);
    } else {
      // The diagonal part comes first and uses up the shorter distance; the rest is straight. For
      // dx = 300 and dy = -100 pixels, m is 100: the elbow lies 100 right and 100 towards smaller
      // Y, and 200 across remain. Dividing by w and h turns pixels back into fractions.
      const double m = std::min(std::abs(dx), std::abs(dy));
      path.push_back({p.X + std::copysign(m / w, dx), p.Y + std::copysign(m / h, dy)});
      path.push_back(q);
    }
  }
  return path;
}

// The result is in pixels, and measure multiplies it by the scale. A path of fewer than two points
// has length 0.
double pathLength(const std::vector<floor::Point>& path, double w, double h) {
  double n = 0;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    n += std::hypot((path[i + 1].X - path[i].X) * w, (path[i + 1].Y - path[i].Y) * h);
  }
  return n;
}

// Answers the label, the stock length in metres and whether it is long enough. Any units but "m"
// mean feet. An XLR of 16.3 m needs 53.5 ft, so it gets "100 ft", 30.48 m and true.
std::tuple<std::string, double, bool> StockLength(std::string_view kind, std::string_view units, double meters) {
  static const std::vector<double> kMeters{3, 5, 7.5, 10, 15, 20, 30, 50};
  static const std::vector<double> kCatMeters{15, 30, 50, 75, 100};
  static const std::vector<double> kFeet{10, 15, 25, 50, 100};
  static const std::vector<double> kCatFeet{25, 50, 100, 150, 200, 300};
  const bool m = units == "m";
  const std::vector<double>& table = m ? (longKind(kind) ? kCatMeters : kMeters) : (longKind(kind) ? kCatFeet : kFeet);
  const double want = m ? meters : meters / kFoot;
  const char* unit = m ? " m" : " ft";
  // The first length that covers the need is taken, so the tables must stay in ascending order.
  // The tiny tolerance stops a need equal to a stock length from moving up a size through rounding
  // in the conversion to feet.
  for (double s : table) {
    if (s >= want - 1e-9) return {floor::trimFloat(s) + unit, m ? s : s * kFoot, true};
  }
  // Nothing is long enough: the longest length goes back with false, which measure turns into
  // "longer than a".
  const double s = table.back();
  return {floor::trimFloat(s) + unit, m ? s : s * kFoot, false};
}

std::string jsNum(double v) { return base::FormatFloat(v, 'f'); }

std::string lenWords(std::string_view units, double meters) {
  // Two decimals below 10 m, one from there on: 3.456 gives 3.46 and 12.34 gives 12.3.
  if (units == "m") return jsNum(meters < 10 ? round2(meters) : round1(meters)) + " m";
  // Rounding to whole inches before splitting keeps the inches between 0 and 11 for a length that
  // is not negative. 2 m is 78.7 inches, so 79, which reads 6' 7".
  const auto n = static_cast<int64_t>(std::round(meters / kInch));
  const int64_t feet = n / 12, inches = n % 12;
  if (feet == 0) return fmt::format("{}\"", inches);
  // From 20 feet up the inches are dropped and the feet rounded from the metres: 6.3 m is 20 feet
  // 8 inches and reads 21'.
  if (feet >= 20 || inches == 0) return fmt::format("{:.0f}'", meters / kFoot);
  return fmt::format("{}' {}\"", feet, inches);
}

// Reads the number at the front of a label, so "7.5 m" sorts before "10 m", which text order would
// reverse. A label that does not start with a number counts as 0.
double stockOrder(std::string_view label) {
  const std::string s(label);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(v)) return 0;
  return v;
}

std::string cableType(std::string_view kind) {
  if (kind == "xlr") return "XLR";
  if (kind == "speaker") return "speaker cable";
  if (kind == "cat") return "AES50 Cat 5e";
  if (kind == "ultranet") return "Ultranet Cat 5e";
  if (kind == "power") return "power cord";
  return std::string(kind);
}

std::string cableInputWords(std::string_view player, std::string_view input) {
  std::string_view name = input;
  // The player's name and the dot come off when something follows them: for player "Keys",
  // "Keys.Left" becomes "Left", while "Keys." stays whole.
  if (input.size() > player.size() + 1 && input.starts_with(player) && input[player.size()] == '.') {
    name = input.substr(player.size() + 1);
  }
  return PlainSourceName(name);
}

std::string itemName(const floor::FloorItem& item, const std::vector<floor::DropPoint>* drops, std::string_view console,
                     const Table<std::string>* gearNames) {
  // The first match wins: the item's own label, the label of its box, the console's name, the gear
  // name for its kind, and last the kind with dashes as spaces, so "main-flown" reads "main
  // flown". Passing null for drops or gearNames skips that step.
  if (!item.Label.empty()) return item.Label;
  if (!item.Box.empty() && drops) {
    for (const floor::DropPoint& d : *drops) {
      if (d.ID == item.Box) return d.Label;
    }
  }
  if (item.Console) return std::string(console);
  if (gearNames) {
    if (auto it = gearNames->find(item.Kind); it != gearNames->end()) return it->second;
  }
  std::string s = item.Kind;
  std::replace(s.begin(), s.end(), '-', ' ');
  return s;
}

// ---- The list ----

std::vector<CableTotal> cableTotals(const std::vector<CableRun>& runs) {
  std::vector<CableTotal> out;
  for (const CableRun& r : runs) {
    if (r.Stock.empty()) continue;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const CableTotal& t) { return t.Type == r.Type && t.Stock == r.Stock; });
    if (it == out.end()) {
      out.push_back({.Type = r.Type, .Stock = r.Stock, .Count = r.Count});
    } else {
      // Count is added rather than 1, so a stereo input with two cables counts as two.
      it->Count += r.Count;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const CableTotal& a, const CableTotal& b) {
    // By type, then by the number in the label; cableSheetOf lists the lengths in this order.
    if (a.Type != b.Type) return a.Type < b.Type;
    return stockOrder(a.Stock) < stockOrder(b.Stock);
  });
  return out;
}

// Band runs go into the second half, the others into the first. Scale, units and slack are copied
// so that each half can be printed alone, and the totals are counted again from each half's own
// runs.
CableSplit CableList::Split() const {
  CableSplit out;
  for (CableList* l : {&out.first, &out.second}) {
    l->Scaled = Scaled;
    l->Units = Units;
    l->Slack = Slack;
  }
  for (const CableRun& r : Runs) (r.Band ? out.second : out.first).Runs.push_back(r);
  out.first.Totals = cableTotals(out.first.Runs);
  out.second.Totals = cableTotals(out.second.Runs);
  return out;
}

namespace {

// Plans the run that feeds each placed box: chain 1 from the console, a later one from the box
// just before it on the same port. If that feeding end has no position, the box gets no run.
void aes50Runs(const Planner& p, std::vector<CableRun>& runs) {
  const floor::Floorplan& fp = p.fp;
  // Finds a box by port and chain, so port A chain 3 looks for (A, 2). When two drop points share
  // a place, the first is kept.
  std::map<std::pair<std::string, int64_t>, const floor::DropPoint*> byPlace;
  for (const floor::DropPoint& d : p.drops) byPlace.emplace(std::pair{d.Port, d.Chain}, &d);
  const std::optional<floor::Point> console = fp.Console ? fp.Console->At : std::nullopt;
  for (const floor::DropPoint& d : p.drops) {
    if (!d.At) continue;
    floor::Point start;
    std::string from;
    const floor::DropPoint* up = nullptr;
    if (d.Chain > 1) {
      auto it = byPlace.find({d.Port, d.Chain - 1});
      if (it != byPlace.end()) up = it->second;
    }
    if (d.Chain == 1 && console) {
      start = *console;
      from = p.console + " · AES50 " + d.Port;
    } else if (d.Chain > 1 && up && up->At) {
      start = *up->At;
      from = up->Label + " · AES50 B (2nd socket)";
    } else {
      continue;
    }
    CableRun r{.Key = "aes50:" + d.ID, .Kind = "cat", .From = from, .To = d.Label + " · AES50 A (top socket)",
               .Room = true, .Count = 1};
    // One brought box at either end is enough to make the cable the band's.
    if (fp.Brought.contains(d.ID) || (up && fp.Brought.contains(up->ID))) {
      r.Room = false;
      r.Band = true;
    }
    p.measureKeyed(r, start, *d.At, false);
    runs.push_back(std::move(r));
  }
}

// Runs a cable from a placed box to each Ultranet item, except where a drawn Ultranet cable
// already ends at that item.
void ultranetRuns(const Planner& p, std::vector<CableRun>& runs) {
  const floor::Floorplan& fp = p.fp;
  std::set<std::string> joined;
  for (const floor::FloorCable& c : fp.Cables) {
    if (c.Key.empty() && c.Kind == "ultranet") {
      joined.insert(c.From);
      joined.insert(c.To);
    }
  }
  std::vector<const floor::DropPoint*> placed;
  for (const floor::DropPoint& d : p.drops) {
    if (d.At) placed.push_back(&d);
  }
  for (const floor::FloorItem& it : fp.Items) {
    if (!ultranetKind(it.Kind) || joined.contains(it.ID)) continue;
    const floor::DropPoint* best = nullptr;
    double bestD = 0;
    bool bestBand = false;
    for (const floor::DropPoint* d : placed) {
      const bool band = fp.Brought.contains(d->ID);
      const double dist = fp.distance(*d->At, it.At);
      // A box that is not brought beats a brought one at any distance; the nearer wins just within
      // the same group. A brought box 2 m away loses to a box of the room 15 m away.
      if (!best || (bestBand && !band) || (band == bestBand && dist < bestD)) {
        best = d;
        bestD = dist;
        bestBand = band;
      }
    }
    if (!best) continue;
    CableRun r{.Key = "ultranet:" + it.ID, .Kind = "ultranet", .From = best->Label + " · Ultranet",
               .To = p.name(it, &p.drops), .Room = !bestBand, .Count = 1, .Band = bestBand};
    p.measureKeyed(r, *best->At, it.At, false);
    runs.push_back(std::move(r));
  }
}

// Takes the cables stored with an empty Key. Those with a Key are route changes for the automatic
// runs and would be counted twice here.
void drawnRuns(const Planner& p, std::vector<CableRun>& runs) {
  const floor::Floorplan& fp = p.fp;
  std::map<std::string, const floor::FloorItem*> items;
  for (const floor::FloorItem& it : fp.Items) items.emplace(it.ID, &it);
  for (const floor::FloorCable& c : fp.Cables) {
    if (!c.Key.empty()) continue;
    auto a = items.find(c.From), b = items.find(c.To);
    // A cable with an end that is not among the plan's items is left out.
    if (a == items.end() || b == items.end()) continue;
    CableRun r{.ID = c.ID, .Kind = c.Kind, .From = p.name(*a->second, &p.drops),
               .To = p.name(*b->second, &p.drops), .Room = true, .Count = 1};
    // A flown main gets the same extra length as a mic on a stand.
    const bool flown = a->second->Kind == "main-flown" || b->second->Kind == "main-flown";
    p.measure(r, a->second->At, b->second->At, c.Bends, c.Diag, flown);
    runs.push_back(std::move(r));
  }
}

struct CableEnd {
  floor::Point at{};
  std::string name{};
};

// Plans the cables from players' inputs to the box or console they plug into. Players without a
// position, and inputs whose end is not placed, get none.
void inputRuns(const Planner& p, const CableAsk& ask, std::vector<CableRun>& runs) {
  std::map<std::string, CableEnd> ends;
  for (const floor::DropPoint& d : p.drops) {
    if (d.At) ends.emplace(d.ID, CableEnd{*d.At, d.Label});
  }
  // The console answers to two ids at one point, so main and aux inputs are measured alike and
  // differ in the name shown.
  if (p.fp.Console && p.fp.Console->At) {
    ends.emplace("wing", CableEnd{*p.fp.Console->At, p.console});
    ends.emplace("wing-aux", CableEnd{*p.fp.Console->At, p.console + " aux"});
  }
  for (const CablePlayer& pl : ask.Players) {
    if (!pl.At) continue;
    // Any role but "venue" counts as the band's.
    const bool band = pl.Role != "venue";
    for (const CableInput& in : pl.Inputs) {
      if (in.Installed || (in.Cabled != "drop" && in.Cabled != "console")) continue;
      auto end = ends.find(in.Drop);
      if (end == ends.end()) continue;
      const bool console = in.Cabled == "console";
      // A stereo input takes two neighbouring sockets: Socket 5 reads "sockets 5–6".
      const std::string socket = in.Stereo ? fmt::format("{} {}–{}", console ? "inputs" : "sockets", in.Socket,
                                                         in.Socket + 1)
                                           : fmt::format("{} {}", console ? "input" : "socket", in.Socket);
      const std::string words = cableInputWords(pl.Name, in.Name);
      // Goes into the run's key, so a stored route is found again just as long as band, player and
      // input keep their names.
      const std::string owner = ask.Band + "/" + pl.Name + "/" + in.Name;
      CableRun r{.Kind = "xlr", .To = end->second.name + " · " + socket, .Player = pl.Name, .Color = pl.Color,
                 .Room = !band, .Count = 1, .Band = band};
      if (in.Wireless) {
        r.Key = "receiver:" + owner;
        r.From = "Receiver for " + pl.Name + " · " + words;
        // Measured from the end to itself, so the length is the slack alone: 1 m at each end makes
        // 2 m and a 3 m stock cable. The path is then cleared, as there is no route to draw, and
        // the words are replaced.
        p.measure(r, end->second.at, end->second.at, {}, false, false);
        r.Path.clear();
        r.Routed = 0;
        r.Words = r.Stock.empty() ? "the receiver sits at the box · a short " + r.Type
                                  : fmt::format("the receiver sits at the box · use a {} {}", r.Stock, r.Type);
      } else {
        r.Key = "input:" + owner;
        r.From = pl.Name + " · " + words;
        r.Count = in.Stereo ? 2 : 1;
        floor::Point start = *pl.At;
        // A place given for this one input goes before the player's own position.
        if (auto it = ask.Places.find(pl.Name + "/" + in.Name); it != ask.Places.end()) start = it->second;
        p.measureKeyed(r, start, end->second.at, standMic(in.Kind));
      }
      runs.push_back(std::move(r));
    }
  }
}

// A passive speaker is fed by speaker cable from the nearest amp. Amps and powered gear, and
// passive speakers when there is no amp, get an XLR from the console, if it is placed. Amps and
// powered gear also get a power cord from the nearest source.
void paRuns(const Planner& p, const std::optional<PAInfo>& pa, std::vector<CableRun>& runs) {
  if (!pa || pa->Items.empty()) return;
  const floor::Floorplan& fp = p.fp;
  std::vector<const floor::FloorItem*> amps, sources;
  auto sort = [&](const floor::FloorItem& it) {
    auto k = PAKinds().find(it.Kind);
    if (k != PAKinds().end() && k->second.Amp) amps.push_back(&it);
    if (powerSource(it.Kind)) sources.push_back(&it);
  };
  // Both lists are searched for amps and power sources. The plan's items go in first, so they win
  // at equal distance.
  for (const floor::FloorItem& it : fp.Items) sort(it);
  for (const floor::FloorItem& it : pa->Items) sort(it);
  const std::optional<floor::Point> console = fp.Console ? fp.Console->At : std::nullopt;
  for (const floor::FloorItem& it : pa->Items) {
    auto k = PAKinds().find(it.Kind);
    if (k == PAKinds().end()) continue;
    const bool passive = !k->second.Amp && !k->second.Powered;
    const std::string name = p.name(it, nullptr);
    if (passive && !amps.empty()) {
      // amps is not empty in this branch, so nearest has an index to give.
      const floor::FloorItem* amp = amps[*nearest(fp, it.At, amps.size(), [&](size_t i) { return amps[i]->At; })];
      CableRun r{.Key = "pa:" + it.ID, .Kind = "speaker", .From = p.name(*amp, nullptr), .To = name,
                 .Count = 1, .Band = true};
      p.measureKeyed(r, amp->At, it.At, false);
      runs.push_back(std::move(r));
    } else if (console) {
      std::string from = p.console;
      // The feed is found by label, so an item whose label differs from the speaker's name in the
      // file shows the console alone.
      if (auto f = pa->Feeds.find(it.Label); f != pa->Feeds.end()) from += " · " + f->second;
      CableRun r{.Key = "pa:" + it.ID, .Kind = "xlr", .From = from, .To = name, .Count = 1, .Band = true};
      p.measureKeyed(r, *console, it.At, false);
      runs.push_back(std::move(r));
    }
    if (passive || sources.empty()) continue;
    const floor::FloorItem* src = sources[*nearest(fp, it.At, sources.size(), [&](size_t i) { return sources[i]->At; })];
    CableRun r{.Key = "pa-power:" + it.ID, .Kind = "power", .From = p.name(*src, nullptr), .To = name,
               .Count = 1, .Band = true};
    p.measureKeyed(r, src->At, it.At, false);
    runs.push_back(std::move(r));
  }
}

}  // namespace

// Runs are appended in a fixed order, which is also the order of the sheet's rows. Totals come
// last because they count all of them.
CableList cableList(const floor::Floorplan& fp, const std::vector<floor::DropPoint>& drops, const CableAsk& ask) {
  Planner p{.fp = fp,
            .drops = drops,
            .console = ask.Console.empty() ? "WING" : ask.Console,
            .gearNames = ask.GearNames,
            .units = fp.Units == "m" ? "m" : "ft",
            .mpp = fp.MetersPerPixel(),
            .slack = fp.Slack.value_or(kDefaultSlack)};
  // Width and height replace the fallback together, so one real side is not mixed with one assumed
  // side.
  if (fp.Width != 0 && fp.Height != 0) {
    p.w = static_cast<double>(fp.Width);
    p.h = static_cast<double>(fp.Height);
  }
  CableList out{.Scaled = p.mpp > 0, .Units = p.units, .Slack = p.slack};
  aes50Runs(p, out.Runs);
  ultranetRuns(p, out.Runs);
  drawnRuns(p, out.Runs);
  inputRuns(p, ask, out.Runs);
  paRuns(p, ask.PA, out.Runs);
  out.Totals = cableTotals(out.Runs);
  return out;
}

// ---- Sheets ----

band::CableSheet cableSheetOf(const CableList* list, std::string_view empty) {
  band::CableSheet s{.Empty = std::string(empty)};
  // Without a list the sheet carries just its text for the empty case.
  if (!list) return s;
  if (!list->Scaled) {
    s.Note = "No scale is set on the floorplan, so there are no lengths yet";
  } else {
    s.Note = fmt::format("Lengths along each cable's route, plus {} at each end and {} up a mic stand",
                         lenWords(list->Units, list->Slack.Ends), lenWords(list->Units, list->Slack.Stand));
  }
  // A list of pairs rather than a map, so the types stay in the order of the totals. Each part
  // reads like "3 × 10 m".
  std::vector<std::pair<std::string, std::vector<std::string>>> byType;
  for (const CableTotal& t : list->Totals) {
    auto it = std::find_if(byType.begin(), byType.end(), [&](const auto& e) { return e.first == t.Type; });
    if (it == byType.end()) it = byType.insert(byType.end(), {t.Type, {}});
    it->second.push_back(fmt::format("{} × {}", t.Count, t.Stock));
  }
  for (const auto& [type, parts] : byType) s.Totals.push_back(band::CableTotalWords(type, parts));
  for (const CableRun& r : list->Runs) {
    band::CableSheetRow row{.From = r.From, .To = r.To, .Type = r.Type, .Stock = r.Stock.empty() ? "–" : r.Stock,
                            .Warn = r.Warn};
    if (r.Count > 1) row.Type = fmt::format("{} × {}", r.Count, r.Type);
    // A run with no routed length leaves this cell blank, except a receiver, which is known by the
    // start of its key.
    if (r.Routed > 0) {
      row.Routed = "about " + lenWords(list->Units, r.Routed);
    } else if (r.Key.starts_with("receiver:")) {
      row.Routed = "at the box";
    }
    s.Rows.push_back(std::move(row));
  }
  return s;
}

// Reads the list back from the view's JSON. If `cables` is missing or not an object, the sheet
// shows the text for no cables.
band::CableSheet cableSheet(const base::Json& view) {
  std::optional<CableList> list;
  if (auto it = view.find("cables"); it != view.end() && it->is_object()) list = it->get<CableList>();
  band::CableSheet s = cableSheetOf(list ? &*list : nullptr, "No cables between the venue's gear on the floorplan yet.");
  if (auto v = view.find("venue"); v != view.end() && v->is_object()) s.Room = v->value("name", "");
  return s;
}

band::CableSheet bandCableSheet(const BandCables& answer, const band::File* file) {
  band::CableSheet s = cableSheetOf(answer.Cables ? &*answer.Cables : nullptr,
                                    "No band cables yet: they appear once the stage boxes are placed on the "
                                    "floorplan and everyone is on the stage plot.");
  if (file) s.Band = file->Band;
  s.Room = answer.Room;
  s.Title = "Stage plot · cables to pull";
  // Set here because cableSheetOf returns before writing a note when it gets no list.
  if (!answer.Cables) s.Note = "Place the stage boxes on the floorplan to see the lengths";
  return s;
}

}  // namespace tovanel::stage::views
